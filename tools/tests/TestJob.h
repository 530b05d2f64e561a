// A job that counts its runs and releases; the test owns it, so Release does not delete it.
#pragma once

#include "IGlobalTools.h"

#include <atomic>
#include <functional>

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
