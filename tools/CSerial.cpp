// The serial port device of the tools library.
#include "tools/CSerial.h"

#include "tools/OverlappedIo.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

using OverlappedIo::AwaitOverlapped;
using OverlappedIo::IoBlock;
using OverlappedIo::IoBlockPtr;

namespace {

constexpr DWORD kBaudRate = 115200;
constexpr DWORD kWriteWaitMs = 1000;
constexpr DWORD kReadWaitMs = 2000;
constexpr DWORD kTransactPauseMs = 200;
constexpr int kTransactReadSize = 1024;
constexpr int kReadPortSize = 2048;
// "\\.\COM" and at most 8 characters of the port number.
constexpr size_t kDeviceNameChars = 15;

void PrintStep(const wchar_t* step)
{
    std::fputws(step, stdout);
    std::fflush(stdout);
}

// A read or a write that did not end after its cancel: its block is kept.
void ReportReadKept()
{
    PrintStep(L"ReadFile() did not end after its cancel");
}

void ReportWriteKept()
{
    PrintStep(L"WriteFile() did not end after its cancel");
}

void PrintWriteError(DWORD error)
{
    wchar_t text[48];
    std::swprintf(text, 48, L"WriteFile() error %lu", static_cast<unsigned long>(error));
    PrintStep(text);
}

} // namespace

CSerial::CSerial()
{
    m_bOpened = 0;
    m_writeOffset = 0;
    m_lastWriteError = ERROR_SUCCESS;
}

CSerial::~CSerial() = default;

HRESULT CSerial::OpenPort(int port)
{
    if (m_bOpened)
        return S_OK;

    wchar_t name[kDeviceNameChars + 1];
    int written = std::swprintf(name, kDeviceNameChars + 1, L"\\\\.\\COM%d", port);
    if (written < 0 || static_cast<size_t>(written) > kDeviceNameChars)
        return E_FAIL;

    HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return E_FAIL;

    m_hComDev.reset(handle);
    m_writeOffset = 0;
    m_lastWriteError = ERROR_SUCCESS;
    m_bOpened = 1;

    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = 1000;
    timeouts.ReadTotalTimeoutMultiplier = 1000;
    timeouts.ReadTotalTimeoutConstant = 1000;
    timeouts.WriteTotalTimeoutMultiplier = 1000;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(m_hComDev.get(), &timeouts)) {
        PrintStep(L"SetCommTimeouts()");
        return S_OK;
    }
    if (!SetCommMask(m_hComDev.get(), EV_RXCHAR | EV_CTS)) {
        PrintStep(L"SetCommMask()");
        return S_OK;
    }

    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(m_hComDev.get(), &dcb)) {
        PrintStep(L"GetCommState()");
        return S_OK;
    }
    dcb.BaudRate = kBaudRate;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = 256;
    dcb.XoffLim = 256;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0x5C;
    dcb.EvtChar = 0;

    wchar_t settings[64];
    std::swprintf(settings, 64, L"baud=%d parity=N data=8 stop=1", static_cast<int>(kBaudRate));
    if (!BuildCommDCBW(settings, &dcb)) {
        PrintStep(L"BuildCommDCB()");
        return S_OK;
    }
    if (!SetCommState(m_hComDev.get(), &dcb))
        PrintStep(L"SetCommState()");
    return S_OK;
}

HRESULT CSerial::Transact(const char* data, int length, std::string* reply)
{
    if (WriteBytes(data, length) <= 1)
        return E_FAIL;
    Sleep(kTransactPauseMs);
    char buffer[kTransactReadSize];
    int count = ReadBytes(buffer, kTransactReadSize);
    if (count < 2)
        return E_FAIL;
    if (reply != nullptr)
        reply->assign(buffer, static_cast<size_t>(count));
    return S_OK;
}

HRESULT CSerial::WritePort(const char* data, int length)
{
    // A negative length is no count of bytes: nothing is written and the write is refused.
    if (length < 0)
        return E_FAIL;
    return WriteBytes(data, length) == length && m_bOpened ? S_OK : E_FAIL;
}

HRESULT CSerial::ReadPort(std::string* reply)
{
    char buffer[kReadPortSize];
    int count = ReadBytes(buffer, kReadPortSize);
    if (count < 2)
        return E_FAIL;
    if (reply != nullptr)
        reply->assign(buffer, static_cast<size_t>(count));
    return S_OK;
}

int CSerial::ClosePort()
{
    if (!m_bOpened || !m_hComDev)
        return 1;
    m_hComDev.reset();
    m_bOpened = 0;
    return 1;
}

void CSerial::Release()
{
    delete this;
}

int CSerial::WriteBytes(const char* data, int length)
{
    if (!m_bOpened || !m_hComDev)
        return 0;
    // No bytes to take them from, or no count: nothing is written, and WritePort and Transact
    // fail.
    if (length < 0 || (data == nullptr && length > 0))
        return 0;
    for (int i = 0; i < length; ++i)
        WriteByte(static_cast<unsigned char>(data[i]));
    return length;
}

int CSerial::WriteByte(unsigned char byte)
{
    if (!m_bOpened || !m_hComDev)
        return 1;
    // The byte goes out from the write's own block, which lives as long as the write.
    IoBlockPtr io(new (std::nothrow) IoBlock(TRUE, 1));
    if (io == nullptr)
        return 1;
    io->buffer[0] = static_cast<char>(byte);
    io->overlapped.Offset = m_writeOffset;
    DWORD written = 0;
    // A write that fails, at once or after it went pending, that the port's time-out ends without
    // its byte, or that does not end within its wait (it is then cancelled) is told on standard
    // output with the failing call's error code. Wine blocks a write into a full line and fails
    // it at once when the line is cut, where Windows fails the pending write.
    DWORD failure = ERROR_SUCCESS;
    if (!WriteFile(m_hComDev.get(), io->buffer.data(), 1, &written, &io->overlapped)) {
        failure = GetLastError();
        written = 0;
        if (failure == ERROR_IO_PENDING) {
            failure = ERROR_SUCCESS;
            if (!AwaitOverlapped(m_hComDev.get(), io, kWriteWaitMs, &written, nullptr,
                                 ReportWriteKept, &failure)) {
                written = 0;
                if (io == nullptr)
                    failure = ERROR_SUCCESS;  // told as a kept block
            } else if (written == 0) {
                failure = ERROR_TIMEOUT;
            }
        }
    }
    ReportWriteResult(failure);
    m_writeOffset += written;
    return 1;
}

void CSerial::ReportWriteResult(DWORD error)
{
    // A run of bytes failing for one cause (a cut line fails every byte after it) is told once.
    if (error != ERROR_SUCCESS && error != m_lastWriteError)
        PrintWriteError(error);
    m_lastWriteError = error;
}

int CSerial::BytesWaiting()
{
    if (!m_bOpened || !m_hComDev)
        return 0;
    DWORD errors = 0;
    COMSTAT status = {};
    if (!ClearCommError(m_hComDev.get(), &errors, &status))
        return 0;
    return static_cast<int>(status.cbInQue);
}

int CSerial::ReadBytes(char* buffer, int length)
{
    if (!m_bOpened || !m_hComDev || buffer == nullptr || length <= 0)
        return 0;
    std::memset(buffer, 0, static_cast<size_t>(length));

    int waiting = BytesWaiting();
    if (waiting <= 0)
        return 0;
    DWORD wanted = static_cast<DWORD>(waiting < length ? waiting : length);

    // The read goes into its own block; the caller's buffer gets the bytes once it has ended.
    IoBlockPtr io(new (std::nothrow) IoBlock(TRUE, wanted));
    if (io == nullptr)
        return 0;
    DWORD read = 0;
    if (!ReadFile(m_hComDev.get(), io->buffer.data(), wanted, &read, &io->overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return 0;
        // A read that did not end within its wait is cancelled and reads nothing.
        if (!AwaitOverlapped(m_hComDev.get(), io, kReadWaitMs, &read, nullptr, ReportReadKept))
            return 0;
    }
    if (read > wanted)
        read = wanted;
    std::memcpy(buffer, io->buffer.data(), read);
    return static_cast<int>(read);
}

int CSerial::SetLineControl(bool rts, bool on)
{
    if (!m_bOpened || !m_hComDev)
        return 1;
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(m_hComDev.get(), &dcb))
        return 1;
    if (rts)
        dcb.fRtsControl = on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    else
        dcb.fDtrControl = on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    SetCommState(m_hComDev.get(), &dcb);
    return 1;
}

int CSerial::SetRts(bool on)
{
    return SetLineControl(true, on);
}

int CSerial::SetDtr(bool on)
{
    return SetLineControl(false, on);
}

int CSerial::IsDsrOn()
{
    DWORD status = 0;
    if (!m_bOpened || !m_hComDev || !GetCommModemStatus(m_hComDev.get(), &status))
        return -1;
    return (status & MS_DSR_ON) != 0 ? 1 : 0;
}

int CSerial::SendLine(const char* text)
{
    if (text == nullptr)
        return 0;
    char buffer[kLineBufferSize];
    size_t length = std::strlen(text);
    // Text, CR, LF and the terminating zero must fit: a cut command is worse than none.
    if (length + 3 > sizeof(buffer))
        return 0;
    std::memcpy(buffer, text, length);
    buffer[length] = '\r';
    buffer[length + 1] = '\n';
    buffer[length + 2] = '\0';
    return WriteBytes(buffer, static_cast<int>(length + 2));
}

void CSerial::SendLine(std::string text)
{
    SendLine(text.c_str());
}

int CSerial::SendText(const char* text)
{
    if (text == nullptr)
        return 0;
    char buffer[kLineBufferSize];
    size_t length = std::strlen(text);
    if (length + 1 > sizeof(buffer))
        return 0;
    std::memcpy(buffer, text, length + 1);
    return WriteBytes(buffer, static_cast<int>(length));
}
