#include "ServerSupport.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace hssim {

namespace {
LONG g_moduleCount = 0;
}

ServerConfig ServerConfig::Load()
{
    ServerConfig cfg;
    SimStore store(DefaultStateDir());
    SimStore::Guard guard(store);
    cfg.m_kv = store.ReadKv(StateFiles::Settings);
    return cfg;
}

std::string ServerConfig::Get(const std::string& key, const std::string& fallback) const
{
    auto it = m_kv.find(key);
    return it != m_kv.end() ? it->second : fallback;
}

HRESULT ServerConfig::Hr(const std::string& key) const
{
    std::string text = Get(key);
    if (text.empty()) return S_OK;
    return static_cast<HRESULT>(std::strtoul(text.c_str(), nullptr, 0));
}

long ServerConfig::Int(const std::string& key, long fallback) const
{
    std::string text = Get(key);
    if (text.empty()) return fallback;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    return (end && *end == '\0') ? value : fallback;
}

void LogCall(const std::string& name, const std::string& detail)
{
    SimStore store(DefaultStateDir());
    SimStore::Guard guard(store);
    store.AppendLine(StateFiles::Calls, std::to_string(NowMs()) + "\t" + name + "\t" + EscapeBytes(detail));
}

std::string HexHr(HRESULT hr)
{
    char text[16];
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
        mode.delayMs = static_cast<unsigned>(std::strtoul(text.c_str() + 5, nullptr, 0));
    } else if (text == "early") {
        mode.kind = Early;
    } else if (text == "wrong_id") {
        mode.kind = WrongId;
    } else if (text.compare(0, 7, "status:") == 0) {
        mode.kind = Status;
        mode.status = static_cast<HRESULT>(std::strtoul(text.c_str() + 7, nullptr, 0));
    }
    return mode;
}

SinkList::~SinkList()
{
    for (auto& item : m_sinks) item.second->Release();
}

DWORD SinkList::Add(IUnknown* sink)
{
    static LONG s_cookie = 0;
    DWORD cookie = static_cast<DWORD>(InterlockedIncrement(&s_cookie));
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
    found->Release();
    return true;
}

std::vector<IUnknown*> SinkList::Snapshot()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<IUnknown*> sinks;
    for (auto& item : m_sinks) {
        item.second->AddRef();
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
    std::call_once(once, [] {
        HMODULE self = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&PinModule), &self);
    });
}

void DeliverLater(unsigned delayMs, std::function<void(HANDLE entered)> work, HANDLE entered)
{
    PinModule();
    std::thread([delayMs, work = std::move(work), entered]() {
        HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (delayMs) Sleep(delayMs);
        work(entered);
        if (SUCCEEDED(co)) CoUninitialize();
    }).detach();
}

void ModuleAddRef() { InterlockedIncrement(&g_moduleCount); }
void ModuleRelease() { InterlockedDecrement(&g_moduleCount); }
LONG ModuleCount() { return g_moduleCount; }

HMODULE ModuleHandle()
{
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ModuleHandle), &self);
    return self;
}

std::wstring Widen(const std::string& text)
{
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string Narrow(const wchar_t* text)
{
    if (!text || !*text) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace hssim
