// The tools library's interfaces, their interface IDs and the object factory.
//
// Every object of the library is reached through one of the abstract interfaces below, obtained
// from GetToolObject by its 16-byte interface ID. The slot order of each interface is fixed: keep
// new members out of these classes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace IGlobalTools {

class IAtParser;

// Shared logger, one per process (CLog). Records are written under the LOG_LV rule.
class ILog {
public:
    virtual ~ILog() {}
    virtual void SetLogFile(const char* path) = 0;
    virtual int WriteLog(int level, const char* format, ...) = 0;
    virtual void Release() = 0;
    virtual int AddRef() = 0;
};

// Logger owned by one holder (CLogEx); Release deletes it.
class ILogEx {
public:
    virtual ~ILogEx() {}
    virtual void SetLogFile(const char* path) = 0;
    virtual int WriteLog(int level, const char* format, ...) = 0;
    virtual void Release() = 0;
};

// Text helpers for modem replies (CNembParser).
class IAtParser {
public:
    virtual ~IAtParser() {}
    virtual void UnwrapPayload(const unsigned char* data, int length, std::string* out) = 0;
    virtual std::string KeepChars(std::string text, std::string set) = 0;
    virtual std::string RemoveChars(std::string text, std::string set) = 0;
    virtual std::string HexToDecimal(std::string text) = 0;
    virtual void SplitString(std::string text, std::string delimiter, std::vector<std::string>* out) = 0;
    virtual std::string GetBetween(std::string text, std::string begin, std::string end) = 0;
    virtual void Release() = 0;
};

// AT-command channel to the modem. A use is OpenMbimChannel, ExecuteCmd, CloseMbimChannel
// (CloseMbimChannel also after a failed open). HRESULT-style results, 0 for success.
class IMbimChannel {
public:
    virtual ~IMbimChannel() {}
    virtual int OpenMbimChannel() = 0;
    virtual int ExecuteCmd(const char* data, int length, std::string* reply, IAtParser* parser,
                           const wchar_t* serviceId, ULONG commandId) = 0;
    virtual int OpenCommandSession(const wchar_t* serviceId) = 0;
    virtual int SendData(const char* data, int length, ULONG commandId) = 0;
    virtual int Recvmsg(std::string* out) = 0;
    virtual void CloseCommandSession() = 0;
    virtual int OpenDataSession(const wchar_t* serviceId) = 0;
    virtual int RecvData(std::string* out) = 0;
    virtual void CloseDataSession() = 0;
    virtual void CloseMbimChannel() = 0;
};

// Numbered serial port (CSerial).
class IDeviceMsg {
public:
    virtual ~IDeviceMsg() {}
    virtual HRESULT OpenPort(int port) = 0;
    virtual HRESULT Transact(const char* data, int length, std::string* reply) = 0;
    virtual HRESULT WritePort(const char* data, int length) = 0;
    virtual HRESULT ReadPort(std::string* reply) = 0;
    virtual int ClosePort() = 0;
    virtual void Release() = 0;
};

// A job handed to a queue or a pool; supplied by the caller. The library calls Release exactly
// once for every job it accepted: after Run, or without Run when the job is dropped at Stop.
class IThreadJob {
public:
    virtual ~IThreadJob() {}
    virtual void Run() = 0;
    virtual void Release() = 0;
};

// First-in first-out job queue served by one worker thread (CThreadQueue).
class IThreadQueue {
public:
    virtual ~IThreadQueue() {}
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // True when the queue took the job; false (not started, or stopped) leaves it with the caller.
    virtual bool PushJob(IThreadJob* job) = 0;
    virtual void Release() = 0;
};

// Pool of worker threads fed by a dispatcher thread (CThreadPools).
class IThreadPools {
public:
    virtual ~IThreadPools() {}
    virtual bool AddJob(IThreadJob* job) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual void Release() = 0;
};

} // namespace IGlobalTools

// Interface IDs, compared as 16 bytes.
inline constexpr GUID IID_IDeviceMsg =
    {0x82F20A40, 0xCC00, 0x44F5, {0xBE, 0xBB, 0xE2, 0x49, 0x45, 0x14, 0x87, 0x1A}};
inline constexpr GUID IID_ILog =
    {0xFD0294BF, 0xED5A, 0x43CE, {0xBC, 0x53, 0xB8, 0x5D, 0xA8, 0xBB, 0x05, 0x21}};
inline constexpr GUID IID_IMbimChannel =
    {0x0D7106B7, 0x0854, 0x45D7, {0xB3, 0x3A, 0x6F, 0x59, 0x47, 0xD6, 0xDD, 0xC3}};
inline constexpr GUID IID_IAtParser =
    {0xF893A925, 0x01D7, 0x4DC2, {0xBC, 0x7B, 0xE2, 0x35, 0x8E, 0x45, 0xC4, 0xD2}};
inline constexpr GUID IID_ILogEx =
    {0xBCA8E793, 0x5409, 0x4F2B, {0xB9, 0x4B, 0x5B, 0xCC, 0xB9, 0x83, 0xC4, 0xFB}};
inline constexpr GUID IID_IThreadQueue =
    {0x163BD942, 0xBF34, 0x46DA, {0xA1, 0x6D, 0xA0, 0xFE, 0xCE, 0x85, 0x0C, 0xC7}};
inline constexpr GUID IID_IThreadPools =
    {0x30411C59, 0xEE89, 0x4045, {0x9D, 0xA6, 0xBB, 0x08, 0xED, 0x19, 0x52, 0x10}};

// The MBIM device service that carries AT commands; always used with command ID 1.
inline constexpr wchar_t AT_DEVICE_SERVICE_ID[] = L"{ffffffff-abca-4b11-a4e2-f2fc87f94488}";

// The factory: 1 and *object set for one of the seven interface IDs above; 0 otherwise, with
// *object left untouched. Every object but the shared ILog is new and owned by the caller.
int GetToolObject(const GUID& iid, void** object);

// Each program's accessor of its one ILogEx, bound to the program's log file; defined by every
// program that links the library (not by the library itself).
IGlobalTools::ILogEx* GetLogInstance();
