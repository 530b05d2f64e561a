// A job that counts its runs and releases; the test owns it, so Release does not delete it.
#pragma once

#include "tools/IGlobalTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <initializer_list>

class TestJob : public IGlobalTools::IThreadJob {
public:
    explicit TestJob(std::function<void()> body = {}) : body_(std::move(body)) {}

    void Run() override
    {
        runs.fetch_add(1);
        if (body_)
            body_();
    }
    void Release() override { releases.fetch_add(1); }

    std::atomic<int> runs{0};
    std::atomic<int> releases{0};

private:
    std::function<void()> body_;
};

// A manual-reset event.
class Gate {
public:
    Gate() : handle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() { CloseHandle(handle_); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Open() { SetEvent(handle_); }
    // Waits for the gate; the limit only keeps a broken build from hanging the test run.
    bool Wait(DWORD limit = 60000) { return WaitForSingleObject(handle_, limit) == WAIT_OBJECT_0; }

private:
    HANDLE handle_;
};

// Checks how often each job ran and was released.
inline void ExpectCounts(std::initializer_list<const TestJob*> jobs, int runs, int releases)
{
    int index = 0;
    for (const TestJob* job : jobs) {
        EXPECT_EQ(runs, job->runs.load()) << "job " << index;
        EXPECT_EQ(releases, job->releases.load()) << "job " << index;
        ++index;
    }
}

// Offers fresh jobs through `offer` (a push that answers whether the job was taken) until one is
// refused; that one is the last of `probes`.
template <typename Offer>
void OfferUntilRefused(std::deque<TestJob>& probes, Offer offer)
{
    for (;;) {
        probes.emplace_back();
        if (!offer(&probes.back()))
            return;
        Sleep(1);
    }
}

// Every probe taken before the stop is released once (run at most once); the refused last one
// is neither run nor released.
inline void ExpectTakenProbesReleasedOnce(const std::deque<TestJob>& probes)
{
    for (size_t i = 0; i < probes.size(); ++i) {
        const int taken = i + 1 < probes.size() ? 1 : 0;
        EXPECT_EQ(taken, probes[i].releases.load()) << "probe " << i;
        EXPECT_LE(probes[i].runs.load(), taken) << "probe " << i;
    }
}
