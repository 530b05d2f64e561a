// The AT-command channel over the modem's USB serial AT port. It finds the port among the
// machine's "Ports" devices by the modem's hardware ID (switching the modem's debug port on with
// Portvane when the port is missing), opens it, writes one command and reads one answer.
//
// Unlike the MBIM channel, CloseMbimChannel does not delete the object: its creator does, through
// the virtual destructor.
#pragma once

#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"

#include <string>

class CComMbimChannel : public IGlobalTools::IMbimChannel {
public:
    CComMbimChannel();
    ~CComMbimChannel() override;

    CComMbimChannel(const CComMbimChannel&) = delete;
    CComMbimChannel& operator=(const CComMbimChannel&) = delete;

    int OpenMbimChannel() override;
    int ExecuteCmd(const char* data, int length, std::string* reply, IGlobalTools::IAtParser* parser,
                   const wchar_t* serviceId, ULONG commandId) override;
    int OpenCommandSession(const wchar_t* serviceId) override;
    int SendData(const char* data, int length, ULONG commandId) override;
    int Recvmsg(std::string* out) override;
    void CloseCommandSession() override;
    int OpenDataSession(const wchar_t* serviceId) override;
    int RecvData(std::string* out) override;
    void CloseDataSession() override;
    void CloseMbimChannel() override;

    // Time-outs and line settings on the open port; 0 or -1.
    int ConfigSerialPort();
    // Writes the bytes and waits for the write to end; returns the count written.
    DWORD WriteSerial(const char* buffer, DWORD count);

    // Runs Portvane to switch the modem's debug port on or off; true when it ran and ended with
    // exit code 0. Where Portvane is looked for depends on the program (see the .cpp).
    static bool EnableDebugPort(bool on);

    // The channel's log writer: a level tag ("[ERROR]", "[WARNING]", "[NORMAL]"), the message,
    // at most 511 characters in all, to the debugger and to the program's log.
    static void PrintDebugMessage(int level, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

private:
    // Drops what the port holds on both sides before a command goes out, so that a reply that
    // came after an earlier read had ended (or any other byte left in the port) is not taken for
    // this command's answer; logs how many bytes were dropped. False when the port could not be
    // cleared: then no command is sent.
    bool DropWaitingBytes();

    bool m_portSwitchFlag = true; // false once this object switched the debug port on
    std::string m_portName;
    UniqueFileHandle m_hPort;
};

// The "PortName" of the first present "Ports" device that carries the modem's AT port hardware ID
// (exact, case-sensitive), or "".
std::string FindModemPortName();

// The command line that runs Portvane at `path`; false when it does not fit the 259 characters a
// command line may hold here.
bool BuildPortvaneCommandLine(const std::string& path, bool on, std::string& commandLine);
