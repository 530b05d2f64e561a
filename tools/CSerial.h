// A numbered serial port ("\\.\COMn") at 115200 baud, 8 data bits, no parity, one stop bit, with
// overlapped I/O: each read and each write in a block of its own (descriptor, event, buffer), kept
// for good when the I/O does not end even after its cancel. Diagnostics of the set-up, and of an
// I/O that did not end, go to standard output. One object serves one thread.
#pragma once

#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

#include <string>

class CSerial : public IGlobalTools::IDeviceMsg {
public:
    CSerial();
    ~CSerial() override;

    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    HRESULT OpenPort(int port) override;
    HRESULT Transact(const char* data, int length, std::string* reply) override;
    HRESULT WritePort(const char* data, int length) override;
    HRESULT ReadPort(std::string* reply) override;
    int ClosePort() override;
    void Release() override;

    int IsOpen() const { return m_bOpened; }
    // Writes each byte in turn; `length` when the port is open, else 0 (also for null `data` or
    // a negative `length`).
    int WriteBytes(const char* data, int length);
    // One overlapped write of one byte, waiting up to 1000 ms when it is pending (then it is
    // cancelled, and counts as not written); always 1. A failed write prints "WriteFile() error
    // <code>" on standard output, once for a run of writes failing with the same code.
    int WriteByte(unsigned char byte);
    // Reads what is already waiting, at most `length` bytes; never waits for data to arrive. A
    // read still pending after 2000 ms is cancelled and reads 0 bytes.
    int ReadBytes(char* buffer, int length);
    int BytesWaiting();
    int SetRts(bool on);
    int SetDtr(bool on);
    // 1 when DSR is on, 0 when off, -1 when the modem status cannot be read.
    int IsDsrOn();
    // The text and CR LF; the text may hold at most 1021 characters (longer ones are not sent).
    int SendLine(const char* text);
    void SendLine(std::string text);
    // The text alone; at most 1023 characters (longer ones are not sent).
    int SendText(const char* text);

private:
    static constexpr int kLineBufferSize = 1024;

    int SetLineControl(bool rts, bool on);
    void ReportWriteResult(DWORD error);

    int m_bOpened;
    UniqueFileHandle m_hComDev;
    // The Offset each write gives the port: the count of bytes written since the port was opened.
    DWORD m_writeOffset;
    // The error of the last byte write (ERROR_SUCCESS after a byte went out), so that a run of
    // failures for one cause is told once.
    DWORD m_lastWriteError;
};
