// The MBIM device-service channel of the service's build, end to end: GetToolObject ->
// CMbimDeviceEx -> COM -> the simulated Mobile Broadband server -> the simulated modem.
#include <gtest/gtest.h>

#include <olectl.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/HandleCount.h"
#include "tests/atroad/AtRoadSupport.h"
#include "hostsync/sarcfg/CAtExecute.h"
#include "tools/IGlobalTools.h"
#include "tools/MbimChannelSettings.h"
#include "tools/OemLock.h"
#include "sim/simctl/SimControl.h"

using hssim::SimControl;
namespace key = hssim::ServerKey;

namespace {

using atroad::ChannelUse;
using atroad::NewChannel;
using atroad::UseChannel;

class ChannelTest : public atroad::SimulatorTest {};

} // namespace

TEST(ChannelSettingsTest, ServiceBuildKeepsTheRealTimeLimits)
{
    EXPECT_TRUE(g_MbimChannelServiceBuild);
    EXPECT_EQ(g_MbimChannelDefaults.commandSessionWaitMs, 5000u);
    EXPECT_EQ(g_MbimChannelDefaults.responseWaitMs, 5000u);
    EXPECT_EQ(g_MbimChannelDefaults.dataSessionWaitMs, 5000u);
}

// With the build's real time limits: the reply is the scripted bytes, the modem got exactly the
// command's bytes once, in one command session that the channel opened and closed.
TEST(ChannelHappyPathTest, ReplyIsTheScriptedBytesAndTheModemGetsThePayload)
{
    ASSERT_TRUE(SimControl::Reset());
    atroad::UseDefaultTimeLimits();
    const std::string command = "AT+HSTEST?\r\n";
    const std::string scripted = std::string("\r\n+HSTEST: 1,\"50%s%d\"\r\n\0tail\r\nOK\r\n", 32);
    ASSERT_TRUE(SimControl::SetReply(command, scripted));
    size_t mark = atroad::LogMark();

    std::string reply;
    ChannelUse use = UseChannel(command, &reply);

    EXPECT_EQ(use.openResult, 0);
    EXPECT_EQ(use.executeResult, 0);
    EXPECT_EQ(reply, scripted);
    std::vector<std::string> journal = SimControl::JournalCommands();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], command); // no terminating zero travels
    EXPECT_EQ(SimControl::CountCalls("OpenCommandSession"), 1);
    EXPECT_EQ(SimControl::CountCalls("CloseCommandSession"), 1);
    EXPECT_EQ(SimControl::CountCalls("SetCommand"), 1);
    bool commandIdOne = false;
    for (const hssim::CallEntry& call : SimControl::Calls()) {
        if (call.name == "SetCommand")
            commandIdOne = call.detail.rfind("command=1 ", 0) == 0;
    }
    EXPECT_TRUE(commandIdOne);

    std::string log = atroad::LogSince(mark);
    EXPECT_NE(log.find("[Success]OpenCommandSession-Open Session Success"), std::string::npos) << log;
    EXPECT_NE(log.find("[success]Get Command Response success"), std::string::npos) << log;
    EXPECT_NE(log.find("CloseCommandSession-done"), std::string::npos) << log;
    EXPECT_TRUE(atroad::OemLockIsFree());
}

// The build's own limits are the ones a channel waits with: a completion that comes twice the
// tests' short limit late (which the failure table sees time out) is still taken.
TEST(ChannelHappyPathTest, RealLimitsTakeACompletionTheShortOnesMiss)
{
    ASSERT_TRUE(SimControl::Reset());
    atroad::UseDefaultTimeLimits();
    const std::string command = "AT+HSLATE?\r\n";
    ASSERT_TRUE(SimControl::SetReply(command, "\r\n+HSLATE: 1\r\nOK\r\n"));
    ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "late:" + std::to_string(2 * atroad::kShortLimitMs)));

    std::string reply;
    ChannelUse use = UseChannel(command, &reply);
    EXPECT_EQ(use.executeResult, 0);
    EXPECT_EQ(reply, "\r\n+HSLATE: 1\r\nOK\r\n");
}

// The same command through the AT executor: the reply with its "%" is logged as text.
TEST(ChannelHappyPathTest, ExecutorLogsTheModemTextAsText)
{
    ASSERT_TRUE(SimControl::Reset());
    const std::string command = "AT+HSTEXT?\r\n";
    const std::string scripted = "\r\n+HSTEXT: 100%%s%n\r\nOK\r\n";
    ASSERT_TRUE(SimControl::SetReply(command, scripted));
    size_t mark = atroad::LogMark();

    CAtExecute executor;
    std::string reply;
    EXPECT_EQ(executor.SendAtCommand(command, &reply), 0);
    EXPECT_EQ(reply, scripted);
    std::string log = atroad::LogSince(mark);
    EXPECT_NE(log.find("[normal] SendAtCommand enter: cmd=AT+HSTEXT?"), std::string::npos) << log;
    EXPECT_NE(log.find("[normal] ExecuteCmd Success,Response Data=" + atroad::AsLogged(scripted)), std::string::npos)
        << log;
}

namespace {

struct FailureCase {
    const char* name;
    std::function<void()> inject;
    int openResult;       // expected OpenMbimChannel result
    int executeResult;    // expected ExecuteCmd result (when the open succeeded)
    const char* reply;    // expected reply text; nullptr: left as passed
    const char* logLine;  // a line the failure leaves in the shared log
    int executorCode;     // CAtExecute::SendAtCommand's code for the same failure
    bool waitRunsOut = false;  // a wait of the channel must run out: the short limits are used
};

const char kCommand[] = "AT+HSFAULT?\r\n";
const char kUntouched[] = "<untouched>";

void SetHr(const char* name, HRESULT hr)
{
    ASSERT_TRUE(SimControl::SetHr(name, hr));
}

std::vector<FailureCase> FailureCases()
{
    const int eFail = static_cast<int>(E_FAIL);
    return {
        {"create_interface_manager", [] { SetHr(key::CreateInterfaceManagerHr, REGDB_E_CLASSNOTREG); },
         static_cast<int>(REGDB_E_CLASSNOTREG), 0, kUntouched, "[error]Open() failed: IID_IMbnInterfaceManager", 2},
        {"create_device_services_manager", [] { SetHr(key::CreateDeviceServicesManagerHr, E_OUTOFMEMORY); },
         static_cast<int>(E_OUTOFMEMORY), 0, kUntouched, "[error]Open() failed: IID_IMbnDeviceServicesManager", 2},
        {"container", [] { SetHr(key::DsMgrContainerHr, E_NOINTERFACE); }, static_cast<int>(E_NOINTERFACE), 0,
         kUntouched, "[error]Open() failed: IID_IMbnDeviceServicesEventsp hResult = 80004002", 2},
        {"find_connection_point", [] { SetHr(key::DsMgrFindCpHr, CONNECT_E_NOCONNECTION); },
         static_cast<int>(CONNECT_E_NOCONNECTION), 0, kUntouched,
         "[error]Open() failed: IID_IMbnDeviceServicesEventsp hResult = 80040200", 2},
        {"advise", [] { SetHr(key::DsMgrAdviseHr, CONNECT_E_ADVISELIMIT); }, static_cast<int>(CONNECT_E_ADVISELIMIT),
         0, kUntouched, "[error]Open() failed: IID_IMbnDeviceServicesEventsp hResult = 80040201", 2},
        {"no_interfaces", [] { ASSERT_TRUE(SimControl::SetInterfaceCount(0)); }, 0, eFail, kUntouched,
         "[error]OpenCommandSession-GetInterface() error! pMbnInterface == NULL", 3},
        {"get_interfaces", [] { SetHr(key::GetInterfacesHr, E_ACCESSDENIED); }, 0, eFail, kUntouched,
         "[error]GetFirstInterface(): GetInterfaces hr=0x80070005", 3},
        {"interface_id", [] { ASSERT_TRUE(SimControl::SetInterfaceValue(0, key::IfIdHr, "0x80004005")); }, 0, eFail,
         kUntouched, "[error]OpenCommandSession-error! get_InterfaceID() hr=0x80004005", 3},
        {"ready_state", [] { ASSERT_TRUE(SimControl::SetInterfaceValue(0, key::IfReadyStateHr, "0x80004005")); }, 0,
         0, "\r\nOK\r\n", "[error]GetFirstInterface(): GetReadyState hr=0x80004005", 0},
        {"context_null", [] { ASSERT_TRUE(SimControl::Set(key::ContextNull, "1")); }, 0, eFail, kUntouched,
         "[error]OpenCommandSession-error! NULL == pMbnDeviceServicesContext hr=", 3},
        {"context_hr", [] { SetHr(key::ContextHr, E_INVALIDARG); }, 0, eFail, kUntouched,
         "[error]OpenCommandSession-error! NULL == pMbnDeviceServicesContext hr=0x80070057", 3},
        {"service_null", [] { ASSERT_TRUE(SimControl::Set(key::ServiceNull, "1")); }, 0, eFail, kUntouched,
         "[error]OpenCommandSession-error! NULL == deviceService hr=", 3},
        {"service_hr", [] { SetHr(key::ServiceHr, E_INVALIDARG); }, 0, eFail, kUntouched,
         "[error]OpenCommandSession-error! NULL == deviceService hr=0x80070057", 3},
        {"session_already_open", [] { ASSERT_TRUE(SimControl::Set(key::SessionAlreadyOpen, "1")); }, 0, 0,
         "\r\nOK\r\n", "[normal]OpenCommandSession- Session has Opended", 0},
        {"open_session_hr", [] { SetHr(key::OpenSessionHr, E_FAIL); }, 0, eFail, kUntouched,
         "[error] OpenCommandSession-0 == requestID, dwErrorCode =", 3},
        {"open_completion_never", [] { ASSERT_TRUE(SimControl::SetCompletion(key::OpenCompletion, "never")); }, 0,
         eFail, kUntouched, "[error] OpenCommandSession-GetSessionRlt Fail", 3, true},
        {"open_completion_failed", [] { ASSERT_TRUE(SimControl::SetCompletion(key::OpenCompletion, "status:0x80004005")); },
         0, 0, "\r\nOK\r\n", "[info]OnOpenCommandSessionComplete status=0x80004005", 0},
        {"set_command_hr", [] { SetHr(key::SetCommandHr, E_INVALIDARG); }, 0, static_cast<int>(E_INVALIDARG),
         kUntouched, "[Fail]SendData(): SetCommand hr = 0x80070057, dwErrorCode=", 3},
        {"set_completion_never", [] { ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "never")); }, 0, 0,
         kUntouched, "[Fail] Wait SetCommand Fail", 4, true},
        {"set_completion_late", [] { ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "late:" + std::to_string(2 * atroad::kShortLimitMs))); }, 0,
         0, kUntouched, "[Fail] Wait SetCommand Fail", 4, true},
        {"set_completion_early", [] { ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "early")); }, 0, 0,
         "\r\nOK\r\n", "[success]Get Command Response success", 0},
        {"set_completion_wrong_id", [] { ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "wrong_id")); },
         0, 0, kUntouched, "Not Match.", 4, true},
        {"set_completion_status", [] { ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "status:0x80004005")); },
         0, 0, "", "[Fail]OnSetCommandComplete but Fail! Return state 0x80004005", 4},
        {"close_session_hr", [] { SetHr(key::CloseSessionHr, E_FAIL); }, 0, 0, "\r\nOK\r\n",
         "CloseCommandSession-hr = 0x80004005, dwErrorCode =", 0},
        {"close_completion_never", [] { ASSERT_TRUE(SimControl::SetCompletion(key::CloseCompletion, "never")); }, 0,
         0, "\r\nOK\r\n", "CloseCommandSession-hr = 0x0--OK--SessonWaite--SessionID=", 0, true},
        {"modem_error", [] { ASSERT_TRUE(SimControl::FailWithError("AT+HSFAULT?")); }, 0, 0, "\r\nERROR\r\n",
         "[success] Get At Response Success. Length 9", 4},
        {"modem_empty", [] { ASSERT_TRUE(SimControl::AnswerEmpty("AT+HSFAULT?")); }, 0, 0, "",
         "[success]Get Command Response success", 4},
        {"modem_no_answer", [] { ASSERT_TRUE(SimControl::NeverAnswer("AT+HSFAULT?")); }, 0, 0, kUntouched,
         "[Fail] Wait SetCommand Fail", 4, true},
        {"modem_slow", [] { ASSERT_TRUE(SimControl::Delay("AT+HSFAULT?", 2 * atroad::kShortLimitMs)); }, 0, 0, kUntouched,
         "[Fail] Wait SetCommand Fail", 4, true},
    };
}

// Lines the AT executor writes for each of its codes.
const char* ExecutorLine(int code)
{
    switch (code) {
    case 0: return "[normal] ExecuteCmd Success,Response Data=";
    case 2: return "[normal] OpenMbimChannel Fail.";
    case 3: return "[normal] Execute AT+HSFAULT?\r\r\n Error*******************.";
    case 4: return "[errorlog] ###ExecuteCmd fail,Response Data=";
    default: return "?";
    }
}

} // namespace

TEST_F(ChannelTest, EveryInjectedFailureGivesItsResultReplyAndLogLineAndFreesTheLock)
{
    for (const FailureCase& failure : FailureCases()) {
        SCOPED_TRACE(failure.name);
        ASSERT_TRUE(SimControl::Reset());
        failure.inject();
        // Only a wait that must run out is cut short; every other wait ends when its completion
        // comes, however long a busy machine takes to deliver it.
        if (failure.waitRunsOut)
            atroad::UseShortTimeLimits();
        else
            atroad::UseDefaultTimeLimits();

        // The channel itself.
        size_t mark = atroad::LogMark();
        std::string reply = kUntouched;
        ChannelUse use = UseChannel(kCommand, &reply);
        EXPECT_EQ(use.openResult, failure.openResult);
        if (use.executed) {
            EXPECT_EQ(use.executeResult, failure.executeResult);
        }
        EXPECT_EQ(reply, failure.reply);
        std::string log = atroad::LogSince(mark);
        EXPECT_NE(log.find(failure.logLine), std::string::npos) << log;
        EXPECT_TRUE(atroad::OemLockIsFree());

        // The same failure through the AT executor.
        mark = atroad::LogMark();
        CAtExecute executor;
        std::string executorReply = "stale";
        EXPECT_EQ(executor.SendAtCommand(kCommand, &executorReply), failure.executorCode);
        std::string expectedReply = failure.reply == std::string(kUntouched) ? "" : failure.reply;
        EXPECT_EQ(executorReply, expectedReply);
        log = atroad::LogSince(mark);
        EXPECT_NE(log.find(ExecutorLine(failure.executorCode)), std::string::npos) << log;
        EXPECT_TRUE(atroad::OemLockIsFree());
    }
}

// Completions that outlive their channel change nothing for the next commands, and a callback that
// is still running when its channel lets the sink go keeps the sink alive by the reference it takes
// itself. The server delivers that completion ("unheld") without a reference of its own and keeps
// the callback, inside its call back into the device service, going until the channel has released
// the device-services manager, so the channel's release is the sink's last but the callback's.
// This program's freed memory is overwritten (FreedMemoryFill.cpp): a callback that went on with a
// freed sink would work on 0xDD bytes (its lock among them) and stop the server's deliveries, so
// the next commands would fail, or crash the program.
TEST_F(ChannelTest, CompletionAfterCloseLeavesTheNextCommandAlone)
{
    ASSERT_TRUE(SimControl::SetReply("AT+NEXT", "\r\nNEXT\r\nOK\r\n"));
    auto nextCommandWorks = [] {
        std::string next;
        ChannelUse use = UseChannel("AT+NEXT\r\n", &next);
        EXPECT_EQ(use.executeResult, 0);
        EXPECT_EQ(next, "\r\nNEXT\r\nOK\r\n");
    };

    // Late: the completion comes in after the channel was closed, while the next commands run
    // (commands until it has come in, then one more).
    ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "late:" + std::to_string(2 * atroad::kShortLimitMs)));
    std::string reply;
    atroad::UseShortTimeLimits();
    ChannelUse late = UseChannel(kCommand, &reply);
    atroad::UseDefaultTimeLimits();
    EXPECT_EQ(late.executeResult, 0);
    EXPECT_EQ(reply, "");
    ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "normal"));
    int commands = 0;
    bool lateCameIn = false;
    for (const DWORD start = GetTickCount(); !lateCameIn && GetTickCount() - start < 20000;) {
        nextCommandWorks();
        ++commands;
        lateCameIn = SimControl::CountCalls("OnSetCommandComplete") > commands;
    }
    EXPECT_TRUE(lateCameIn);
    nextCommandWorks();

    // Unheld: the callback is entered while the channel waits and runs on after its close.
    ASSERT_TRUE(SimControl::Reset());
    ASSERT_TRUE(SimControl::SetReply("AT+NEXT", "\r\nNEXT\r\nOK\r\n"));
    ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "unheld"));
    size_t mark = atroad::LogMark();
    reply = "stale";
    atroad::UseShortTimeLimits();
    ChannelUse held = UseChannel(kCommand, &reply);
    EXPECT_EQ(held.executeResult, 0);
    EXPECT_EQ(reply, "stale");
    ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, "normal"));
    // The next channel's completions queue behind the running callback: give them the build's
    // waits.
    g_MbimChannelSettings.commandSessionWaitMs = g_MbimChannelDefaults.commandSessionWaitMs;
    g_MbimChannelSettings.responseWaitMs = g_MbimChannelDefaults.responseWaitMs;
    for (int i = 0; i < 3; ++i)
        nextCommandWorks();

    std::vector<std::string> heldCalls;
    for (const hssim::CallEntry& call : SimControl::Calls()) {
        if (call.name == "CallbackHeld")
            heldCalls.push_back(call.detail);
    }
    EXPECT_EQ(heldCalls, std::vector<std::string>{"manager released"});
    // The callback ran to its end on its own sink: it found no request ID any more.
    std::string log = atroad::LogSince(mark);
    EXPECT_NE(log.find("[Fail] OnSetCommandComplete get RequestId Fail. Current Id Is 0."), std::string::npos) << log;
    EXPECT_EQ(log.find("Not Match."), std::string::npos) << log;
}

namespace {

struct LockedOpen {
    std::atomic<bool> released{false};
    std::atomic<bool> openedBeforeRelease{false};
    int openResult = -1;
    int executeResult = -1;
    std::string reply;
};

DWORD WINAPI LockedOpenThread(void* parameter)
{
    LockedOpen* s = static_cast<LockedOpen*>(parameter);
    IGlobalTools::IMbimChannel* channel = NewChannel();
    s->openResult = channel->OpenMbimChannel();
    s->openedBeforeRelease = !s->released;
    s->executeResult = channel->ExecuteCmd(kCommand, static_cast<int>(sizeof(kCommand) - 1), &s->reply, nullptr,
                                           AT_DEVICE_SERVICE_ID, 1);
    channel->CloseMbimChannel();
    return 0;
}

} // namespace

// A helper process that holds the OEM lock keeps OpenMbimChannel waiting until it lets go.
TEST_F(ChannelTest, OpenWaitsForTheOemLockOfAnotherProcess)
{
    std::string suffix = std::to_string(GetCurrentProcessId());
    std::string readyName = "Local\\AtRoadLockReady" + suffix;
    std::string releaseName = "Local\\AtRoadLockRelease" + suffix;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, releaseName.c_str());
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(release, nullptr);
    HANDLE holder = atroad::StartProbe("hold " + readyName + " " + releaseName);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    EXPECT_FALSE(atroad::OemLockIsFree());

    LockedOpen shared;
    HANDLE thread = CreateThread(nullptr, 0, LockedOpenThread, &shared, 0, nullptr);
    ASSERT_NE(thread, nullptr);

    // While the helper holds the lock, the channel does not get past its open.
    EXPECT_EQ(WaitForSingleObject(thread, 500), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(SimControl::CountCalls("CreateInstance"), 0);
    shared.released = true;
    SetEvent(release);

    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(holder, 60000), WAIT_OBJECT_0);
    EXPECT_FALSE(shared.openedBeforeRelease.load());
    EXPECT_EQ(shared.openResult, 0);
    EXPECT_EQ(shared.executeResult, 0);
    EXPECT_EQ(shared.reply, "\r\nOK\r\n");
    EXPECT_TRUE(atroad::OemLockIsFree());
    for (HANDLE handle : {thread, holder, ready, release})
        CloseHandle(handle);
}

// A caller that holds the OEM lock around channel uses of its own (as the carrier API does) keeps
// it through them, and the lock operations still work after channel objects have ended.
TEST_F(ChannelTest, OemLockServesCallersAroundTheirChannelUses)
{
    std::string reply;
    ASSERT_EQ(UseChannel(kCommand, &reply).executeResult, 0);
    EXPECT_TRUE(atroad::OemLockIsFree());

    ASSERT_TRUE(WaitOemLockMutex());
    EXPECT_FALSE(atroad::OemLockIsFree());
    for (int i = 0; i < 2; ++i) {
        ChannelUse use = UseChannel(kCommand, &reply);
        EXPECT_EQ(use.executeResult, 0);
        EXPECT_EQ(reply, "\r\nOK\r\n");
        EXPECT_FALSE(atroad::OemLockIsFree()); // still the caller's
    }
    ReleaseOemLockMutex();
    EXPECT_TRUE(atroad::OemLockIsFree());
}

// Several commands on one opened channel keep the lock balanced, and an opened channel closed
// without a command gives the lock back.
TEST_F(ChannelTest, OemLockStaysBalancedOverSeveralCommandsOnOneChannel)
{
    IGlobalTools::IMbimChannel* channel = NewChannel();
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->OpenMbimChannel(), 0);
    for (int i = 0; i < 3; ++i) {
        std::string reply;
        EXPECT_EQ(channel->ExecuteCmd(kCommand, static_cast<int>(sizeof(kCommand) - 1), &reply, nullptr,
                                      AT_DEVICE_SERVICE_ID, 1),
                  0);
        EXPECT_EQ(reply, "\r\nOK\r\n");
        EXPECT_TRUE(atroad::OemLockIsFree());
    }
    channel->CloseMbimChannel();
    EXPECT_TRUE(atroad::OemLockIsFree());

    channel = NewChannel();
    ASSERT_EQ(channel->OpenMbimChannel(), 0);
    EXPECT_FALSE(atroad::OemLockIsFree());
    channel->CloseMbimChannel();
    EXPECT_TRUE(atroad::OemLockIsFree());
}

namespace {

// True when the simulated server in this process holds no live object (its DllCanUnloadNow says
// S_OK). Waits a little for its delivery thread to let go of the last completions.
bool ServerObjectsAllReleased()
{
    HMODULE server = GetModuleHandleA("SimMbn.dll");
    if (server == nullptr)
        return false;
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    auto canUnloadNow =
        reinterpret_cast<CanUnloadNow>(reinterpret_cast<void (*)()>(GetProcAddress(server, "DllCanUnloadNow")));
    if (canUnloadNow == nullptr)
        return false;
    for (int i = 0; i < 100; ++i) {
        if (canUnloadNow() == S_OK)
            return true;
        Sleep(50);
    }
    return false;
}

} // namespace

// 200 uses, a quarter of them with a failing Advise, leave the process's handle count where it was.
TEST_F(ChannelTest, TwoHundredUsesLeakNoHandles)
{
    auto cycle = [](bool adviseFails) {
        std::string reply;
        ChannelUse use = UseChannel(kCommand, &reply);
        if (adviseFails) {
            EXPECT_EQ(use.openResult, static_cast<int>(CONNECT_E_ADVISELIMIT));
        } else {
            EXPECT_EQ(use.executeResult, 0);
            EXPECT_EQ(reply, "\r\nOK\r\n");
        }
    };
    // Warm up both paths (the logger, COM's own caches, the server DLL).
    cycle(false);
    ASSERT_TRUE(SimControl::SetHr(key::DsMgrAdviseHr, CONNECT_E_ADVISELIMIT));
    cycle(true);
    ASSERT_TRUE(SimControl::Set(key::DsMgrAdviseHr, "0"));
    cycle(false);

    DWORD before = hstest::ProcessHandleCount();
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 150; ++i)
        cycle(false);
    ASSERT_TRUE(SimControl::SetHr(key::DsMgrAdviseHr, CONNECT_E_ADVISELIMIT));
    for (int i = 0; i < 50; ++i)
        cycle(true);
    DWORD after = hstest::ProcessHandleCount();
    EXPECT_LE(after, before + 4) << "before " << before << ", after " << after;
    // Nor any object of the server: managers, connection points, interfaces, services.
    EXPECT_TRUE(ServerObjectsAllReleased());
}

// A command session that the service already holds open is used and left open: the channel never
// asks for it to be closed.
TEST_F(ChannelTest, SessionFoundOpenIsLeftOpen)
{
    ASSERT_TRUE(SimControl::Set(key::SessionAlreadyOpen, "1"));
    size_t mark = atroad::LogMark();
    std::string reply;
    ChannelUse use = UseChannel(kCommand, &reply);
    EXPECT_EQ(use.openResult, 0);
    EXPECT_EQ(use.executeResult, 0);
    EXPECT_EQ(reply, "\r\nOK\r\n");
    EXPECT_EQ(SimControl::CountCalls("OpenCommandSession"), 0);
    EXPECT_EQ(SimControl::CountCalls("CloseCommandSession"), 0);
    EXPECT_EQ(SimControl::CountCalls("SetCommand"), 1);
    const std::string log = atroad::LogSince(mark);
    EXPECT_NE(log.find("[normal]OpenCommandSession- Session has Opended"), std::string::npos) << log;
    EXPECT_NE(log.find("CloseCommandSession-done"), std::string::npos) << log;
    EXPECT_EQ(log.find("CloseCommandSession-hr"), std::string::npos) << log;
    EXPECT_TRUE(atroad::OemLockIsFree());
}

// With a parser the reply is what the parser unwraps from the response bytes (a little-endian
// length word and that many bytes); without one it is the response bytes themselves.
TEST_F(ChannelTest, ExecuteCmdWithAParserGivesTheUnwrappedPayload)
{
    const std::string command = "AT+HSWRAP?\r\n";
    const std::string framed = std::string("\x05\x00\x00\x00" "HELLO\r\nOK\r\n", 13);
    ASSERT_TRUE(SimControl::SetReply(command, framed));
    void* object = nullptr;
    ASSERT_EQ(GetToolObject(IID_IAtParser, &object), 1);
    auto* parser = static_cast<IGlobalTools::IAtParser*>(object);

    for (IGlobalTools::IAtParser* used : {parser, static_cast<IGlobalTools::IAtParser*>(nullptr)}) {
        SCOPED_TRACE(used != nullptr ? "parser" : "no parser");
        IGlobalTools::IMbimChannel* channel = NewChannel();
        ASSERT_NE(channel, nullptr);
        ASSERT_EQ(channel->OpenMbimChannel(), 0);
        std::string reply;
        EXPECT_EQ(channel->ExecuteCmd(command.data(), static_cast<int>(command.size()), &reply, used,
                                      AT_DEVICE_SERVICE_ID, 1),
                  0);
        channel->CloseMbimChannel();
        EXPECT_EQ(reply, used != nullptr ? std::string("HELLO") : framed);
    }
    parser->Release();
    EXPECT_TRUE(atroad::OemLockIsFree());
}

// A modem that completes each set-command request twice, the second time after the channel has
// taken the first completion (when the channel's next call reaches the server): the second is
// dropped at once with its line, so the channel's session close and the next commands come
// through on time and each reply is the first completion's alone, also when the second one says
// "ERROR".
TEST_F(ChannelTest, DuplicatedCompletionIsDroppedWithoutStallingTheNextCommands)
{
    for (const char* mode : {"twice", "twice_error"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(SimControl::Reset());
        ASSERT_TRUE(SimControl::SetCompletion(key::SetCompletion, mode));
        size_t mark = atroad::LogMark();

        CAtExecute executor;
        const int commands = 4;
        for (int i = 0; i < commands; ++i) {
            SCOPED_TRACE(i);
            std::string reply = "stale";
            EXPECT_EQ(executor.SendAtCommand(kCommand, &reply), 0);
            EXPECT_EQ(reply, "\r\nOK\r\n");
        }
        EXPECT_EQ(SimControl::JournalCommands(), std::vector<std::string>(commands, kCommand));
        // Every request was completed twice, and the channel heard both.
        EXPECT_EQ(SimControl::CountCalls("OnSetCommandComplete"), 2 * commands);

        const std::string log = atroad::LogSince(mark);
        size_t dropped = 0;
        for (size_t at = log.find("Already answered, dropped."); at != std::string::npos;
             at = log.find("Already answered, dropped.", at + 1))
            ++dropped;
        EXPECT_EQ(dropped, static_cast<size_t>(commands)) << log;
        EXPECT_EQ(log.find("GetSessionRlt Fail"), std::string::npos) << log;
        EXPECT_EQ(log.find("[Fail] Wait SetCommand Fail"), std::string::npos) << log;
        EXPECT_EQ(log.find("get RequestId Fail"), std::string::npos) << log;
        EXPECT_TRUE(atroad::OemLockIsFree());
    }
}
