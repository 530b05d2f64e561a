// The channel as the maintenance programs' build of the library has it: no OEM lock and that
// build's log texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/atroad/AtRoadSupport.h"
#include "tools/IGlobalTools.h"
#include "tools/MbimChannelSettings.h"
#include "sim/simctl/SimControl.h"

using hssim::SimControl;
namespace key = hssim::ServerKey;

namespace {

// The AT command every test here sends through the channel.
const char kCommand[] = "AT+HSMAINT?\r\n";

struct Outcome {
    atroad::ChannelUse use;
    std::string reply;
};

// Runs kCommand once through atroad::UseChannel, keeping its open and execute results together
// with the reply it writes into outcome.reply.
Outcome UseChannel()
{
    Outcome outcome;
    outcome.use = atroad::UseChannel(kCommand, &outcome.reply);
    return outcome;
}

class MaintChannelTest : public atroad::SimulatorTest {};

} // namespace

// Besides the flag, all three waits must stay at 5000 ms in this build.
TEST(MaintChannelSettingsTest, MaintenanceBuildKeepsTheRealTimeLimits)
{
    EXPECT_FALSE(g_MbimChannelServiceBuild);
    EXPECT_EQ(g_MbimChannelDefaults.commandSessionWaitMs, 5000u);
    EXPECT_EQ(g_MbimChannelDefaults.responseWaitMs, 5000u);
    EXPECT_EQ(g_MbimChannelDefaults.dataSessionWaitMs, 5000u);
}

// Another process holds the OEM lock: this build's channel does not wait for it.
TEST_F(MaintChannelTest, TakesNoOemLock)
{
    // The process id makes the event names unique to this test process, so two runs at once never
    // share events.
    std::string suffix = std::to_string(GetCurrentProcessId());
    std::string readyName = "Local\\AtRoadMaintReady" + suffix;
    std::string releaseName = "Local\\AtRoadMaintRelease" + suffix;
    // Both events are manual-reset and start unset, so once set they stay set for every waiter.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, releaseName.c_str());
    // With "hold", the probe takes the lock, sets ready, and keeps the lock until release is set.
    HANDLE holder = atroad::StartProbe("hold " + readyName + " " + releaseName);
    ASSERT_NE(holder, nullptr);
    // Only after ready is set does the probe surely hold the lock, so the channel call below runs
    // against a held lock.
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);

    Outcome outcome = UseChannel();
    // The release is set before the checks, so the probe can let go of the lock whatever the
    // outcome.
    SetEvent(release);
    EXPECT_EQ(outcome.use.openResult, 0);
    EXPECT_EQ(outcome.use.executeResult, 0);
    EXPECT_EQ(outcome.reply, "\r\nOK\r\n");
    // The probe ends only after it has given the lock back, so the next test starts with the lock
    // free.
    EXPECT_EQ(WaitForSingleObject(holder, 60000), WAIT_OBJECT_0);
    for (HANDLE handle : {holder, ready, release})
        CloseHandle(handle);
}

TEST_F(MaintChannelTest, LogsTheTextsOfItsBuild)
{
    // inject sets up the simulator fault for the case; present and absent are substrings searched
    // in the log text that case wrote.
    struct Case {
        const char* name;
        std::function<void()> inject;
        int executeResult;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    const std::vector<Case> cases = {
        {"normal", [] {}, 0, {"[?]SendData(): FALSE == IsCommandSessionOpened", "[Success] Open Session Success"},
         {"[info]OnOpenCommandSessionComplete", "CloseCommandSession-", "OpenCommandSession-"}},
        {"no_interfaces", [] { ASSERT_TRUE(SimControl::SetInterfaceCount(0)); }, static_cast<int>(E_FAIL),
         {"[error]GetFirstInterface() error! pMbnInterface == NULL"}, {}},
        {"interface_id", [] { ASSERT_TRUE(SimControl::SetInterfaceValue(0, key::IfIdHr, "0x80004005")); },
         static_cast<int>(E_FAIL), {"[error]SendData() error! get_InterfaceID() hr=0x80004005"}, {}},
        {"context_null", [] { ASSERT_TRUE(SimControl::Set(key::ContextNull, "1")); }, static_cast<int>(E_FAIL),
         {"[error]SendData() error! NULL == pMbnDeviceServicesContext hr="}, {}},
        {"service_null", [] { ASSERT_TRUE(SimControl::Set(key::ServiceNull, "1")); }, static_cast<int>(E_FAIL),
         {"[error]SendData() error! NULL == deviceService hr="}, {}},
        {"session_already_open", [] { ASSERT_TRUE(SimControl::Set(key::SessionAlreadyOpen, "1")); }, 0,
         {"[Success] Session is Opend "}, {}},
        {"open_session_hr", [] { ASSERT_TRUE(SimControl::SetHr(key::OpenSessionHr, E_FAIL)); },
         static_cast<int>(E_FAIL), {"[error] OpenCommandSession(): 0 == requestID"}, {"dwErrorCode"}},
        // The one wait here that must run out: cut short.
        {"open_completion_never",
         [] {
             // "never" keeps the open completion from arriving, and the short limits make that
             // wait end soon.
             ASSERT_TRUE(SimControl::SetCompletion(key::OpenCompletion, "never"));
             atroad::UseShortTimeLimits();
         },
         static_cast<int>(E_FAIL), {"[error] GetSessionRlt Fail"}, {}},
        {"close_session_hr", [] { ASSERT_TRUE(SimControl::SetHr(key::CloseSessionHr, E_FAIL)); }, 0,
         {"[?]SendData(): CloseCommandSession hr = 0x80004005"}, {}},
        {"set_command_hr", [] { ASSERT_TRUE(SimControl::SetHr(key::SetCommandHr, E_INVALIDARG)); },
         static_cast<int>(E_INVALIDARG), {"[Fail]SendData(): SetCommand hr = 0x80070057\r\n"}, {"dwErrorCode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimControl::Reset());
        // Limits are reset on each pass, so the short ones set by one case do not carry into the
        // next.
        atroad::UseDefaultTimeLimits();
        c.inject();
        // The mark is taken after inject, so only the log text of this channel use is searched.
        size_t mark = atroad::LogMark();
        Outcome outcome = UseChannel();
        // Opening succeeds in every case; each fault shows only in executeResult.
        EXPECT_EQ(outcome.use.openResult, 0);
        EXPECT_EQ(outcome.use.executeResult, c.executeResult);
        std::string log = atroad::LogSince(mark);
        for (const char* line : c.present)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        for (const char* line : c.absent)
            EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    }
}
