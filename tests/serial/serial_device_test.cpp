// The serial port device against the simulated modem behind COM21 (fixture "serialmodem": the
// modem answers on COM22, the other end of a pty pair, from the state folder "serialmodem").
#include "tests/support/CutLine.h"
#include "tests/support/FreedMemoryWatch.h"
#include "tests/support/HandleCount.h"
#include "tests/support/ImportHook.h"
#include "tests/support/SerialDrain.h"
#include "tests/support/SerialLine.h"
#include "tools/CSerial.h"
#include "tools/IGlobalTools.h"
#include "sim/simctl/SimControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using hssim::SimControl;

namespace {

constexpr int kModemPort = 21;
constexpr int kAbsentPort = 29;
// Fixture "serial_notaport": a COM port that is no serial device (/dev/null), so the port opens
// but its set-up fails at the first step.
constexpr int kNotAPort = 28;

// Waits until the modem's bytes have arrived (at most 5 s; the modem answers at once).
bool WaitForBytes(CSerial& serial, int count)
{
    for (int i = 0; i < 100 && serial.BytesWaiting() < count; ++i)
        Sleep(50);
    return serial.BytesWaiting() >= count;
}

// Waits until the modem has journaled `count` commands.
std::vector<std::string> WaitForJournal(size_t count)
{
    std::vector<std::string> commands = SimControl::JournalCommands();
    for (int i = 0; i < 100 && commands.size() < count; ++i) {
        Sleep(50);
        commands = SimControl::JournalCommands();
    }
    return commands;
}

class SerialDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimControl::UsePrivateStateDir("serialmodem"));
        DrainSerialPort("COM21");
        void* object = nullptr;
        ASSERT_EQ(1, GetToolObject(IID_IDeviceMsg, &object));
        device = static_cast<IGlobalTools::IDeviceMsg*>(object);
        serial = static_cast<CSerial*>(device);
        ASSERT_EQ(S_OK, device->OpenPort(kModemPort));
        // Leftovers of an earlier test.
        char scrap[256];
        while (serial->ReadBytes(scrap, sizeof(scrap)) > 0) {
        }
    }

    void TearDown() override
    {
        if (device != nullptr) {
            EXPECT_EQ(1, device->ClosePort());
            device->Release();
        }
    }

    IGlobalTools::IDeviceMsg* device = nullptr;
    CSerial* serial = nullptr;
};

} // namespace

TEST(SerialPort, OpensOnlyAnExistingNumberedPort)
{
    struct Case {
        const char* name;
        int port;
        HRESULT expected;
    } const cases[] = {
        {"present", kModemPort, S_OK},
        {"absent", kAbsentPort, E_FAIL},
        {"eight digits, absent", 12345678, E_FAIL},
        {"nine digits: the name would not fit", 123456789, E_FAIL},
        {"negative", -1, E_FAIL},
    };
    for (const Case& c : cases) {
        CSerial serial;
        EXPECT_EQ(c.expected, serial.OpenPort(c.port)) << c.name;
        EXPECT_EQ(c.expected == S_OK ? 1 : 0, serial.IsOpen()) << c.name;
        EXPECT_EQ(1, serial.ClosePort()) << c.name;
        EXPECT_EQ(0, serial.IsOpen()) << c.name;
    }
}

TEST(SerialPort, ADeviceReleasedWhileOpenClosesItsHandles)
{
    const DWORD before = hstest::ProcessHandleCount();
    void* object = nullptr;
    ASSERT_EQ(1, GetToolObject(IID_IDeviceMsg, &object));
    IGlobalTools::IDeviceMsg* device = static_cast<IGlobalTools::IDeviceMsg*>(object);
    ASSERT_EQ(S_OK, device->OpenPort(kModemPort));
    EXPECT_LT(before, hstest::ProcessHandleCount());
    // Released without ClosePort: the port and both events go with the device.
    device->Release();
    EXPECT_EQ(before, hstest::ProcessHandleCount());
}

TEST(SerialPort, FailedSetUpIsPrintedAndThePortStaysOpen)
{
    CSerial serial;
    ::testing::internal::CaptureStdout();
    HRESULT hr = serial.OpenPort(kNotAPort);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(S_OK, hr);
    // The failing step's name, no line end; the later steps are skipped.
    EXPECT_EQ("SetCommTimeouts()", printed);
    EXPECT_EQ(1, serial.IsOpen());
    EXPECT_EQ(S_OK, serial.WritePort("AT\r\n", 4));
    std::string reply = "kept";
    EXPECT_EQ(E_FAIL, serial.ReadPort(&reply));
    EXPECT_EQ("kept", reply);
    EXPECT_EQ(1, serial.ClosePort());
    EXPECT_EQ(0, serial.IsOpen());
}

TEST(SerialPort, ClosedPortNeitherWritesNorReads)
{
    CSerial serial;
    std::string reply = "kept";
    EXPECT_EQ(E_FAIL, serial.WritePort("AT\r\n", 4));
    EXPECT_EQ(E_FAIL, serial.WritePort("", 0));
    EXPECT_EQ(E_FAIL, serial.Transact("AT\r\n", 4, &reply));
    EXPECT_EQ(E_FAIL, serial.ReadPort(&reply));
    EXPECT_EQ("kept", reply);
    EXPECT_EQ(0, serial.WriteBytes("AT", 2));
    EXPECT_EQ(0, serial.SendLine("AT"));
    EXPECT_EQ(0, serial.BytesWaiting());
    EXPECT_EQ(-1, serial.IsDsrOn());
    // Never opened, and closed twice.
    EXPECT_EQ(1, serial.ClosePort());
    EXPECT_EQ(1, serial.ClosePort());
}

// The line of the simulated modem's port COM21.
DCB LineOfThePort(void (*change)(DCB&) = nullptr)
{
    return LineOfPort("\\\\.\\COM21", change);
}

TEST(SerialPort, OpenSetsTheLineUp)
{
    // Other values first, so that only OpenPort can have made the ones read back. (A pty keeps
    // 8 data bits without parity whatever it is told.)
    LineOfThePort([](DCB& dcb) {
        dcb.BaudRate = 9600;
        dcb.StopBits = TWOSTOPBITS;
        dcb.fOutxCtsFlow = 1;
        dcb.fOutX = 1;
        dcb.fInX = 1;
        dcb.XonChar = 0x13;
        dcb.XoffChar = 0x11;
        dcb.EofChar = 0x04;
    });

    CSerial serial;
    ASSERT_EQ(S_OK, serial.OpenPort(kModemPort));
    const DCB line = LineOfThePort();
    serial.ClosePort();

    // What the port keeps of the set-up (Wine keeps no DTR, RTS or limits of a pty).
    EXPECT_EQ(115200u, line.BaudRate);
    EXPECT_EQ(8, line.ByteSize);
    EXPECT_EQ(NOPARITY, line.Parity);
    EXPECT_EQ(ONESTOPBIT, line.StopBits);
    EXPECT_EQ(0u, line.fOutxCtsFlow);
    EXPECT_EQ(0u, line.fOutX);
    EXPECT_EQ(0u, line.fInX);
    EXPECT_EQ(0x11, line.XonChar);
    EXPECT_EQ(0x5C, line.EofChar);
}

// The line state the port reports (its RTS control replaced by the case's) and the last state
// written to it.
DWORD g_reportedRts = RTS_CONTROL_ENABLE;
DWORD g_reportedDtr = DTR_CONTROL_ENABLE;
DCB g_written = {};
ImportHook* g_getStateHook = nullptr;
ImportHook* g_setStateHook = nullptr;

BOOL WINAPI ReportLineControls(HANDLE port, LPDCB dcb)
{
    BOOL ok = g_getStateHook->Original<decltype(&GetCommState)>()(port, dcb);
    dcb->fRtsControl = g_reportedRts;
    dcb->fDtrControl = g_reportedDtr;
    return ok;
}

BOOL WINAPI RecordWrittenState(HANDLE port, LPDCB dcb)
{
    g_written = *dcb;
    return g_setStateHook->Original<decltype(&SetCommState)>()(port, dcb);
}

TEST_F(SerialDevice, SwitchingOneLineLeavesTheOtherAsItWas)
{
    ImportHook getState("kernel32.dll", "GetCommState", reinterpret_cast<void*>(&ReportLineControls));
    ImportHook setState("kernel32.dll", "SetCommState", reinterpret_cast<void*>(&RecordWrittenState));
    ASSERT_TRUE(getState.Installed());
    ASSERT_TRUE(setState.Installed());
    g_getStateHook = &getState;
    g_setStateHook = &setState;

    const DWORD rtsModes[] = {RTS_CONTROL_DISABLE, RTS_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE, RTS_CONTROL_TOGGLE};
    for (DWORD rts : rtsModes) {
        g_reportedRts = rts;
        g_reportedDtr = DTR_CONTROL_ENABLE;
        EXPECT_EQ(1, serial->SetDtr(false));
        EXPECT_EQ(static_cast<DWORD>(DTR_CONTROL_DISABLE), g_written.fDtrControl) << "RTS " << rts;
        EXPECT_EQ(rts, g_written.fRtsControl) << "RTS " << rts;
        EXPECT_EQ(1, serial->SetDtr(true));
        EXPECT_EQ(static_cast<DWORD>(DTR_CONTROL_ENABLE), g_written.fDtrControl) << "RTS " << rts;
        EXPECT_EQ(rts, g_written.fRtsControl) << "RTS " << rts;
    }
    const DWORD dtrModes[] = {DTR_CONTROL_DISABLE, DTR_CONTROL_ENABLE, DTR_CONTROL_HANDSHAKE};
    for (DWORD dtr : dtrModes) {
        g_reportedRts = RTS_CONTROL_ENABLE;
        g_reportedDtr = dtr;
        EXPECT_EQ(1, serial->SetRts(false));
        EXPECT_EQ(static_cast<DWORD>(RTS_CONTROL_DISABLE), g_written.fRtsControl) << "DTR " << dtr;
        EXPECT_EQ(dtr, g_written.fDtrControl) << "DTR " << dtr;
    }
}

TEST_F(SerialDevice, NoDataIsNoWrite)
{
    std::string reply = "kept";
    EXPECT_EQ(E_FAIL, device->WritePort(nullptr, 4));
    EXPECT_EQ(E_FAIL, device->Transact(nullptr, 4, &reply));
    EXPECT_EQ("kept", reply);
    EXPECT_EQ(0, serial->WriteBytes(nullptr, 4));
    // A negative length is no count of bytes, with or without data.
    for (const char* data : {"AT\r\n", static_cast<const char*>(nullptr)}) {
        for (int length : {-1, -4}) {
            EXPECT_EQ(E_FAIL, device->WritePort(data, length)) << length;
            EXPECT_EQ(E_FAIL, device->Transact(data, length, &reply)) << length;
            EXPECT_EQ(0, serial->WriteBytes(data, length)) << length;
        }
    }
    EXPECT_EQ("kept", reply);
    // The port still works, and the modem heard only the real command.
    EXPECT_EQ(S_OK, device->Transact("AT\r\n", 4, &reply));
    EXPECT_EQ("\r\nOK\r\n", reply);
    EXPECT_EQ(std::vector<std::string>{"AT\r\n"}, WaitForJournal(1));
}

TEST_F(SerialDevice, TransactWritesTheCommandAndReturnsTheReply)
{
    ASSERT_TRUE(SimControl::SetReply("AT+CGMR", "\r\n1.0.7\r\n\r\nOK\r\n"));
    std::string reply;
    EXPECT_EQ(S_OK, device->Transact("AT+CGMR\r\n", 9, &reply));
    EXPECT_EQ("\r\n1.0.7\r\n\r\nOK\r\n", reply);
    // Unscripted commands get the default answer.
    EXPECT_EQ(S_OK, device->Transact("ATI\r", 4, &reply));
    EXPECT_EQ("\r\nOK\r\n", reply);
    EXPECT_EQ((std::vector<std::string>{"AT+CGMR\r\n", "ATI\r"}), WaitForJournal(2));
}

TEST_F(SerialDevice, OpeningTwiceKeepsTheOnePort)
{
    EXPECT_EQ(S_OK, device->OpenPort(kModemPort));
    EXPECT_EQ(S_OK, device->OpenPort(kAbsentPort));  // already open: nothing changes
    std::string reply;
    EXPECT_EQ(S_OK, device->Transact("AT\r\n", 4, &reply));
    EXPECT_EQ("\r\nOK\r\n", reply);
    EXPECT_EQ(1, device->ClosePort());
    EXPECT_EQ(0, serial->IsOpen());
    EXPECT_EQ(E_FAIL, device->WritePort("AT\r\n", 4));
}

TEST_F(SerialDevice, SilentOrOneByteAnswersAreNoReply)
{
    ASSERT_TRUE(SimControl::NeverAnswer("AT+SILENT"));
    ASSERT_TRUE(SimControl::SetReply("AT+ONE", "K"));
    struct Case {
        const char* command;
    } const cases[] = {{"AT+SILENT\r\n"}, {"AT+ONE\r\n"}};
    for (const Case& c : cases) {
        std::string reply = "kept";
        std::string command = c.command;
        EXPECT_EQ(E_FAIL, device->Transact(command.data(), static_cast<int>(command.size()), &reply)) << c.command;
        EXPECT_EQ("kept", reply) << c.command;
    }
    // ReadPort the same way: the single byte is there and still is no reply.
    ASSERT_EQ(S_OK, device->WritePort("AT+ONE\r\n", 8));
    ASSERT_TRUE(WaitForBytes(*serial, 1));
    std::string reply = "kept";
    EXPECT_EQ(E_FAIL, device->ReadPort(&reply));
    EXPECT_EQ("kept", reply);
    // The modem heard every command.
    EXPECT_EQ((std::vector<std::string>{"AT+SILENT\r\n", "AT+ONE\r\n", "AT+ONE\r\n"}), WaitForJournal(3));
}

TEST_F(SerialDevice, TransactOfOneByteWritesItButDoesNotRead)
{
    std::string reply = "kept";
    EXPECT_EQ(E_FAIL, device->Transact("A", 1, &reply));
    EXPECT_EQ("kept", reply);
    // The byte went out: the modem sees it as the start of the next command.
    ASSERT_EQ(S_OK, device->WritePort("T\r\n", 3));
    ASSERT_TRUE(WaitForBytes(*serial, 6));
    EXPECT_EQ(S_OK, device->ReadPort(&reply));
    EXPECT_EQ("\r\nOK\r\n", reply);
    EXPECT_EQ(std::vector<std::string>{"AT\r\n"}, WaitForJournal(1));
}

TEST_F(SerialDevice, RepliesKeepZeroBytesAndLongOnesArriveWhole)
{
    std::string withZero("\r\n\0\x01OK\r\n", 8);
    ASSERT_TRUE(SimControl::SetReply("AT+ZERO", withZero));
    std::string longReply(1500, 'x');
    for (size_t i = 0; i < longReply.size(); ++i)
        longReply[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(SimControl::SetReply("AT+LONG", longReply));

    // Written and read apart, so the check does not depend on how fast the modem answers.
    std::string reply;
    ASSERT_EQ(S_OK, device->WritePort("AT+ZERO\r\n", 9));
    ASSERT_TRUE(WaitForBytes(*serial, static_cast<int>(withZero.size())));
    EXPECT_EQ(S_OK, device->ReadPort(&reply));
    EXPECT_EQ(withZero, reply);

    // Transact takes at most 1024 bytes; the rest waits for the next read.
    ASSERT_EQ(S_OK, device->WritePort("AT+LONG\r\n", 9));
    ASSERT_TRUE(WaitForBytes(*serial, 1500));
    char first[1024];
    EXPECT_EQ(1024, serial->ReadBytes(first, sizeof(first)));
    std::string rest;
    EXPECT_EQ(S_OK, device->ReadPort(&rest));
    EXPECT_EQ(longReply, std::string(first, sizeof(first)) + rest);
}

TEST_F(SerialDevice, LineWritersAddCrLfAndRefuseTextsTooLong)
{
    EXPECT_EQ(4, serial->SendLine("AT"));
    serial->SendLine(std::string("AT+CSQ"));
    EXPECT_EQ(4, serial->SendText("ATZ\r"));
    std::string longest(1021, 'A');
    EXPECT_EQ(1023, serial->SendLine(longest.c_str()));
    // One more character would not fit the line buffer: nothing is written.
    EXPECT_EQ(0, serial->SendLine((longest + "A").c_str()));
    std::string longestText = std::string(1022, 'B') + "\r";
    EXPECT_EQ(1023, serial->SendText(longestText.c_str()));
    EXPECT_EQ(0, serial->SendText((longestText + "\n").c_str()));
    EXPECT_EQ(0, serial->SendLine(nullptr));

    std::vector<std::string> expected = {"AT\r\n", "AT+CSQ\r\n", "ATZ\r", longest + "\r\n", longestText};
    EXPECT_EQ(expected, WaitForJournal(expected.size()));
}

// A driver whose I/O on the port can stay pending for ever and which ignores a cancel. It answers
// the device's reads and writes in place of the port: each ends at once, except the one numbered
// `pendingCall`, which stays pending until the test ends it by hand.
struct FakeDriver {
    int calls = 0;
    int pendingCall = 1;
    std::atomic<OVERLAPPED*> pending{nullptr};  // the pending I/O's descriptor
    std::atomic<char*> pendingBuffer{nullptr};  // and its buffer
    bool bufferOnStack = false;                 // an I/O was given its caller's stack memory
    std::vector<DWORD> writeOffsets;            // the descriptor's Offset of each write
    std::atomic<OVERLAPPED*> cancelled{nullptr};
};
FakeDriver* g_driver = nullptr;
ImportHook* g_readHook = nullptr;
ImportHook* g_writeFileHook = nullptr;
// What the port holds: ClearCommError reports it waiting, and a read that ends at once reads it.
const char kWaiting[] = "OK\r\n";
// What the pending read reads when it ends late.
const char kLate[] = "LATE";
constexpr DWORD kWaitingCount = 4;

// Whether `memory` lies in the calling thread's stack: the reservation its own locals lie in.
bool OnCallersStack(const void* memory)
{
    const char local = 0;
    MEMORY_BASIC_INFORMATION stack = {};
    MEMORY_BASIC_INFORMATION other = {};
    return VirtualQuery(&local, &stack, sizeof(stack)) != 0 &&
           VirtualQuery(memory, &other, sizeof(other)) != 0 &&
           stack.AllocationBase == other.AllocationBase;
}

BOOL FakeIo(void* buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped, bool read)
{
    FakeDriver& driver = *g_driver;
    if (OnCallersStack(buffer))
        driver.bufferOnStack = true;
    if (!read)
        driver.writeOffsets.push_back(overlapped->Offset);
    if (driver.calls++ != driver.pendingCall) {
        const DWORD ended = read ? std::min(count, kWaitingCount) : count;
        if (read)
            std::memcpy(buffer, kWaiting, ended);
        if (done != nullptr)
            *done = ended;
        return TRUE;
    }
    ResetEvent(overlapped->hEvent);
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    driver.pendingBuffer = static_cast<char*>(buffer);
    driver.pending = overlapped;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI FakeReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (overlapped == nullptr)
        return g_readHook->Original<decltype(&ReadFile)>()(file, buffer, count, read, overlapped);
    return FakeIo(buffer, count, read, overlapped, true);
}

BOOL WINAPI FakeWriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (overlapped == nullptr)
        return g_writeFileHook->Original<decltype(&WriteFile)>()(file, data, count, written, overlapped);
    return FakeIo(const_cast<void*>(data), count, written, overlapped, false);
}

BOOL WINAPI ClaimBytesWaiting(HANDLE, LPDWORD errors, LPCOMSTAT status)
{
    if (errors != nullptr)
        *errors = 0;
    if (status != nullptr) {
        *status = COMSTAT();
        status->cbInQue = kWaitingCount;
    }
    return TRUE;
}

BOOL WINAPI CancelIgnored(HANDLE, LPOVERLAPPED overlapped)
{
    g_driver->cancelled = overlapped;
    return TRUE;
}

// Ends the pending I/O late, as the driver that ignored its cancel would: a read's bytes into its
// buffer, the count and status into its descriptor, then its event. False when the event is gone.
bool EndPendingIo(FakeDriver& driver, bool read)
{
    OVERLAPPED* overlapped = driver.pending;
    if (read)
        std::memcpy(driver.pendingBuffer, kLate, kWaitingCount);
    overlapped->InternalHigh = read ? kWaitingCount : 1;
    overlapped->Internal = 0;
    return SetEvent(overlapped->hEvent) != FALSE;
}

// Three reads (ReadPort) or three writes (WriteByte) of one device on a thread of its own, which is
// left behind, with the device, when it never ends.
struct ThreeCalls {
    CSerial serial;
    bool read = false;
    std::vector<long> results;
    std::vector<std::string> replies;
};

DWORD WINAPI RunThreeCalls(void* parameter)
{
    ThreeCalls& calls = *static_cast<ThreeCalls*>(parameter);
    for (int i = 0; i < 3; ++i) {
        std::string reply = "kept";
        calls.results.push_back(calls.read ? calls.serial.ReadPort(&reply) : calls.serial.WriteByte('A'));
        calls.replies.push_back(reply);
    }
    return 0;
}

// A read or a write that never ends, not even after its cancel, fails after a bounded wait and
// keeps its block for the driver: when the I/O ends later, it writes into no freed memory, and
// never into the caller's stack. The calls before and after it work as usual, and the failed
// write counts no byte in the Offset of the next.
TEST(SerialPort, IoThatIgnoresItsCancelFailsAndKeepsItsBuffer)
{
    struct Case {
        const char* name;
        bool read;
        std::vector<long> results;
        std::vector<std::string> replies;
        std::vector<DWORD> writeOffsets;
        const char* printed;
    } const cases[] = {
        {"read", true, {S_OK, E_FAIL, S_OK}, {kWaiting, "kept", kWaiting}, {},
         "ReadFile() did not end after its cancel"},
        {"write", false, {1, 1, 1}, {"kept", "kept", "kept"}, {0, 1, 1},
         "WriteFile() did not end after its cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDriver driver;
        g_driver = &driver;
        ImportHook reads("kernel32.dll", "ReadFile", reinterpret_cast<void*>(&FakeReadFile));
        ImportHook writes("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&FakeWriteFile));
        ImportHook waiting("kernel32.dll", "ClearCommError", reinterpret_cast<void*>(&ClaimBytesWaiting));
        ImportHook cancel("kernel32.dll", "CancelIoEx", reinterpret_cast<void*>(&CancelIgnored));
        ASSERT_TRUE(reads.Installed() && writes.Installed() && waiting.Installed() && cancel.Installed());
        g_readHook = &reads;
        g_writeFileHook = &writes;

        auto* calls = new ThreeCalls();
        calls->read = c.read;
        ASSERT_EQ(S_OK, calls->serial.OpenPort(kModemPort));
        HANDLE thread = CreateThread(nullptr, 0, &RunThreeCalls, calls, CREATE_SUSPENDED, nullptr);
        ASSERT_NE(nullptr, thread);
        FreedMemoryWatch::Start();
        ::testing::internal::CaptureStdout();
        ResumeThread(thread);
        // A bound on a hang, not a measure of time: the calls take about 7 s.
        const bool ended = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
        // The driver ends the I/O after all (which also frees a call that waits for it for ever).
        const bool pended = driver.pending.load() != nullptr;
        const bool eventKept = pended && EndPendingIo(driver, c.read);
        const bool endedAtLast = ended || (pended && WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0);
        const size_t writtenAfterRelease = FreedMemoryWatch::BlocksWrittenAfterRelease();
        FreedMemoryWatch::Stop();
        const std::string printed = ::testing::internal::GetCapturedStdout();

        EXPECT_TRUE(ended) << "the " << c.name << " that never ends was never given up";
        ASSERT_TRUE(pended);
        EXPECT_TRUE(eventKept) << "the pending I/O's event is gone";
        if (!endedAtLast)
            continue;  // the thread and its device are left behind
        CloseHandle(thread);

        EXPECT_EQ(0u, writtenAfterRelease) << "the late I/O wrote into freed memory";
        EXPECT_FALSE(driver.bufferOnStack) << "an I/O was given its caller's stack memory";
        EXPECT_EQ(driver.pending.load(), driver.cancelled.load()) << "the pending I/O was not cancelled";
        EXPECT_EQ(c.results, calls->results);
        EXPECT_EQ(c.replies, calls->replies);
        EXPECT_EQ(c.writeOffsets, driver.writeOffsets);
        EXPECT_EQ(c.printed, printed);
        EXPECT_EQ(1, calls->serial.ClosePort());
        delete calls;
    }
}

// The error codes of the printed "WriteFile() error <code>" texts, in order.
std::vector<long> PrintedWriteErrors(const std::string& printed)
{
    const std::string text = "WriteFile() error ";
    std::vector<long> codes;
    for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
        codes.push_back(std::strtol(printed.c_str() + at + text.size(), nullptr, 10));
    return codes;
}

// A byte write that goes pending and then does not end within its wait, or fails because the
// line is cut under it, prints the failing call's error code (fixture "serial_cutline": COM26,
// which nobody reads).
TEST(SerialPort, PendingWriteThatRunsOutOfTimeOrFailsIsPrintedWithItsError)
{
    const std::string device = std::string("\\\\.\\") + kCutLinePort;
    {
        SCOPED_TRACE("out of time");
        // A write of the test's own fills the line and stays pending: each byte of the device
        // then waits its 1000 ms and is cancelled.
        HANDLE filler = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, filler);
        COMMTIMEOUTS none = {};
        ASSERT_TRUE(SetCommTimeouts(filler, &none));
        std::vector<char> fill(1 << 20, 'F');
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_FALSE(WriteFile(filler, fill.data(), static_cast<DWORD>(fill.size()), nullptr, &overlapped));
        ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());

        CSerial serial;
        ASSERT_EQ(S_OK, serial.OpenPort(kCutLinePortNumber));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(S_OK, serial.WritePort("AT", 2));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(1, serial.ClosePort());
        // Two bytes, each cancelled after its wait: one run of one cause, told once.
        EXPECT_EQ("WriteFile() error 1460", printed);

        ASSERT_TRUE(ArmLineCut());
        EXPECT_TRUE(WaitForLineCut()) << "the line was not cut";
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(overlapped.hEvent, 60000));
        CloseHandle(filler);
        CloseHandle(overlapped.hEvent);
    }
    {
        SCOPED_TRACE("line cut");
        CSerial serial;
        ASSERT_EQ(S_OK, serial.OpenPort(kCutLinePortNumber));
        ASSERT_TRUE(ArmLineCut());
        // Far more than the line holds: a byte waits once it is full, and the line is cut under
        // it. The bytes after the cut fail at once, for the same cause: told once.
        const std::string text(64 * 1024, 'B');
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(S_OK, serial.WritePort(text.data(), static_cast<int>(text.size())));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(1, serial.ClosePort());
        EXPECT_TRUE(WaitForLineCut()) << "the line was not cut";
        // A busy machine may let a byte's wait run out (1460) before the cut comes.
        const std::vector<long> codes = PrintedWriteErrors(printed);
        ASSERT_FALSE(codes.empty()) << printed;
        EXPECT_NE(0, codes.back()) << printed;
        EXPECT_NE(1460, codes.back()) << printed;
        EXPECT_LE(codes.size(), 2u) << printed;
    }
}

// The library's hook for its program's log: this program keeps no log.
IGlobalTools::ILogEx* GetLogInstance()
{
    return nullptr;
}
