// The serial AT channel and the channel front of one library build (CHANNEL_TEST_SERVICE_BUILD
// tells which), against the serial modem on COM21 and the Portvane stand-in.
#include "tests/support/FreedMemoryWatch.h"
#include "tests/support/CutLine.h"
#include "tests/support/HandleCount.h"
#include "tests/support/ImportHook.h"
#include "tests/support/LongModulePath.h"
#include "tests/support/ProfileReads.h"
#include "tests/support/SerialDrain.h"
#include "tests/support/SerialLine.h"
#include "tools/CComMbimChannel.h"
#include "tools/ChannelFront.h"
#include "tools/IGlobalTools.h"
#include "tools/LogFileHelper.h"
#include "tests/nvmpoke/NvmpokeTestSupport.h"
#include "sim/simctl/SimControl.h"
#include "sim/portvane/SimPorts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <setupapi.h>
#include <shlobj.h>
#include <thread>
#include <vector>

using hssim::SimControl;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

IGlobalTools::ILogEx* GetLogInstance()
{
    static IGlobalTools::ILogEx* logger = nullptr;
    return LogFileHelper::ProgramLog(logger, CHANNEL_TEST_LOG);
}

namespace {

constexpr bool kServiceBuild = CHANNEL_TEST_SERVICE_BUILD != 0;

std::string IniPath() { return nvtest::ProgramFolder() + "nxconfig.ini"; }
std::string LogPath() { return nvtest::ProgramFolder() + CHANNEL_TEST_LOG; }

// Where this build looks for Portvane first.
std::string PortvaneFolder()
{
    return kServiceBuild ? nvtest::ProgramFolder() : nvtest::FirmwarePortvaneFolder();
}

std::string ProgramFilesPortvaneFolder()
{
    char folder[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, folder, CSIDL_PROGRAM_FILESX86, FALSE);
    return std::string(folder) + "\\Modemres\\vantrelbin\\";
}

std::string CallOf(const std::string& exe, const char* onOff)
{
    return "\"" + exe + "\"  debug  " + onOff;
}

struct ChannelDeleter {
    void operator()(CComMbimChannel* channel) const { delete channel; }
};

class SerialChannel : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimControl::UsePrivateStateDir("serialmodem"));
        DrainSerialPort("COM21");
        WritePrivateProfileStringA("BASE_CONFIG", "LOG_LV", "2", IniPath().c_str());
        DeleteFileA(LogPath().c_str());
        nvtest::RemovePortvane(PortvaneFolder());
        nvtest::RemovePortvane(ProgramFilesPortvaneFolder());
        nvtest::UnplugModemPort();
    }
    void TearDown() override
    {
        nvtest::RemovePortvane(PortvaneFolder());
        nvtest::RemovePortvane(ProgramFilesPortvaneFolder());
        nvtest::UnplugModemPort();
        SimControl::Reset();
    }
    std::string Log() { return nvtest::ReadWholeFile(LogPath()); }
};

TEST_F(SerialChannel, FrontChoosesTheChannelByChannelType)
{
    struct Case {
        const char* channelType; // nullptr: key absent
        bool serialInService;
    };
    const Case cases[] = {{nullptr, false}, {"1", false}, {"0", true}, {"7", false}};
    for (const Case& c : cases) {
        WritePrivateProfileStringA("CHANNEL_CONFIG", "CHANNEL_TYPE", c.channelType, IniPath().c_str());
        void* object = nullptr;
        ASSERT_EQ(1, GetChannelObject(IID_IMbimChannel, &object));
        auto* channel = static_cast<IGlobalTools::IMbimChannel*>(object);
        auto* serial = dynamic_cast<CComMbimChannel*>(channel);
        const bool expectSerial = kServiceBuild ? c.serialInService : true;
        EXPECT_EQ(expectSerial, serial != nullptr) << (c.channelType ? c.channelType : "(absent)");
        if (serial != nullptr)
            delete serial;
        else
            channel->CloseMbimChannel(); // the MBIM channel deletes itself here
    }
    WritePrivateProfileStringA("CHANNEL_CONFIG", nullptr, nullptr, IniPath().c_str());

    if (kServiceBuild) {
        EXPECT_THAT(Log(), HasSubstr("[NORMAL]NX_CONFIG_FILE file path:" + IniPath()));
        EXPECT_THAT(Log(), HasSubstr("[NORMAL][CHANNEL_CONFG]:CHANNEL_TYPE=0"));
        EXPECT_THAT(Log(), HasSubstr("[NORMAL][CHANNEL_CONFG]:CHANNEL_TYPE=1"));
    } else {
        EXPECT_THAT(Log(), Not(HasSubstr("CHANNEL_TYPE")));
    }

    // Every other interface comes from the factory.
    void* parser = nullptr;
    ASSERT_EQ(1, GetChannelObject(IID_IAtParser, &parser));
    static_cast<IGlobalTools::IAtParser*>(parser)->Release();
    const GUID unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* none = nullptr;
    EXPECT_EQ(0, GetChannelObject(unknown, &none));
    EXPECT_EQ(nullptr, none);
}

TEST_F(SerialChannel, ExecuteCmdWritesTheCommandAndReturnsTheRawAnswer)
{
    nvtest::InstallPortvane(PortvaneFolder(), 0, "");
    nvtest::PlugModemPort();
    ASSERT_TRUE(SimControl::SetReply("AT+NVTEST", "\r\nHello World\r\n\r\nOK\r\n"));

    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());

    // The parser, the service ID and the command ID change nothing.
    void* parser = nullptr;
    ASSERT_EQ(1, GetToolObject(IID_IAtParser, &parser));
    std::string reply = "before";
    const std::string command = "AT+NVTEST\r\n";
    EXPECT_EQ(0, channel->ExecuteCmd(command.c_str(), static_cast<int>(command.size()), &reply,
                                     static_cast<IGlobalTools::IAtParser*>(parser), L"{other}", 7));
    static_cast<IGlobalTools::IAtParser*>(parser)->Release();
    EXPECT_EQ("\r\nHello World\r\n\r\nOK\r\n", reply);

    // A command the modem never answers: -1, the reply left alone.
    ASSERT_TRUE(SimControl::NeverAnswer("AT+SILENT"));
    const std::string silent = "AT+SILENT\r\n";
    EXPECT_EQ(-1, channel->ExecuteCmd(silent.c_str(), static_cast<int>(silent.size()), &reply,
                                      nullptr, AT_DEVICE_SERVICE_ID, 1));
    EXPECT_EQ("\r\nHello World\r\n\r\nOK\r\n", reply);
    channel->CloseMbimChannel();

    EXPECT_THAT(SimControl::JournalCommands(), ElementsAre(command, silent));
    // The port was there at once: Portvane never ran, not even at the close.
    EXPECT_TRUE(nvtest::PortvaneCalls(PortvaneFolder()).empty());

    const std::string log = Log();
    for (const char* line : {"[NORMAL]start to config serial port", "[NORMAL]config serial port succeeded",
                             "[NORMAL]wait return 0", "[NORMAL]start to get overlapped result",
                             "[NORMAL]read buffer[21]: \r\r\nHello World", "[WARNING]no bytes read"})
        EXPECT_THAT(log, HasSubstr(line));
    // Lines the maintenance programs' build leaves out.
    for (const char* line : {"[NORMAL]write at command succeeded.", "[NORMAL]start to read serial port",
                             "[NORMAL]HardwareId[0]=[USB\\VID_8087&PID_0AE2&REV_0100&MI_00].",
                             "[NORMAL]found", "[NORMAL]strPortName=[COM21]"}) {
        if (kServiceBuild) {
            EXPECT_THAT(log, HasSubstr(line));
        } else {
            EXPECT_THAT(log, Not(HasSubstr(line)));
        }
    }
}

TEST_F(SerialChannel, AnswersAreLoggedAsRead)
{
    nvtest::PlugModemPort();
    ASSERT_TRUE(SimControl::SetReply("AT+ECHO", "AT$RTN=\"123456\"\r\nOK\r\n"));
    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());
    std::string reply;
    EXPECT_EQ(0, channel->ExecuteCmd("AT+ECHO\r\n", 9, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
    channel->CloseMbimChannel();
    EXPECT_EQ("AT$RTN=\"123456\"\r\nOK\r\n", reply);
    EXPECT_THAT(Log(), HasSubstr("[NORMAL]read buffer[21]: AT$RTN=\"123456\""));
}

TEST_F(SerialChannel, ReplyAfterTheReadTimeOutsIsNotSeen)
{
    nvtest::PlugModemPort();
    ASSERT_TRUE(SimControl::SetReply("AT+LATE", "\r\nLATE\r\n"));
    ASSERT_TRUE(SimControl::Delay("AT+LATE", 1500));
    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());
    std::string reply = "kept";
    EXPECT_EQ(-1, channel->ExecuteCmd("AT+LATE\r\n", 9, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
    EXPECT_EQ("kept", reply);
    EXPECT_THAT(Log(), HasSubstr("[WARNING]no bytes read"));
    // The reply does come, later: read it off the port.
    std::string late;
    for (int read = 0; read < 20 && late.size() < 8; ++read) {
        std::string part;
        channel->Recvmsg(&part);
        late += part;
    }
    channel->CloseMbimChannel();
    EXPECT_EQ("\r\nLATE\r\n", late);
}

// A reply that came after its command's read had ended is still in the port when the next
// command goes out: it is dropped, not taken for that command's answer, whether the command goes
// through ExecuteCmd or through SendData and Recvmsg.
TEST_F(SerialChannel, LateReplyOfAnEarlierCommandIsDroppedBeforeTheNextCommand)
{
    nvtest::PlugModemPort();
    ASSERT_TRUE(SimControl::SetReply("AT+LATE", "\r\nLATE\r\n"));
    ASSERT_TRUE(SimControl::Delay("AT+LATE", 1500));
    ASSERT_TRUE(SimControl::NeverAnswer("AT+SILENT"));
    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());

    std::string reply = "kept";
    EXPECT_EQ(-1, channel->ExecuteCmd("AT+LATE\r\n", 9, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
    ASSERT_TRUE(WaitForUnreadBytes("COM21", 8));
    EXPECT_EQ(-1, channel->ExecuteCmd("AT+SILENT\r\n", 11, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
    EXPECT_EQ("kept", reply);

    EXPECT_EQ(-1, channel->ExecuteCmd("AT+LATE\r\n", 9, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
    ASSERT_TRUE(WaitForUnreadBytes("COM21", 8));
    EXPECT_EQ(11, channel->SendData("AT+SILENT\r\n", 11, 1));
    std::string received = "kept";
    EXPECT_EQ(0, channel->Recvmsg(&received));
    EXPECT_EQ("", received);
    channel->CloseMbimChannel();

    const std::string log = Log();
    const std::string droppedLine = "[WARNING]dropped 8 bytes left in the serial port";
    size_t dropped = 0;
    for (size_t at = log.find(droppedLine); at != std::string::npos; at = log.find(droppedLine, at + 1))
        ++dropped;
    EXPECT_EQ(2u, dropped) << log;
    // Nothing was left before the first command: no line for it.
    EXPECT_THAT(log, Not(HasSubstr("dropped 0")));
}

TEST_F(SerialChannel, AnswerLongerThanOneReadIsCutAt1023Bytes)
{
    nvtest::PlugModemPort();
    std::string answer(1500, 'x');
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(SimControl::SetReply("AT+LONG", answer));
    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());
    std::string reply;
    EXPECT_EQ(0, channel->ExecuteCmd("AT+LONG\r\n", 9, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
    channel->CloseMbimChannel();
    EXPECT_EQ(answer.substr(0, 1023), reply);
}

// The line of the simulated modem's port COM21.
DCB LineOfThePort(void (*change)(DCB&) = nullptr)
{
    return LineOfPort("\\\\.\\COM21", change);
}

// The line as the channel sets it up, read back from the port; set to other values first, so
// that only the channel's set-up can have made them.
TEST_F(SerialChannel, OpenSetsTheLineUp)
{
    nvtest::PlugModemPort();
    // (A pty keeps 8 data bits without parity whatever it is told.)
    LineOfThePort([](DCB& dcb) {
        dcb.BaudRate = 4800;
        dcb.fOutxCtsFlow = 0;
        dcb.StopBits = TWOSTOPBITS;
    });

    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());
    const DCB line = LineOfThePort();
    channel->CloseMbimChannel();
    LineOfThePort([](DCB& dcb) { dcb.StopBits = ONESTOPBIT; });

    EXPECT_EQ(9600u, line.BaudRate);
    EXPECT_EQ(1u, line.fOutxCtsFlow);
    // Stop bits stay as the port had them.
    EXPECT_EQ(TWOSTOPBITS, line.StopBits);
}

TEST_F(SerialChannel, ChannelDeletedWhileOpenClosesItsPort)
{
    nvtest::PlugModemPort();
    // A first open and close: what the system keeps once it has been used is not counted.
    std::unique_ptr<CComMbimChannel, ChannelDeleter> first(new CComMbimChannel());
    ASSERT_EQ(0, first->OpenMbimChannel());
    first->CloseMbimChannel();
    first.reset();

    const DWORD before = hstest::ProcessHandleCount();
    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());
    EXPECT_LT(before, hstest::ProcessHandleCount());
    // Its creator deletes it without CloseMbimChannel: the port goes with it.
    channel.reset();
    EXPECT_EQ(before, hstest::ProcessHandleCount());
}

TEST_F(SerialChannel, PortAppearingAtTheThirdAttemptIsSwitchedOffOnce)
{
    // The first "on" brings no port, the second does.
    const std::string exe = nvtest::InstallPortvane(PortvaneFolder(), 0, nvtest::kModemPort, 2);
    ASSERT_TRUE(SimControl::SetReply("AT", "\r\nOK\r\n"));

    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());
    EXPECT_THAT(nvtest::PortvaneCalls(PortvaneFolder()),
                ElementsAre(CallOf(exe, "on"), CallOf(exe, "on")));
    std::string reply;
    EXPECT_EQ(0, channel->ExecuteCmd("AT\r\n", 4, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
    EXPECT_EQ("\r\nOK\r\n", reply);
    channel->CloseMbimChannel();

    EXPECT_THAT(nvtest::PortvaneCalls(PortvaneFolder()),
                ElementsAre(CallOf(exe, "on"), CallOf(exe, "on"), CallOf(exe, "off")));
}

TEST_F(SerialChannel, FailedOpenStillSwitchesTheDebugPortOff)
{
    // Portvane succeeds, yet no port appears.
    const std::string exe = nvtest::InstallPortvane(PortvaneFolder(), 0, "");
    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    EXPECT_EQ(-1, channel->OpenMbimChannel());
    channel->CloseMbimChannel();

    std::vector<std::string> calls(5, CallOf(exe, "on"));
    calls.push_back(CallOf(exe, "off"));
    EXPECT_EQ(calls, nvtest::PortvaneCalls(PortvaneFolder()));
}

// A driver that never ends an I/O: reads and writes on the port stay pending.
ImportHook* g_timeoutsHook = nullptr;
ImportHook* g_writeHook = nullptr;
char g_stuckSink[16];

BOOL WINAPI TimeoutsNeverEnd(HANDLE port, LPCOMMTIMEOUTS)
{
    COMMTIMEOUTS none = {}; // no time-out at all: a read waits for its whole count
    return g_timeoutsHook->Original<decltype(&SetCommTimeouts)>()(port, &none);
}

BOOL WINAPI WriteNeverEnds(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    if (overlapped == nullptr || !GetCommState(file, &dcb))
        return g_writeHook->Original<decltype(&WriteFile)>()(file, data, count, written, overlapped);
    // An I/O on the port that stays pending until it is cancelled, in place of the write.
    COMMTIMEOUTS none = {};
    SetCommTimeouts(file, &none);
    return ReadFile(file, g_stuckSink, sizeof(g_stuckSink), nullptr, overlapped);
}

// What a command on a stuck port came to. Shared with the thread that runs it, which is left
// behind (with the channel) when it never ends.
struct StuckRun {
    CComMbimChannel* channel = new CComMbimChannel();
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int result = 0;
    int second = -1; // Recvmsg's or SendData's count
    std::string reply = "kept";
};

// Runs `body` on a thread of its own; false when it has not ended within a minute.
bool EndsWithinAMinute(const std::shared_ptr<StuckRun>& run, std::function<void(StuckRun&)> body)
{
    std::thread([run, body] {
        body(*run);
        SetEvent(run->done);
    }).detach();
    return WaitForSingleObject(run->done, 60000) == WAIT_OBJECT_0;
}

TEST_F(SerialChannel, ReadThatNeverEndsIsCancelled)
{
    nvtest::PlugModemPort();
    ASSERT_TRUE(SimControl::NeverAnswer("AT+STUCK"));
    ImportHook hook("kernel32.dll", "SetCommTimeouts", reinterpret_cast<void*>(&TimeoutsNeverEnd));
    ASSERT_TRUE(hook.Installed());
    g_timeoutsHook = &hook;

    auto run = std::make_shared<StuckRun>();
    ASSERT_EQ(0, run->channel->OpenMbimChannel());
    ASSERT_TRUE(EndsWithinAMinute(run, [](StuckRun& r) {
        r.result = r.channel->ExecuteCmd("AT+STUCK\r\n", 10, &r.reply, nullptr, AT_DEVICE_SERVICE_ID, 1);
        std::string out;
        r.second = r.channel->Recvmsg(&out);
    }));
    run->channel->CloseMbimChannel();
    delete run->channel;
    CloseHandle(run->done);

    EXPECT_EQ(-1, run->result);
    EXPECT_EQ("kept", run->reply);
    EXPECT_EQ(0, run->second);
    EXPECT_THAT(Log(), HasSubstr("[NORMAL]wait return 258"));
    EXPECT_THAT(Log(), HasSubstr("[ERROR]read serial port did not end, cancelled"));
}

// A cancel that the driver ignores: the I/O goes on.
BOOL WINAPI CancelIgnored(HANDLE, LPOVERLAPPED)
{
    return TRUE;
}

// A read that outlives its wait is cancelled and collected before its buffer goes: the answer
// that comes later stays in the port and is written into no freed memory. When the cancel does
// not end it either, the read's buffer is kept for good and the command fails after a bounded
// wait. The late answer is longer than one read: a read that took it leaves the rest unread.
TEST_F(SerialChannel, ReadThatOutlivesItsWaitWritesIntoNoFreedMemory)
{
    const std::string answer(1100, 'L');
    struct Case {
        const char* name;
        bool cancelIgnored;
        DWORD unreadAfter;  // bytes left in the port once the answer has come
    } const cases[] = {{"cancelled", false, 1100}, {"cancel ignored", true, 1100 - 1023}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrainSerialPort("COM21");
        DeleteFileA(LogPath().c_str());
        nvtest::PlugModemPort();
        ASSERT_TRUE(SimControl::Reset());
        ASSERT_TRUE(SimControl::SetReply("AT+LATER", answer));
        // Later than the channel's wait for the read (3500 ms) and, when the cancel is ignored,
        // than its bounded wait after the cancel (5000 ms more).
        ASSERT_TRUE(SimControl::Delay("AT+LATER", c.cancelIgnored ? 10000 : 5000));
        ImportHook timeouts("kernel32.dll", "SetCommTimeouts", reinterpret_cast<void*>(&TimeoutsNeverEnd));
        ASSERT_TRUE(timeouts.Installed());
        g_timeoutsHook = &timeouts;
        std::unique_ptr<ImportHook> cancel;
        if (c.cancelIgnored) {
            cancel.reset(new ImportHook("kernel32.dll", "CancelIoEx", reinterpret_cast<void*>(&CancelIgnored)));
            ASSERT_TRUE(cancel->Installed());
        }

        auto* channel = new CComMbimChannel();
        ASSERT_EQ(0, channel->OpenMbimChannel());
        std::string reply = "kept";
        FreedMemoryWatch::Start();
        EXPECT_EQ(-1, channel->ExecuteCmd("AT+LATER\r\n", 10, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
        cancel.reset();
        EXPECT_TRUE(WaitForUnreadBytes("COM21", c.unreadAfter)) << "the late answer did not come";
        const size_t written = FreedMemoryWatch::BlocksWrittenAfterRelease();
        FreedMemoryWatch::Stop();
        channel->CloseMbimChannel();
        delete channel;

        EXPECT_EQ(0u, written) << "an I/O wrote into freed memory";
        EXPECT_EQ("kept", reply);
        if (c.cancelIgnored) {
            EXPECT_THAT(Log(), HasSubstr("[ERROR]read serial port did not end after its cancel, its buffer is kept"));
        } else {
            EXPECT_THAT(Log(), HasSubstr("[ERROR]read serial port did not end, cancelled"));
        }
    }
}

TEST_F(SerialChannel, WriteThatNeverEndsIsCancelled)
{
    nvtest::PlugModemPort();
    ImportHook hook("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&WriteNeverEnds));
    ASSERT_TRUE(hook.Installed());
    g_writeHook = &hook;

    auto run = std::make_shared<StuckRun>();
    ASSERT_EQ(0, run->channel->OpenMbimChannel());
    ASSERT_TRUE(EndsWithinAMinute(run, [](StuckRun& r) {
        r.result = r.channel->ExecuteCmd("AT\r\n", 4, &r.reply, nullptr, AT_DEVICE_SERVICE_ID, 1);
        r.second = r.channel->SendData("AT\r\n", 4, 1);
    }));
    run->channel->CloseMbimChannel();
    delete run->channel;
    CloseHandle(run->done);

    EXPECT_EQ(-1, run->result);
    EXPECT_EQ(0, run->second);
    EXPECT_THAT(Log(), HasSubstr("[ERROR]write serial port did not end, wait return 258, cancelled, error: 1460"));
    EXPECT_THAT(SimControl::JournalCommands(), testing::IsEmpty());
}

// The error codes of the log lines that start with `prefix`.
std::vector<long> CodesAfter(const std::string& log, const std::string& prefix)
{
    std::vector<long> codes;
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
        codes.push_back(std::strtol(log.c_str() + at + prefix.size(), nullptr, 10));
    return codes;
}

// A write far longer than the line holds goes pending. When the line is cut under it, or the
// port's write time-out ends it short, ExecuteCmd and SendData both log the failing call's error
// code (fixture "serial_cutline": COM26, which nobody reads).
TEST_F(SerialChannel, PendingWriteThatFailsOrTimesOutIsLoggedWithItsError)
{
    simports::RemoveSimPortsDevices();
    unsigned long error = 0;
    ASSERT_TRUE(simports::CreatePortsDevice({simports::kModemAtPortId}, kCutLinePort, &error)) << error;
    const std::string big(1 << 20, 'A');
    const int length = static_cast<int>(big.size());
    struct Case {
        const char* name;
        bool sendData;  // else ExecuteCmd
        bool cut;       // else the port's write time-out (5000 ms) ends the write
        const char* line;
    } const cases[] = {
        {"ExecuteCmd, line cut", false, true, "[ERROR]write serial port failed after pending, error: "},
        {"SendData, line cut", true, true, "[ERROR]write serial port failed after pending, error: "},
        {"ExecuteCmd, time-out", false, false, "[ERROR]write serial port timed out, written("},
        {"SendData, time-out", true, false, "[ERROR]write serial port timed out, written("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileA(LogPath().c_str());
        std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
        ASSERT_EQ(0, channel->OpenMbimChannel());
        if (c.cut) {
            ASSERT_TRUE(ArmLineCut());
        }
        std::string reply = "kept";
        const int result = c.sendData
                               ? channel->SendData(big.data(), length, 1)
                               : channel->ExecuteCmd(big.data(), length, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1);
        channel->CloseMbimChannel();
        // A line left full is cut too, so that the next case starts on an empty one.
        if (!c.cut) {
            ASSERT_TRUE(ArmLineCut());
        }
        ASSERT_TRUE(WaitForLineCut()) << "the line was not cut";

        const std::string log = Log();
        if (c.sendData) {
            EXPECT_LT(result, length);
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ("kept", reply);
        }
        if (c.cut) {
            const std::vector<long> codes = CodesAfter(log, c.line);
            ASSERT_EQ(1u, codes.size()) << log;
            EXPECT_NE(0, codes[0]) << log;
        } else {
            EXPECT_THAT(log, HasSubstr(c.line));
            EXPECT_THAT(log, HasSubstr(" of 1048576, error: 1460"));
        }
        if (!c.sendData) {
            EXPECT_THAT(log, HasSubstr("[ERROR]write less bytes to serial, required(1048576), ret("));
        }
    }
}

decltype(&WriteFile) g_realWriteFile = nullptr;

BOOL WINAPI WriteFailsOnThePort(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    if (overlapped == nullptr || !GetCommState(file, &dcb))
        return g_realWriteFile(file, data, count, written, overlapped);
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

// A write that fails is logged in both builds, with its error, and ends the command.
TEST_F(SerialChannel, FailedWriteIsLogged)
{
    nvtest::PlugModemPort();
    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());
    std::string reply = "kept";
    {
        ImportHook hook("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&WriteFailsOnThePort));
        ASSERT_TRUE(hook.Installed());
        g_realWriteFile = hook.Original<decltype(&WriteFile)>();
        EXPECT_EQ(-1, channel->ExecuteCmd("AT\r\n", 4, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
    }
    channel->CloseMbimChannel();
    EXPECT_EQ("kept", reply);
    EXPECT_THAT(Log(), HasSubstr("[ERROR]write serial port failed, error: 31"));
    EXPECT_THAT(Log(), HasSubstr("[ERROR]write less bytes to serial, required(4), ret(0)"));
    EXPECT_THAT(SimControl::JournalCommands(), testing::IsEmpty());
}

HDEVINFO WINAPI NoDeviceList(const GUID*, PCSTR, HWND, DWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
}

TEST_F(SerialChannel, NoDeviceListFindsNoPort)
{
    nvtest::PlugModemPort();
    {
        ImportHook hook("setupapi.dll", "SetupDiGetClassDevsA", reinterpret_cast<void*>(&NoDeviceList));
        ASSERT_TRUE(hook.Installed());
        EXPECT_EQ("", FindModemPortName());
    }
    if (kServiceBuild) {
        EXPECT_THAT(Log(), HasSubstr("[ERROR]SetupDiEnumDeviceInfo failed!index=[0]"));
    } else {
        EXPECT_THAT(Log(), Not(HasSubstr("SetupDiEnumDeviceInfo")));
    }
}

TEST_F(SerialChannel, PortNameIsTakenWhateverItsValueType)
{
    for (unsigned long type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY}) {
        nvtest::UnplugModemPort();
        unsigned long error = 0;
        ASSERT_TRUE(simports::CreatePortsDevice({simports::kModemAtPortId}, "COM21", &error, type))
            << "type " << type << " error " << error;
        EXPECT_EQ("COM21", FindModemPortName()) << "type " << type;
    }
}

TEST_F(SerialChannel, MissingPortIsSwitchedOnThroughPortvaneAndOffAtClose)
{
    const std::string exe = nvtest::InstallPortvane(PortvaneFolder(), 0, nvtest::kModemPort);
    ASSERT_TRUE(SimControl::SetReply("AT", "\r\nOK\r\n"));

    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    ASSERT_EQ(0, channel->OpenMbimChannel());
    EXPECT_THAT(nvtest::PortvaneCalls(PortvaneFolder()), ElementsAre(CallOf(exe, "on")));
    std::string reply;
    EXPECT_EQ(0, channel->ExecuteCmd("AT\r\n", 4, &reply, nullptr, AT_DEVICE_SERVICE_ID, 1));
    EXPECT_EQ("\r\nOK\r\n", reply);
    channel->CloseMbimChannel();

    EXPECT_THAT(nvtest::PortvaneCalls(PortvaneFolder()),
                ElementsAre(CallOf(exe, "on"), CallOf(exe, "off")));
    EXPECT_EQ("", FindModemPortName());

    const std::string log = Log();
    const std::string logged[] = {
        "[NORMAL][CComMbimChannel::EnableDebugPort] enter",
        "[NORMAL][CComMbimChannel::EnableDebugPort] cmdline = [" + CallOf(exe, "on") + "]",
        "[NORMAL][CComMbimChannel::EnableDebugPort] GetExitCodeProcess = 0.",
        "[NORMAL][CComMbimChannel::EnableDebugPort](TRUE) done"};
    for (const std::string& line : logged) {
        if (kServiceBuild) {
            EXPECT_THAT(log, HasSubstr(line));
        } else {
            EXPECT_THAT(log, Not(HasSubstr(line)));
        }
    }
}

TEST_F(SerialChannel, PortThatNeverAppearsFailsAfterFiveAttempts)
{
    const std::string exe = nvtest::InstallPortvane(PortvaneFolder(), 1, nvtest::kModemPort);
    std::unique_ptr<CComMbimChannel, ChannelDeleter> channel(new CComMbimChannel());
    EXPECT_EQ(-1, channel->OpenMbimChannel());
    channel->CloseMbimChannel();

    // Five runs to switch it on, none of which succeeded: nothing to switch off.
    const std::vector<std::string> calls(5, CallOf(exe, "on"));
    EXPECT_EQ(calls, nvtest::PortvaneCalls(PortvaneFolder()));
    EXPECT_THAT(Log(), HasSubstr("[ERROR]can not find the port name"));
    if (kServiceBuild) {
        EXPECT_THAT(Log(), HasSubstr("[NORMAL][CComMbimChannel::EnableDebugPort](FALSE) done"));
    }
}

TEST_F(SerialChannel, OnlyTheExactHardwareIdIsTaken)
{
    unsigned long error = 0;
    ASSERT_TRUE(simports::CreatePortsDevice({"usb\\vid_8087&pid_0ae2&rev_0100&mi_00"}, "COM21", &error));
    EXPECT_EQ("", FindModemPortName());
    ASSERT_TRUE(simports::CreatePortsDevice({"USB\\VID_8087&PID_0AE2", simports::kModemAtPortId},
                                            "COM21", &error));
    EXPECT_EQ("COM21", FindModemPortName());
}

TEST_F(SerialChannel, PortNameOfTheLongestLengthIsReadWhole)
{
    // "PortName" is read into 260 bytes: 259 characters and the terminator fit.
    const std::string longest(259, 'P');
    unsigned long error = 0;
    ASSERT_TRUE(simports::CreatePortsDevice({simports::kModemAtPortId}, longest, &error)) << error;
    EXPECT_EQ(longest, FindModemPortName());
}

// A program path of 300 characters below "<this folder>cutlong\": cut at the buffer's end it
// would name that folder.
std::string CutModulePath()
{
    const std::string head = nvtest::ProgramFolder() + "cutlong\\";
    return head + std::string(300 - head.size() - 12, 'm') + "\\program.exe";
}

TEST_F(SerialChannel, CutProgramPathRunsNoPortvane)
{
    if (!kServiceBuild)
        GTEST_SKIP() << "this build looks for Portvane in fixed folders";
    GetLogInstance();  // the logger made while the program's folder is known
    const std::string ancestor = nvtest::ProgramFolder() + "cutlong\\";
    nvtest::InstallPortvane(ancestor, 0, "");
    bool done = true;
    {
        LongModulePath longPath(CutModulePath());
        ASSERT_TRUE(longPath.Installed());
        done = CComMbimChannel::EnableDebugPort(true);
    }
    const std::vector<std::string> calls = nvtest::PortvaneCalls(ancestor);
    nvtest::RemovePortvane(ancestor);
    RemoveDirectoryA(ancestor.c_str());
    EXPECT_FALSE(done);
    EXPECT_THAT(calls, testing::IsEmpty());
    EXPECT_THAT(Log(), HasSubstr("[ERROR][CComMbimChannel::EnableDebugPort] Portvane path unknown, not run"));
    EXPECT_THAT(Log(), HasSubstr("[NORMAL][CComMbimChannel::EnableDebugPort](FALSE) done"));
}

TEST_F(SerialChannel, CutProgramPathReadsNoChannelType)
{
    if (!kServiceBuild)
        GTEST_SKIP() << "this build reads no channel type";
    GetLogInstance();
    const std::string ancestor = nvtest::ProgramFolder() + "cutlong\\";
    CreateDirectoryA(ancestor.c_str(), nullptr);
    const std::string ini = ancestor + "nxconfig.ini";
    ASSERT_TRUE(WritePrivateProfileStringA("CHANNEL_CONFIG", "CHANNEL_TYPE", "0", ini.c_str()));
    void* object = nullptr;
    std::vector<std::string> bareNames;
    {
        LongModulePath longPath(CutModulePath());
        ASSERT_TRUE(longPath.Installed());
        ProfileReads reads;
        ASSERT_TRUE(reads.Installed());
        ASSERT_EQ(1, GetChannelObject(IID_IMbimChannel, &object));
        bareNames = reads.NamesWithoutFolder();
    }
    // Nor the Windows folder's, which an empty name would stand for.
    EXPECT_THAT(bareNames, testing::IsEmpty());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
    DeleteFileA(ini.c_str());
    RemoveDirectoryA(ancestor.c_str());

    // The default channel, not the serial one the other folder's settings ask for.
    auto* channel = static_cast<IGlobalTools::IMbimChannel*>(object);
    auto* serial = dynamic_cast<CComMbimChannel*>(channel);
    EXPECT_EQ(nullptr, serial);
    if (serial != nullptr)
        delete serial;
    else
        channel->CloseMbimChannel();
    EXPECT_THAT(Log(), HasSubstr("[NORMAL]NX_CONFIG_FILE file path:\r\n"));
    EXPECT_THAT(Log(), HasSubstr("[NORMAL][CHANNEL_CONFG]:CHANNEL_TYPE=1"));
}

TEST(PortvaneCommandLine, RefusesAPathThatDoesNotFit)
{
    std::string line;
    // Quotes and "  debug  off" take 14 characters of the 259.
    EXPECT_TRUE(BuildPortvaneCommandLine(std::string(245, 'a'), false, line));
    EXPECT_EQ(259u, line.size());
    line = "unchanged";
    EXPECT_FALSE(BuildPortvaneCommandLine(std::string(246, 'a'), false, line));
    EXPECT_EQ("unchanged", line);
}

} // namespace
