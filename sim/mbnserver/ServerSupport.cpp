/*
 * Shared support for the simulated server: settings read from a state snapshot, a call log, a
 * reference-counted list of advised sinks, and one background thread that runs work at due times.
 * DeliverAt queues work on that lazily started thread, ordered by due time and then by insertion.
 * HoldUntilNextCall parks work until ReleaseHeldCompletions moves it onto the queue, no earlier
 * than now. UnheldDelivery and HoldUnheldCallback let one callback on a thread block until the
 * sink list's owner signals its end. The queue, the held list with its lock, and the registration
 * sink list are allocated once and never freed.
 */
#include "sim/mbnserver/ServerSupport.h"

#include "sim/modem/SharedState.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

namespace hssim {

namespace {
LONG g_moduleCount = 0;
}

ServerConfig ServerConfig::Load()
{
    ServerConfig cfg;
    cfg.m_state = LoadStateSnapshot(SimStore(DefaultStateDir()));
    return cfg;
}

std::string ServerConfig::Get(const std::string& key, const std::string& fallback) const
{
    return m_state->Setting(key, fallback);
}

HRESULT ServerConfig::Hr(const std::string& key) const
{
    std::string text = Get(key);
    // A missing or empty setting means S_OK. Base 0 parsing reads "0x80004005" as hex.
    if (text.empty()) return S_OK;
    return static_cast<HRESULT>(std::strtoul(text.c_str(), nullptr, 0));
}

long ServerConfig::Int(const std::string& key, long fallback) const
{
    std::string text = Get(key);
    if (text.empty()) return fallback;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    // Any trailing text rejects the value: "12ms" gives the fallback, while "0x10" gives 16.
    return (end && *end == '\0') ? value : fallback;
}

void LogCall(const std::string& name, const std::string& detail)
{
    // Nothing is logged when the shared state cannot be opened.
    if (SharedState* shared = SharedState::Of(DefaultStateDir())) shared->AppendCall(NowMs(), name, detail);
}

std::string HexHr(HRESULT hr)
{
    char text[16];
    // Example: E_FAIL prints as "0x80004005". The longest form, "0xFFFFFFFF", fits in 16 bytes.
    snprintf(text, sizeof(text), "0x%lX", static_cast<unsigned long>(hr));
    return text;
}

CompletionMode CompletionMode::Parse(const std::string& text)
{
    CompletionMode mode;
    if (text == "never") {
        mode.kind = Never;
    } else if (text.compare(0, 5, "late:") == 0) {
        mode.kind = Late;
        // Example: "late:250" gives delayMs 250. Base 0 also accepts hex.
        mode.delayMs = static_cast<unsigned>(std::strtoul(text.c_str() + 5, nullptr, 0));
    } else if (text == "early") {
        mode.kind = Early;
    } else if (text == "wrong_id") {
        mode.kind = WrongId;
    } else if (text.compare(0, 7, "status:") == 0) {
        mode.kind = Status;
        mode.status = static_cast<HRESULT>(std::strtoul(text.c_str() + 7, nullptr, 0));
    } else if (text == "unheld") {
        mode.kind = Unheld;
    } else if (text == "twice") {
        mode.kind = Twice;
    } else if (text == "twice_error") {
        mode.kind = TwiceError;
    }
    // Text matching no case returns mode as default-constructed.
    return mode;
}

// Manual reset: once OwnerEnded signals the event, every later wait returns at once.
SinkList::SinkList() : m_ownerEnded(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

SinkList::~SinkList()
{
    // Drops the reference Add took for each sink still listed.
    for (auto& item : m_sinks) item.second->Release();
    if (m_ownerEnded) CloseHandle(m_ownerEnded);
}

void SinkList::OwnerEnded()
{
    if (m_ownerEnded) SetEvent(m_ownerEnded);
}

bool SinkList::WaitOwnerEnded(DWORD ms)
{
    return m_ownerEnded && WaitForSingleObject(m_ownerEnded, ms) == WAIT_OBJECT_0;
}

namespace {
thread_local SinkList* t_unheldSinks = nullptr;
}

UnheldDelivery::UnheldDelivery(SinkList* sinks) { t_unheldSinks = sinks; }

UnheldDelivery::~UnheldDelivery() { t_unheldSinks = nullptr; }

void HoldUnheldCallback()
{
    SinkList* sinks = t_unheldSinks;
    if (!sinks) return;
    // Cleared before waiting, so a second call during the same delivery returns at once.
    t_unheldSinks = nullptr;  // once per delivery
    // Waits at most 10 s, and the log records whether the owner's end or the timeout stopped it.
    const bool released = sinks->WaitOwnerEnded(10000);
    LogCall("CallbackHeld", released ? "manager released" : "timed out");
}

DWORD SinkList::Add(IUnknown* sink)
{
    static LONG s_cookie = 0;
    // One counter serves every SinkList and starts at 1, so no two lists hand out the same cookie.
    DWORD cookie = static_cast<DWORD>(InterlockedIncrement(&s_cookie));
    // The reference taken here is dropped by Remove or by the destructor.
    sink->AddRef();
    std::lock_guard<std::mutex> guard(m_lock);
    m_sinks.emplace_back(cookie, sink);
    return cookie;
}

bool SinkList::Remove(DWORD cookie)
{
    IUnknown* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
            if (it->first == cookie) {
                found = it->second;
                m_sinks.erase(it);
                break;
            }
        }
    }
    if (!found) return false;
    // Released outside the lock, so a sink's final release never runs while the list is locked.
    found->Release();
    return true;
}

std::vector<IUnknown*> SinkList::Snapshot(bool hold)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<IUnknown*> sinks;
    for (auto& item : m_sinks) {
        // With hold, each returned pointer carries its own reference for the caller to release.
        // Without it, a pointer stays valid only while that sink remains listed.
        if (hold) item.second->AddRef();
        sinks.push_back(item.second);
    }
    return sinks;
}

size_t SinkList::Size()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sinks.size();
}

std::shared_ptr<SinkList> RegistrationSinks()
{
    // Never destroyed: sinks still advised at process end are not called into during unload.
    static auto* sinks = new std::shared_ptr<SinkList>(std::make_shared<SinkList>());
    return *sinks;
}

// Threads of the server run code of this DLL: once one has started, the DLL stays loaded.
static void PinModule()
{
    static std::once_flag once;
    // The PIN flag keeps the DLL loaded until the process ends, even after FreeLibrary. call_once
    // makes the pin happen once.
    std::call_once(once, [] {
        HMODULE self = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&PinModule), &self);
    });
}

void RunOnOwnThread(std::function<void()> body)
{
    PinModule();
    std::thread([body = std::move(body)]() {
        // Each thread joins the multithreaded apartment and leaves it only if joining succeeded.
        HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        body();
        if (SUCCEEDED(co)) CoUninitialize();
    }).detach();
}

namespace {

// The delivery thread's queue. Allocated once and never freed: the thread may still wait on it
// while the process ends.
class DeliveryQueue {
public:
    // Auto-reset: a signal set while the thread is busy is kept and ends its next wait at once.
    DeliveryQueue() : m_wake(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

    void Add(DueTime due, std::function<void(HANDLE)> work, HANDLE entered)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // m_next breaks ties, so items with equal due times run in insertion order.
            m_items.emplace(Key{due, m_next++}, Item{std::move(work), entered});
        }
        // Wakes a thread waiting for a later item, so new work due earlier is not delayed.
        SetEvent(m_wake);
    }

    void Run()
    {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                if (m_items.empty()) {
                    guard.unlock();
                    WaitForSingleObject(m_wake, INFINITE);
                    continue;
                }
                auto first = m_items.begin();
                // Truncated to whole microseconds; only a positive remainder defers the item.
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(first->first.due - Now());
                if (left.count() > 0) {
                    guard.unlock();
                    WaitUntilDue(left);
                    continue;
                }
                item = std::move(first->second);
                m_items.erase(first);
            }
            // Work runs outside the lock, so it may queue further deliveries without deadlock.
            item.work(item.entered);
        }
    }

private:
    struct Key {
        DueTime due;
        unsigned long long order;
        bool operator<(const Key& o) const { return due < o.due || (due == o.due && order < o.order); }
    };
    struct Item {
        std::function<void(HANDLE)> work;
        HANDLE entered = nullptr;
    };

    // Sleeps towards the first due time; new work wakes the thread. A timed wait under Wine ends
    // up to 2 ms late, a plain sleep about 0.1 ms: the last 2 ms are slept.
    void WaitUntilDue(std::chrono::microseconds left)
    {
        // Example: with 7.5 ms left it waits 5 ms on the event and then recomputes. With 1.5 ms
        // left it sleeps 1 ms; under 1 ms it calls Sleep(0).
        const long long ms = left.count() / 1000;
        if (ms > 2) {
            WaitForSingleObject(m_wake, static_cast<DWORD>(ms - 2));
        } else {
            Sleep(left.count() >= 1000 ? 1 : 0);
        }
    }

    std::mutex m_lock;
    HANDLE m_wake;
    std::map<Key, Item> m_items;
    unsigned long long m_next = 0;
};

DeliveryQueue& Deliveries()
{
    // The first call creates the queue and starts its thread; the lambda runs only once.
    static DeliveryQueue* queue = [] {
        auto* q = new DeliveryQueue();
        RunOnOwnThread([q] { q->Run(); });
        return q;
    }();
    return *queue;
}

}  // namespace

void DeliverAt(DueTime due, std::function<void(HANDLE entered)> work, HANDLE entered)
{
    Deliveries().Add(due, std::move(work), entered);
}

namespace {

struct HeldCompletion {
    DueTime notBefore;
    std::function<void(HANDLE)> work;
};

std::mutex& HeldLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<HeldCompletion>& Held()
{
    static auto* held = new std::vector<HeldCompletion>;
    return *held;
}

}  // namespace

void HoldUntilNextCall(DueTime notBefore, std::function<void(HANDLE entered)> work)
{
    std::lock_guard<std::mutex> guard(HeldLock());
    Held().push_back(HeldCompletion{notBefore, std::move(work)});
}

void ReleaseHeldCompletions()
{
    std::vector<HeldCompletion> released;
    {
        std::lock_guard<std::mutex> guard(HeldLock());
        // Swapped out under the lock, so queueing the work happens without HeldLock held.
        released.swap(Held());
    }
    const DueTime now = Now();
    // Due times already past become now. Items given the same time keep their release order
    // through the queue's tie-break.
    for (HeldCompletion& item : released) DeliverAt(item.notBefore > now ? item.notBefore : now, std::move(item.work));
}

void ModuleAddRef() { InterlockedIncrement(&g_moduleCount); }
void ModuleRelease() { InterlockedDecrement(&g_moduleCount); }
// A plain read; the count can change right after it is returned.
LONG ModuleCount() { return g_moduleCount; }

HMODULE ModuleHandle()
{
    HMODULE self = nullptr;
    // UNCHANGED_REFCOUNT returns this DLL's handle without adding a load reference.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ModuleHandle), &self);
    return self;
}

std::wstring Widen(const std::string& text)
{
    if (text.empty()) return std::wstring();
    // The first call measures and the second converts. Because the length is passed, the count
    // excludes a terminator.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string Narrow(const wchar_t* text)
{
    if (!text || !*text) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the count includes the terminator, so the string is sized one less and
    // std::string supplies its own.
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace hssim
