// Another user of the modem's channel for the tests of the table writers and the command runner:
// a thread that, once the simulated modem has received a trigger command a given number of times,
// waits for the OEM lock as every channel user does and sends a command of its own through the AT
// executor. Where that command lands in the modem's journal tells whether the code under test
// held the lock across a sequence. Give the trigger command a response time (SimControl::Delay)
// so that the stranger is surely waiting while the trigger is in flight.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hostsync/sarcfg/CAtExecute.h"
#include "sim/simctl/SimControl.h"

namespace sarcfgtest {

class LockStranger {
public:
    LockStranger(std::string trigger, size_t occurrence, std::string command)
        : m_trigger(std::move(trigger)), m_occurrence(occurrence), m_command(std::move(command)),
          m_thread([this] { Run(); })
    {
    }
    ~LockStranger() { Finish(); }
    LockStranger(const LockStranger&) = delete;
    LockStranger& operator=(const LockStranger&) = delete;

    // Tells the stranger that the work under test has ended and waits for it: when the trigger
    // never came, it sends nothing.
    void Finish()
    {
        m_workDone = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // The AT executor's code for the stranger's command, or -1 when it sent nothing.
    int Code() const { return m_code; }

private:
    void Run()
    {
        for (;;) {
            const bool done = m_workDone;  // read before the journal: a trigger sent before the end is seen
            const std::vector<std::string> journal = hssim::SimControl::JournalCommands();
            if (static_cast<size_t>(std::count(journal.begin(), journal.end(), m_trigger)) >= m_occurrence)
                break;
            if (done)
                return;
            Sleep(5);
        }
        CAtExecute executor;
        m_code = executor.SendAtCommand(m_command, nullptr);
    }

    std::string m_trigger;
    size_t m_occurrence;
    std::string m_command;
    std::atomic<bool> m_workDone{false};
    std::atomic<int> m_code{-1};
    std::thread m_thread;
};

// True when journal is the expected transcript with the stranger's command inserted, each time at
// one of the boundaries (the number of expected commands before it: 0 .. expected.size()).
inline bool StrangersOnlyAtBoundaries(const std::vector<std::string>& journal, const std::vector<std::string>& expected,
                                      const std::string& stranger, const std::vector<size_t>& boundaries)
{
    std::vector<std::string> others;
    for (const std::string& command : journal) {
        if (command != stranger) {
            others.push_back(command);
        } else if (std::find(boundaries.begin(), boundaries.end(), others.size()) == boundaries.end()) {
            return false;
        }
    }
    return others == expected;
}

} // namespace sarcfgtest
