// The registration-change monitor against the simulated Mobile Broadband server: the attach
// advises one sink, a registration change that reports a provider asks for a configuration pass,
// one without a provider (or whose provider query fails) does not, and the detach disconnects it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hostsync/core/service/CMbnMonitor.h"
#include "hostsync/sarcfg/CConfigInfo.h"
#include "hostsync/core/service/CMbnRegEvent.h"
#include "sim/simctl/SimControl.h"
#include "sim/modem/SimSettings.h"
#include "tests/support/WholeFile.h"

using hssim::SimControl;

namespace {

// Auto-reset event (second CreateEventA argument FALSE) that RecordRestart sets. A successful wait
// consumes the signal, and SetUp clears it, so a test sees only the restart requests it caused.
HANDLE g_restartSeen = nullptr;
// Count of restart requests, raised with InterlockedIncrement. SetUp sets it back to zero so each
// test can compare it with an exact number.
volatile LONG g_restartCount = 0;

// Hook that receives restart requests. It counts before it signals, so a waiter woken by the event
// already sees the raised count.
void RecordRestart()
{
    InterlockedIncrement(&g_restartCount);
    SetEvent(g_restartSeen);
}

std::string ProgramFolder()
{
    char module[520] = {0};
    // A path that fills the buffer may be cut short, so it is taken as empty. Then rfind gives
    // npos, npos + 1 wraps to 0, and the folder is "" (the current directory).
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof(module));
    std::string path(module, length < sizeof(module) ? length : 0);
    // Keeps the trailing backslash, e.g. "C:\bin\test.exe" gives "C:\bin\", so callers can append
    // a file name directly.
    return path.substr(0, path.rfind('\\') + 1);
}

std::string ReadLog()
{
    // Reads the whole log on every call; callers compare a snapshot taken before the action with
    // one taken after.
    return hstest::ReadWholeFile(ProgramFolder() + "Hostsync.log");
}

// Waits (bounded) until the service log holds `line` one more time than it did in `before`.
bool WaitForNewLogLine(const std::string& before, const std::string& line)
{
    // Counts occurrences, restarting each search one character past the last hit, so overlapping
    // occurrences are counted too.
    auto count = [&line](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    // Comparing counts instead of checking presence lets a line that an earlier case already
    // logged be awaited again.
    size_t old = count(before);
    // 200 tries 50 ms apart bound the wait to about ten seconds.
    for (int i = 0; i < 200; ++i) {
        if (count(ReadLog()) > old)
            return true;
        Sleep(50);
    }
    return false;
}

// Waits (bounded) for the server's call log to reach `count` entries named `name`.
bool WaitForCalls(const std::string& name, int count)
{
    for (int i = 0; i < 200; ++i) {
        // Uses at least rather than equal, so extra calls from the same trigger still end the
        // wait.
        if (SimControl::CountCalls(name) >= count)
            return true;
        Sleep(50);
    }
    return false;
}

std::string LastCallDetail(const std::string& name)
{
    // The last matching entry wins; the result is empty when the server logged no call of that
    // name.
    std::string detail;
    for (const auto& call : SimControl::Calls())
        if (call.name == name)
            detail = call.detail;
    return detail;
}

class MbnMonitorTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The service log is on beside the program, so its lines can be read back.
        std::string ini = ProgramFolder() + "nxconfig.ini";
        FILE* file = std::fopen(ini.c_str(), "wb");
        if (file != nullptr) {
            std::fputs("[BASE_CONFIG]\r\nLOG_LV=2\r\n", file);
            std::fclose(file);
        }
        // Removes the log of an earlier run before any test writes to it.
        DeleteFileA((ProgramFolder() + "Hostsync.log").c_str());
        g_restartSeen = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // From here on, the sink's restart requests reach RecordRestart instead of restarting
        // anything.
        MbnRegEventHooks::SetRestartRequest(RecordRestart);
    }

    void SetUp() override
    {
        // Each test starts from the simulator state kept in its own folder; the test stops here if
        // that folder cannot be used.
        ASSERT_TRUE(SimControl::UsePrivateStateDir("mbn_monitor"));
        ResetEvent(g_restartSeen);
        g_restartCount = 0;
    }

    // Detaching after every test, even one that failed an assertion, keeps a sink from one test
    // from receiving the next test's changes.
    void TearDown() override { CMbnMonitor::GetInstance()->DetachStateMbnRegEvent(); }

    // One registration change, delivered to this process's sinks; returns when the sinks ran.
    void TriggerChange()
    {
        // Baseline count, so the wait is for exactly one new delivery.
        int before = SimControl::CountCalls("OnRegisterStateChange");
        // The result is the number of processes told of the change; only this test process
        // listens.
        ASSERT_EQ(SimControl::TriggerRegistrationChange(), 1);   // this process, once
        ASSERT_TRUE(WaitForCalls("OnRegisterStateChange", before + 1));
    }
};

TEST_F(MbnMonitorTest, ChangeWithProviderAsksForAPassAndDetachDisconnects)
{
    // The provider is set before the attach, so the first change already reports one.
    ASSERT_TRUE(SimControl::SetProviderId(0, "310260"));
    // Attach gives 1 on success and 0 on failure, as the failed-attach test checks.
    ASSERT_EQ(1, CMbnMonitor::GetInstance()->AttachStateMbnRegEvent());
    EXPECT_EQ(1, SimControl::CountCalls("Advise"));

    TriggerChange();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_restartSeen, 10000));
    // The server's call detail records how many sinks it delivered the change to.
    EXPECT_EQ("sinks=1", LastCallDetail("OnRegisterStateChange"));
    EXPECT_EQ(1, g_restartCount);

    CMbnMonitor::GetInstance()->DetachStateMbnRegEvent();
    EXPECT_EQ(1, SimControl::CountCalls("Unadvise"));
    // The server must not describe the disconnected sink as unknown.
    EXPECT_EQ(std::string::npos, LastCallDetail("Unadvise").find("unknown"));

    // Nothing reaches the released sink any more.
    TriggerChange();
    EXPECT_EQ("sinks=0", LastCallDetail("OnRegisterStateChange"));
    // Still 1: the change reached no sink after the detach, so no second request was made.
    EXPECT_EQ(1, g_restartCount);

    // A second detach finds nothing to undo.
    CMbnMonitor::GetInstance()->DetachStateMbnRegEvent();
    EXPECT_EQ(1, SimControl::CountCalls("Unadvise"));
}

// Changes that ask for no pass: each is logged and answered, the restart request stays untouched.
TEST_F(MbnMonitorTest, ChangesWithoutAProviderAskForNoPass)
{
    // A null key sets the provider itself to value. The key "count" removes every interface. Any
    // other key only picks the branch that sets the first interface's provider-query result to
    // value.
    struct Case {
        const char* name;
        const char* key;
        std::string value;
        const char* logLine;
    };
    const Case cases[] = {
        {"empty provider", nullptr, "", "[info][CMbnRegEvent::OnRegisterStateChange]GetMccInfo strmccInfo="},
        {"provider query fails", "provider_hr", "0x80004005",
         "[Error][CMbnRegEvent::OnRegisterStateChange] GetProviderID Fail.Error Result hr=0x80004005"},
        {"no interface", "count", "0", "[Error][CMbnRegEvent::OnRegisterStateChange] newInterface == NULL"},
    };
    ASSERT_EQ(1, CMbnMonitor::GetInstance()->AttachStateMbnRegEvent());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that arrange a fault keep a valid provider, so only the arranged fault can
        // suppress the pass.
        ASSERT_TRUE(SimControl::SetProviderId(0, c.key == nullptr ? c.value : "310260"));
        if (c.key != nullptr && std::string(c.key) == "count") {
            ASSERT_TRUE(SimControl::SetInterfaceCount(0));
        } else if (c.key != nullptr) {
            ASSERT_TRUE(SimControl::Set(hssim::InterfaceKey(0, hssim::ServerKey::IfProviderIdHr), c.value));
        }

        std::string before = ReadLog();
        TriggerChange();
        EXPECT_TRUE(WaitForNewLogLine(before, c.logLine)) << ReadLog();
        // A zero timeout checks the event without waiting; no request may have arrived.
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(g_restartSeen, 0));
        EXPECT_EQ(0, g_restartCount);

        // Clears this case's fault before the next case; the sink attached before the loop stays
        // advised throughout.
        ASSERT_TRUE(SimControl::Reset());
    }
}

// A failed attach is logged and leaves what it obtained for the detach; the next attach works.
TEST_F(MbnMonitorTest, FailedAttachIsLoggedAndUndone)
{
    struct Case {
        const char* key;
        const char* logLine;
    };
    const Case cases[] = {
        {hssim::ServerKey::CreateInterfaceManagerHr,
         "[Fail][CMbnMonitor::AttachStateMbnRegEvent] CoCreateInstance CLSID_MbnInterfaceManager Fail. Hr result "
         "0x80004005"},
        {hssim::ServerKey::IfMgrContainerHr,
         "[Fail][CMbnMonitor::AttachStateMbnRegEvent] QueryInterface IConnectionPointContainer Fail. Hr result "
         "0x80004005"},
        {hssim::ServerKey::IfMgrFindCpHr,
         "[Fail][CMbnMonitor::AttachStateMbnRegEvent] IConnectionPointContainer FindConnectionPoint Fail. Hr "
         "result 0x80004005"},
        {hssim::ServerKey::IfMgrAdviseHr,
         "[Fail][CMbnMonitor::AttachStateMbnRegEvent] IConnectionPoint Advise Fail. Hr result 0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Resetting first leaves exactly one failing step per case and clears the call log that
        // CountCalls reads.
        ASSERT_TRUE(SimControl::Reset());
        // E_FAIL is 0x80004005, the value the expected log lines show.
        ASSERT_TRUE(SimControl::SetHr(c.key, E_FAIL));
        std::string before = ReadLog();
        EXPECT_EQ(0, CMbnMonitor::GetInstance()->AttachStateMbnRegEvent());
        EXPECT_TRUE(WaitForNewLogLine(before, c.logLine)) << ReadLog();
        CMbnMonitor::GetInstance()->DetachStateMbnRegEvent();
        // No step got as far as a successful Advise, so the detach must not call Unadvise.
        EXPECT_EQ(0, SimControl::CountCalls("Unadvise"));
    }
    ASSERT_TRUE(SimControl::Reset());
    // After the failures, a clean attach still succeeds, and its detach disconnects exactly once.
    EXPECT_EQ(1, CMbnMonitor::GetInstance()->AttachStateMbnRegEvent());
    CMbnMonitor::GetInstance()->DetachStateMbnRegEvent();
    EXPECT_EQ(1, SimControl::CountCalls("Unadvise"));
}

// The lines of the provider-ID walk written since `before`: those of either listing.
std::vector<std::string> WalkLinesSince(const std::string& before)
{
    const std::string log = ReadLog();
    std::vector<std::string> lines;
    // When the log still begins with the snapshot, only the new text is scanned; otherwise the
    // whole log is.
    size_t at = log.compare(0, before.size(), before) == 0 ? before.size() : 0;
    while (at < log.size()) {
        size_t end = log.find("\r\n", at);
        std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A final line without CRLF is taken whole and ends the loop.
        at = end == std::string::npos ? log.size() : end + 2;
        // The record's text follows its process, thread and time stamp.
        size_t text = line.find(" : ");
        line = text == std::string::npos ? line : line.substr(text + 3);
        // Keeps GetMccInfo lines of any class, plus lines tagged CConfigInfo::CoCreateInstance,
        // where the decision logs its provider-query failures.
        if (line.find("::GetMccInfo]") != std::string::npos ||
            line.find("[CConfigInfo::CoCreateInstance]") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// Both provider-ID listings walk the same interfaces and write each its own lines: the service's
// listing (every failure ends it, any success result is an ID) and the configuration decision's
// (only S_OK is an ID; the list's end and the exit are logged).
TEST_F(MbnMonitorTest, BothProviderListingsKeepTheirOwnLines)
{
    struct Case {
        const char* name;
        std::function<bool()> arrange;
        std::vector<std::string> serviceLines;
        std::vector<std::string> configLines;
        std::string configId;   // what the decision's listing gives ("-" when it leaves it unchanged)
    };
    // Lines the decision's listing writes at its start and end, and the exit line, shared by the
    // expected lists.
    const std::string begin = "[info][CConfigInfo::GetMccInfo]GetMccInfo begin";
    const std::string end = "[info][CConfigInfo::GetMccInfo]GetMccInfo END";
    const std::string exit = "[info][CStateWork::GetMccInfo]GetMccInfo Exit";
    const Case cases[] = {
        {"two interfaces",
         [] {
             // Each ID the decision accepts overwrites the previous one, so with two interfaces it
             // ends with the second, 262010.
             return SimControl::SetInterfaceCount(2) && SimControl::SetProviderId(0, "310260") &&
                    SimControl::SetProviderId(1, "262010");
         },
         {"[info][CMbnRegEvent::GetMccInfo]GetMccInfo strmccInfo=310260",
          "[info][CMbnRegEvent::GetMccInfo]GetMccInfo strmccInfo=262010"},
         {begin, "[info][CConfigInfo::GetMccInfo]GetMccInfo strMccInfo=310260",
          "[info][CConfigInfo::GetMccInfo]GetMccInfo strMccInfo=262010", end, exit},
         "262010"},
        {"no interface", [] { return SimControl::SetInterfaceCount(0); }, {}, {begin, end, exit}, "-"},
        {"interface list refused", [] { return SimControl::SetHr(hssim::ServerKey::GetInterfacesHr, E_FAIL); },
         {"[error][CMbnRegEvent::GetMccInfo] Get All Interface Fail.Return value hr=0x80004005"},
         {begin, "[error][CConfigInfo::GetMccInfo] Get All Interface Fail.Return value hr=0x80004005", exit},
         "-"},
        {"registration refused",
         [] {
             // Only the first interface's registration query fails; neither listing yields an ID.
             return SimControl::SetInterfaceCount(2) &&
                    SimControl::Set(hssim::InterfaceKey(0, hssim::ServerKey::IfRegistrationHr), "0x80004002");
         },
         {"[Error][CMbnRegEvent::GetMccInfo]QueryInterface 5-1-2"},
         {begin, "[info][CConfigInfo::GetMccInfo]QueryInterface fail", end, exit},
         "-"},
        {"second provider query fails",
         [] {
             // The decision keeps 310260, found before the second interface's query failed, while
             // the service logs the failure.
             return SimControl::SetInterfaceCount(2) && SimControl::SetProviderId(0, "310260") &&
                    SimControl::Set(hssim::InterfaceKey(1, hssim::ServerKey::IfProviderIdHr), "0x80004005");
         },
         {"[info][CMbnRegEvent::GetMccInfo]GetMccInfo strmccInfo=310260",
          "[Error][CMbnRegEvent::GetMccInfo] GetProviderID Fail.Error Result hr=0x80004005"},
         {begin, "[info][CConfigInfo::GetMccInfo]GetMccInfo strMccInfo=310260",
          "[Error][CConfigInfo::CoCreateInstance] GetProviderID Fail.Error Result hr=0x80004005", end, exit},
         "310260"},
        {"provider query answers S_FALSE",
         [] {
             // 0x1 is S_FALSE, a success code. The service takes 208010 as the ID; the decision
             // rejects it and leaves id at "-".
             return SimControl::SetProviderId(0, "208010") &&
                    SimControl::Set(hssim::InterfaceKey(0, hssim::ServerKey::IfProviderIdHr), "0x1");
         },
         {"[info][CMbnRegEvent::GetMccInfo]GetMccInfo strmccInfo=208010"},
         {begin, "[Error][CConfigInfo::CoCreateInstance] GetProviderID Fail.Error Result hr=0x1", end, exit},
         "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        ASSERT_TRUE(c.arrange());

        std::string before = ReadLog();
        // The sink is used directly, without any attach, and released once after the call.
        CMbnRegEvent* sink = new CMbnRegEvent();
        // GetMccInfo returns 1 in every case, failing ones included.
        EXPECT_EQ(1, sink->GetMccInfo());
        sink->Release();
        EXPECT_EQ(c.serviceLines, WalkLinesSince(before));

        before = ReadLog();
        // Preset to "-" so a listing that leaves the ID unchanged can be told apart.
        std::string id = "-";
        CConfigInfo info;
        EXPECT_EQ(1, info.GetMccInfo(id));
        EXPECT_EQ(c.configLines, WalkLinesSince(before));
        EXPECT_EQ(c.configId, id);
    }
    // Leaves default simulator state for the tests that follow.
    ASSERT_TRUE(SimControl::Reset());
}

// The sink's own COM identity and reference count.
TEST(MbnRegEventSink, AnswersItsInterfacesAndCountsReferences)
{
    // The count starts at 1 here; the two successful QueryInterface calls raise it to 3, so the
    // later AddRef gives 4.
    CMbnRegEvent* sink = new CMbnRegEvent();
    void* object = nullptr;
    EXPECT_EQ(S_OK, sink->QueryInterface(IID_IUnknown, &object));
    EXPECT_EQ(static_cast<IMbnRegistrationEvents*>(sink), object);
    EXPECT_EQ(S_OK, sink->QueryInterface(IID_IMbnRegistrationEvents, &object));
    EXPECT_EQ(static_cast<IMbnRegistrationEvents*>(sink), object);
    // The pointer is made non-null so the test can see the failed QueryInterface set it to null.
    object = sink;
    EXPECT_EQ(E_NOINTERFACE, sink->QueryInterface(IID_IConnectionPoint, &object));
    EXPECT_EQ(nullptr, object);
    // The other event methods answer S_OK even with null arguments.
    EXPECT_EQ(S_OK, sink->OnRegisterModeAvailable(nullptr));
    EXPECT_EQ(S_OK, sink->OnPacketServiceStateChange(nullptr));
    EXPECT_EQ(S_OK, sink->OnSetRegisterModeComplete(nullptr, 7, E_FAIL));
    EXPECT_EQ(4u, sink->AddRef());
    EXPECT_EQ(3u, sink->Release());
    EXPECT_EQ(2u, sink->Release());
    EXPECT_EQ(1u, sink->Release());
    // The sink is gone after this Release and must not be touched again.
    EXPECT_EQ(0u, sink->Release());   // freed here
}

} // namespace
