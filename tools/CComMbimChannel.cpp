/*
 * Drives an AT-command channel over the modem's USB serial port. OpenMbimChannel looks for the
 * port through FindModemPortName. When the port is missing it runs Portvane through
 * EnableDebugPort and tries again, and once the port is found it opens and configures it.
 * ExecuteCmd drops waiting bytes, writes one command through WriteSerial and reads one answer with
 * its own overlapped read. SendData and Recvmsg split that same exchange into two calls. The
 * object remembers whether it switched the debug port on (m_portSwitchFlag), so that
 * CloseMbimChannel switches it off again before the port handle is closed. Every log line goes
 * through PrintDebugMessage, which keeps the caller's last error.
 */
#include "tools/CComMbimChannel.h"

#include "tools/DevicePorts.h"
#include "tools/LogFileHelper.h"
#include "tools/MbimChannelSettings.h"
#include "tools/OverlappedIo.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using OverlappedIo::AwaitOverlapped;
using OverlappedIo::CancelAndCollect;
using OverlappedIo::FinishOverlapped;
using OverlappedIo::IoBlock;
using OverlappedIo::IoBlockPtr;

namespace {

const char kPortsClass[] = "Ports";
// Compared whole and case-sensitively with each hardware ID that a present "Ports" device reports.
const char kModemAtPortId[] = "USB\\VID_8087&PID_0AE2&REV_0100&MI_00";
// With a 1000 ms pause after each miss, a port that never appears costs five searches, five
// Portvane runs of up to 120000 ms each, and 5000 ms of sleep in all.
const int kPortSearchAttempts = 5;
const DWORD kPortSearchPauseMs = 1000;
// Reads ask for one byte less than this, at most 1023 bytes per read.
const DWORD kReplyBufferSize = 1024;
// A Portvane run still going after 120 s is terminated and counts as a failure.
const DWORD kPortvaneWaitMs = 120000;
// Longest waits for a write and a read, a few seconds beyond the port's time-outs (write constant
// 5000 ms, read constant 500 ms): a driver that does not end an I/O by then is stuck.
const DWORD kWriteWaitMs = 5000 + 3000;
const DWORD kReadWaitMs = 500 + 3000;
// With the quotes and the fixed arguments this limits the path. "on" adds 13 characters, so a path
// of up to 246 fits; "off" adds 14, so a path of up to 245 fits.
const size_t kMaxCommandLine = 259;

// The maintenance programs' build leaves some of the channel's progress lines out.
bool LogsFullTrace()
{
    return g_MbimChannelServiceBuild;
}

// Where the program looks for Portvane. The service keeps it beside itself; the maintenance
// programs use the copy in the Windows firmware folder, else the driver package's copy under the
// 32-bit program-files folder.
std::string PortvanePath()
{
    // In the service build an unknown module folder yields "", which EnableDebugPort refuses to
    // run.
    if (g_MbimChannelServiceBuild) {
        const std::string folder = LogFileHelper::ModuleFolder();
        return folder.empty() ? std::string() : folder + "Portvane.exe";
    }

    char folder[MAX_PATH] = {};
    // When the Windows folder cannot be looked up, the fixed default spelling of the path is used
    // instead.
    std::string path = SHGetSpecialFolderPathA(nullptr, folder, CSIDL_WINDOWS, FALSE)
                           ? std::string(folder) + "\\Firmware\\Vantrelbin\\Portvane.exe"
                           : std::string("C:\\Windows\\Firmware\\Vantrelbin\\Portvane.exe");
    // Only the firmware copy is checked for existence. The program-files path is returned
    // unchecked, and if that file is absent CreateProcess fails and the run counts as not done.
    if (PathFileExistsA(path.c_str()))
        return path;

    // Cleared so that a failed second lookup cannot leave the first folder's text behind.
    folder[0] = '\0';
    return SHGetSpecialFolderPathA(nullptr, folder, CSIDL_PROGRAM_FILESX86, FALSE)
               ? std::string(folder) + "\\Modemres\\vantrelbin\\Portvane.exe"
               : std::string("C:\\Program Files (x86)\\Modemres\\vantrelbin\\Portvane.exe");
}

// Starts the command line, waits for it (killing it after the wait limit) and tells whether it
// ended with exit code 0.
bool RunPortvane(const std::string& commandLine, bool log)
{
    // CreateProcessA takes a writable, NUL-terminated command line, so the text is copied into its
    // own buffer.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // With no application name, the first token of the line names the program; this is why
    // BuildPortvaneCommandLine puts quotes around the path.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        if (log)
            CComMbimChannel::PrintDebugMessage(
                0, "[CComMbimChannel::EnableDebugPort] CreateProcess fail with %d.",
                static_cast<int>(GetLastError()));
        return false;
    }

    UniqueKernelHandle processHandle(process.hProcess);
    UniqueKernelHandle threadHandle(process.hThread);  // closed first, as it goes out of scope

    bool done = false;
    // Any wait result other than a time-out goes on to read the exit code.
    if (WaitForSingleObject(process.hProcess, kPortvaneWaitMs) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 0);
    } else {
        // Starts at 1 so that a failed GetExitCodeProcess is counted as a failed run.
        DWORD exitCode = 1;
        GetExitCodeProcess(process.hProcess, &exitCode);
        if (log)
            CComMbimChannel::PrintDebugMessage(
                2, "[CComMbimChannel::EnableDebugPort] GetExitCodeProcess = %d.",
                static_cast<int>(exitCode));
        done = exitCode == 0;
    }
    return done;
}

// The log lines of a read or a write that did not end after its cancel (its block is kept).
void ReportReadKept()
{
    CComMbimChannel::PrintDebugMessage(
        0, "%s serial port did not end after its cancel, its buffer is kept\n", "read");
}

void ReportWriteKept()
{
    CComMbimChannel::PrintDebugMessage(
        0, "%s serial port did not end after its cancel, its buffer is kept\n", "write");
}

} // namespace

CComMbimChannel::CComMbimChannel() = default;

CComMbimChannel::~CComMbimChannel() = default;

int CComMbimChannel::OpenMbimChannel()
{
    // Cleared first so that a failed open leaves neither the old handle nor the old name behind.
    m_hPort.reset();
    m_portName.clear();
    for (int attempt = 0; attempt < kPortSearchAttempts; ++attempt) {
        m_portName = FindModemPortName();
        if (!m_portName.empty())
            break;
        // The flag goes false only when the switch-on ran and succeeded. CloseMbimChannel then
        // knows to switch the port off again.
        if (EnableDebugPort(true))
            m_portSwitchFlag = false;
        Sleep(kPortSearchPauseMs);
    }
    if (m_portName.empty()) {
        PrintDebugMessage(0, "can not find the port name\n");
        SetLastError(ERROR_NOT_FOUND);
        // ERROR_NOT_FOUND is set last, after the logging, which keeps the caller's last error
        // anyway.
        return -1;
    }

    // The device-namespace prefix lets any port name open, including COM10 and higher.
    m_portName = "\\\\.\\" + m_portName;
    // Share mode 0 opens the port exclusively. Because of FILE_FLAG_OVERLAPPED, every read and
    // write on it must pass an OVERLAPPED.
    HANDLE port = CreateFileA(m_portName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        PrintDebugMessage(0, "can not open %s, error: %d\n", m_portName.c_str(),
                          static_cast<int>(error));
        SetLastError(error);
        return -1;
    }
    m_hPort.reset(port);

    PrintDebugMessage(2, "start to config serial port\n");
    int result = ConfigSerialPort();
    if (result < 0) {
        const DWORD error = GetLastError();  // the failed set-up call's, kept by the logging
        PrintDebugMessage(0, "config serial port failed, ret(%d)\n", result);
        SetLastError(error);
        return result;
    }
    PrintDebugMessage(2, "config serial port succeeded\n");
    return 0;
}

int CComMbimChannel::ConfigSerialPort()
{
    COMMTIMEOUTS timeouts = {};
    // A read ends when 100 ms pass between bytes or 500 ms pass in all. A write ends after 5000
    // ms. kReadWaitMs and kWriteWaitMs are built on these last two.
    timeouts.ReadIntervalTimeout = 100;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 500;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 5000;
    if (!SetCommTimeouts(m_hPort.get(), &timeouts)) {
        PrintDebugMessage(0, "set comm timeouts failed, error: %d\n",
                          static_cast<int>(GetLastError()));
        return -1;
    }

    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(m_hPort.get(), &dcb)) {
        PrintDebugMessage(0, "get COMM DCB failed, error: %d", static_cast<int>(GetLastError()));
        return -1;
    }
    // The line runs at 9600 baud with RTS and DTR raised, and output is held back while CTS or DSR
    // is low.
    dcb.BaudRate = CBR_9600;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    if (!SetCommState(m_hPort.get(), &dcb)) {
        PrintDebugMessage(0, "set COMM DCB failed, error: %d", static_cast<int>(GetLastError()));
        return -1;
    }

    // The results are not checked. ClearCommError clears any error the driver has latched, which
    // would otherwise stop further I/O on the port.
    ClearCommBreak(m_hPort.get());
    DWORD errors = 0;
    COMSTAT status = {};
    ClearCommError(m_hPort.get(), &errors, &status);
    return 0;
}

DWORD CComMbimChannel::WriteSerial(const char* buffer, DWORD count)
{
    // The bytes go out from a copy of the block's own, which lives as long as the write.
    IoBlockPtr io(new (std::nothrow) IoBlock(FALSE, count));
    // The allocation does not throw, so a failed one shows up as null and counts as 0 bytes
    // written.
    if (io == nullptr)
        return 0;
    if (count > 0)
        std::memcpy(io->buffer.data(), buffer, count);

    DWORD written = 0;
    // A write that completes at once returns its count without any wait.
    if (WriteFile(m_hPort.get(), io->buffer.data(), count, &written, &io->overlapped))
        return written;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        PrintDebugMessage(0, "write serial port failed, error: %d\n", static_cast<int>(error));
        return 0;
    }
    // A write that went pending is logged with the failing call's error code as well: when it
    // fails (the line cut under it), when the port's write time-out ends it short, or when it
    // does not end at all.
    DWORD wait = WAIT_OBJECT_0;
    DWORD failure = ERROR_SUCCESS;
    if (!AwaitOverlapped(m_hPort.get(), io, kWriteWaitMs, &written, &wait, ReportWriteKept,
                         &failure)) {
        // A wait result other than WAIT_OBJECT_0 means the write did not end within kWriteWaitMs.
        // The line is logged only while io still holds the block.
        if (wait != WAIT_OBJECT_0) {
            if (io != nullptr)
                PrintDebugMessage(0,
                                  "write serial port did not end, wait return %d, cancelled, "
                                  "error: %d\n",
                                  static_cast<int>(wait), static_cast<int>(failure));
        } else {
            PrintDebugMessage(0, "write serial port failed after pending, error: %d\n",
                              static_cast<int>(failure));
        }
        return 0;
    }
    // For example, a 40-byte command cut short at 12 bytes by the write time-out is logged here,
    // and 12 is returned. ExecuteCmd then fails on the short count.
    if (written < count)
        PrintDebugMessage(0, "write serial port timed out, written(%d) of %d, error: %d\n",
                          static_cast<int>(written), static_cast<int>(count),
                          static_cast<int>(ERROR_TIMEOUT));
    return written;
}

bool CComMbimChannel::DropWaitingBytes()
{
    DWORD errors = 0;
    COMSTAT status = {};
    // The queue length is read before the purge so that the log can say how many bytes were
    // dropped. If ClearCommError fails, nothing is reported.
    const DWORD waiting = ClearCommError(m_hPort.get(), &errors, &status) ? status.cbInQue : 0;
    if (!PurgeComm(m_hPort.get(), PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        // Bytes that cannot be dropped could be taken for the answer: no command goes out.
        PrintDebugMessage(0, "purge serial port failed, error: %d\n",
                          static_cast<int>(GetLastError()));
        return false;
    }
    if (waiting > 0)
        PrintDebugMessage(1, "dropped %d bytes left in the serial port\n",
                          static_cast<int>(waiting));
    return true;
}

int CComMbimChannel::ExecuteCmd(const char* data, int length, std::string* reply,
                                IGlobalTools::IAtParser*, const wchar_t*, ULONG)
{
    IoBlockPtr io(new (std::nothrow) IoBlock(TRUE, kReplyBufferSize));
    // The block's event is required because the read below waits on it directly. A negative length
    // is refused before it could be cast to a large DWORD.
    if (io == nullptr || io->event.get() == nullptr || data == nullptr || length < 0)
        return -1;

    if (!DropWaitingBytes())
        return -1;
    // Any count short of length, including the 0 that WriteSerial returns on every failure, ends
    // the command.
    DWORD written = WriteSerial(data, static_cast<DWORD>(length));
    if (written < static_cast<DWORD>(length)) {
        // Logged in every build: without it a failed write ends the command unexplained.
        PrintDebugMessage(0, "write less bytes to serial, required(%d), ret(%d)\n", length,
                          static_cast<int>(written));
        return -1;
    }
    if (LogsFullTrace())
        PrintDebugMessage(2, "write at command succeeded.\n");

    OVERLAPPED& overlapped = io->overlapped;
    // The read gets a zeroed OVERLAPPED that carries the block's event. The event is reset so that
    // an old signal cannot end the wait before this read completes.
    overlapped = OVERLAPPED();
    overlapped.hEvent = io->event.get();
    ResetEvent(io->event.get());
    if (LogsFullTrace())
        PrintDebugMessage(2, "start to read serial port\n");
    DWORD read = 0;
    bool timedOutAtOnce = false; // Wine: a read that timed out at once, nothing read
    // At most 1023 bytes are read. The answer is built from the count read, so no terminator is
    // needed in the buffer.
    if (!ReadFile(m_hPort.get(), io->buffer.data(), kReplyBufferSize - 1, &read, &overlapped)) {
        DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING && error != ERROR_TIMEOUT) {
            PrintDebugMessage(0, "read serial port failed, err: %d\n", static_cast<int>(error));
            return -1;
        }
        timedOutAtOnce = error == ERROR_TIMEOUT;
    }

    // The wait is 3500 ms, well past the port's 500 ms read total. An immediate ERROR_TIMEOUT
    // skips the wait.
    DWORD wait = timedOutAtOnce ? WAIT_OBJECT_0 : WaitForSingleObject(io->event.get(), kReadWaitMs);
    PrintDebugMessage(2, "wait return %d\n", static_cast<int>(wait));
    if (wait != WAIT_OBJECT_0) {
        // The port's time-outs did not end the read: cancel it and collect it before the buffer
        // goes (or keep the buffer when it cannot be collected).
        if (CancelAndCollect(m_hPort.get(), io, ReportReadKept))
            PrintDebugMessage(0, "read serial port did not end, cancelled\n");
        return -1;
    }

    PrintDebugMessage(2, "start to get overlapped result");
    read = 0;
    // A read that timed out at once has no pending I/O to finish. It leaves read at 0, so it ends
    // below as "no bytes read" with -1.
    if (!timedOutAtOnce && !FinishOverlapped(m_hPort.get(), &overlapped, &read)) {
        PrintDebugMessage(0, "get overlapped failed, error: %d\n",
                          static_cast<int>(GetLastError()));
        return -1;
    }
    if (read == 0) {
        PrintDebugMessage(1, "no bytes read\n");
        return -1;
    }

    // Only the bytes actually read become the answer. reply is left as it was on every failure
    // path.
    std::string answer(io->buffer.data(), read);
    if (reply != nullptr)
        *reply = answer;
    PrintDebugMessage(2, "read buffer[%d]: %s", static_cast<int>(read), answer.c_str());
    return 0;
}

// The serial channel has no sessions. The session methods only log and report success, and
// RecvData returns 0 without touching out.
int CComMbimChannel::OpenCommandSession(const wchar_t*)
{
    PrintDebugMessage(1, "CComMbimChannel::OpenCommandSession do nothing");
    return 0;
}

int CComMbimChannel::SendData(const char* data, int length, ULONG)
{
    // Bad input or a failed purge returns 0, the same value as a write of no bytes.
    if (data == nullptr || length < 0 || !DropWaitingBytes())
        return 0;
    return static_cast<int>(WriteSerial(data, static_cast<DWORD>(length)));
}

int CComMbimChannel::Recvmsg(std::string* out)
{
    IoBlockPtr io(new (std::nothrow) IoBlock(TRUE, kReplyBufferSize));
    if (io == nullptr)
        return 0;

    DWORD read = 0;
    // A read that completes at once returns its count directly.
    if (!ReadFile(m_hPort.get(), io->buffer.data(), kReplyBufferSize - 1, &read, &io->overlapped)) {
        read = 0;
        DWORD wait = WAIT_OBJECT_0;
        // A failure other than ERROR_IO_PENDING falls through with read at 0, so out is set empty
        // and 0 is returned.
        if (GetLastError() == ERROR_IO_PENDING &&
            !AwaitOverlapped(m_hPort.get(), io, kReadWaitMs, &read, &wait, ReportReadKept)) {
            // The cancel line is logged only while io still holds the block.
            if (wait != WAIT_OBJECT_0 && io != nullptr)
                PrintDebugMessage(0, "read serial port did not end, cancelled\n");
            if (out != nullptr)
                out->clear();
            return 0;
        }
    }
    if (out != nullptr)
        out->assign(io->buffer.data(), read);
    return static_cast<int>(read);
}

void CComMbimChannel::CloseCommandSession()
{
    PrintDebugMessage(1, "CComMbimChannel::CloseCommandSession do nothing");
}

int CComMbimChannel::OpenDataSession(const wchar_t*)
{
    PrintDebugMessage(1, "CComMbimChannel::OpenDataSession do nothing");
    return 0;
}

int CComMbimChannel::RecvData(std::string*)
{
    PrintDebugMessage(1, "CComMbimChannel::RecvData do nothing");
    return 0;
}

void CComMbimChannel::CloseDataSession()
{
    PrintDebugMessage(1, "CComMbimChannel::CloseDataSession do nothing");
}

void CComMbimChannel::CloseMbimChannel()
{
    // The port is switched off only by an object that switched it on. If the switch-off fails, the
    // flag stays false and a later close tries again. The handle is closed in every case.
    if (!m_portSwitchFlag && EnableDebugPort(false))
        m_portSwitchFlag = true;
    m_hPort.reset();
}

bool CComMbimChannel::EnableDebugPort(bool on)
{
    // EnableDebugPort's progress and failure lines appear only in the service build.
    const bool log = g_MbimChannelServiceBuild;
    if (log)
        PrintDebugMessage(2, "[CComMbimChannel::EnableDebugPort] enter");

    std::string commandLine;
    bool done = false;
    const std::string path = PortvanePath();
    if (path.empty()) {
        // The program's folder is unknown: an empty name would be searched for like a relative one.
        if (log)
            PrintDebugMessage(0, "[CComMbimChannel::EnableDebugPort] Portvane path unknown, not run");
    } else if (!BuildPortvaneCommandLine(path, on, commandLine)) {
        // Never run a cut path: it could name another program.
        if (log)
            PrintDebugMessage(0, "[CComMbimChannel::EnableDebugPort] cmdline too long");
    } else {
        if (log)
            PrintDebugMessage(2, "[CComMbimChannel::EnableDebugPort] cmdline = [%s]",
                              commandLine.c_str());
        done = RunPortvane(commandLine, log);
    }

    if (log)
        PrintDebugMessage(2, "[CComMbimChannel::EnableDebugPort](%s) done",
                          done ? "TRUE" : "FALSE");
    return done;
}

void CComMbimChannel::PrintDebugMessage(int level, const char* format, ...)
{
    // Writing the log calls the system: the caller's last error is kept for it.
    const DWORD lastError = GetLastError();
    char text[512] = {};
    // Levels 0, 1 and 2 get a tag; any other level gets none.
    const char* tag = level == 0 ? "[ERROR]" : level == 1 ? "[WARNING]" : level == 2 ? "[NORMAL]" : "";
    size_t tagLength = std::strlen(tag);
    std::memcpy(text, tag, tagLength);

    va_list args;
    va_start(args, format);
    // Long messages are cut. With "[WARNING]" (9 characters), at most 502 message characters
    // follow, filling the 511 characters before the final NUL.
    std::vsnprintf(text + tagLength, sizeof(text) - tagLength, format, args);
    va_end(args);
    text[sizeof(text) - 1] = '\0';

    OutputDebugStringA(text);
    // The message goes to the debugger even when there is no log instance.
    if (IGlobalTools::ILogEx* log = GetLogInstance())
        log->WriteLog(level, "%s", text);
    SetLastError(lastError);
}

std::string FindModemPortName()
{
    const bool log = LogsFullTrace();
    std::string portName;

    GUID classGuid = {};
    DWORD guidCount = 0;
    // A class name that is known yields its GUID. A successful call that reports no GUID falls
    // back to listing the present devices of every class.
    if (!SetupDiClassGuidsFromNameA(kPortsClass, &classGuid, 1, &guidCount)) {
        if (log)
            CComMbimChannel::PrintDebugMessage(0, "SetupDiClassGuidsFromName failed!");
        return portName;
    }

    UniqueDevInfoList deviceList(
        guidCount != 0 ? SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, DIGCF_PRESENT)
                       : SetupDiGetClassDevsA(nullptr, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_ALLCLASSES));
    const HDEVINFO devices = deviceList.get();
    if (devices == INVALID_HANDLE_VALUE) {
        // No device list: its enumeration ends at the first index.
        if (log)
            CComMbimChannel::PrintDebugMessage(0, "SetupDiEnumDeviceInfo failed!index=[%d]", 0);
        return portName;
    }

    bool found = false;
    // The loop ends at the first match or when SetupDiEnumDeviceInfo fails. Running past the last
    // device also takes that failure path, so a search with no match logs a failure.
    for (DWORD index = 0; !found; ++index) {
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(devices, index, &device)) {
            if (log)
                CComMbimChannel::PrintDebugMessage(0, "SetupDiEnumDeviceInfo failed!index=[%d]",
                                                   static_cast<int>(index));
            break;
        }
        std::vector<std::string> ids = GetHardwareIds(devices, &device);
        for (size_t i = 0; i < ids.size(); ++i) {
            if (log)
                CComMbimChannel::PrintDebugMessage(2, "HardwareId[%d]=[%s].", static_cast<int>(i),
                                                   ids[i].c_str());
            // The first matching ID decides the device, and the scan stops there.
            if (ids[i] == kModemAtPortId) {
                if (log)
                    CComMbimChannel::PrintDebugMessage(2, "found");
                portName = GetPortName(devices, &device);
                if (log)
                    CComMbimChannel::PrintDebugMessage(2, "strPortName=[%s]", portName.c_str());
                found = true;
                break;
            }
        }
    }
    // The device list is released explicitly; portName has already been copied out of it.
    deviceList.reset();
    return portName;
}

bool BuildPortvaneCommandLine(const std::string& path, bool on, std::string& commandLine)
{
    // For example, a 30-character path gives 1 + 30 + 10 + 2 = 43 characters with "on", and 44
    // with "off".
    std::string line = "\"" + path + "\"  debug  " + (on ? "on" : "off");
    if (line.size() > kMaxCommandLine)
        return false;
    commandLine = line;
    return true;
}
