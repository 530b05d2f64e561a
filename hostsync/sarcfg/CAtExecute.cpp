/*
 * Sends AT commands to the modem over a channel object from the tools factory and judges the
 * replies. SendAtCommand takes a fresh channel for each command and closes it before returning.
 * SendAtCommandRetry repeats it, and the getters send one query each and cut their value out of
 * the reply. Execute instead runs a whole command list on one channel under one hold of the OEM
 * lock. The pause between tries is a single process-wide function pointer, shared by every
 * instance and replaceable through SetPauseFunction.
 */
#include "hostsync/sarcfg/CAtExecute.h"

#include <vector>

#include "hostsync/core/common/AtReplyVerdict.h"
#include "tools/OemLock.h"

namespace {

void SleepPause(DWORD milliseconds)
{
    Sleep(milliseconds);
}

// SendAtCommandRetry and Execute both pause through this. Being global, a replacement set through
// any instance applies to all of them.
CAtExecute::PauseFunction g_pause = SleepPause;

// The one owner of a channel object from the tools factory (its end is CloseMbimChannel, which
// deletes the object); empty when the factory had none.
UniqueMbimChannel NewChannel()
{
    return AcquireToolObject<UniqueMbimChannel>(IID_IMbimChannel);
}

} // namespace

CAtExecute::CAtExecute()
{
    // The log may be empty when the factory has none, which is why every log line in this file is
    // guarded.
    m_pLog = AcquireToolObject<UniqueToolObject<IGlobalTools::ILog>>(IID_ILog);
}

CAtExecute::~CAtExecute() = default;

void CAtExecute::SetPauseFunction(PauseFunction pause)
{
    g_pause = pause != nullptr ? pause : SleepPause;
}

int CAtExecute::SendAtCommand(std::string command, std::string* reply)
{
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] SendAtCommand enter: cmd=%s", command.c_str());
    std::string replyText;
    // Stays 1 only when NewChannel gave no object.
    int code = 1;

    // The channel lives only inside this block, so it is closed before the reply is copied out and
    // the done line is written.
    if (UniqueMbimChannel channel = NewChannel()) {
        if (channel->OpenMbimChannel() != 0) {
            if (m_pLog)
                m_pLog->WriteLog(0, "[normal] OpenMbimChannel Fail.");
            code = 2;
        } else {
            if (m_pLog) {
                m_pLog->WriteLog(2, "[normal] OpenMbimChannel Success");
                m_pLog->WriteLog(2, "[normal] AT= %s, len = %d", command.c_str(),
                                 static_cast<int>(command.size()));
            }
            int hr = channel->ExecuteCmd(command.data(), static_cast<int>(command.size()),
                                         &replyText, nullptr, AT_DEVICE_SERVICE_ID, 1);
            if (hr != 0) {
                if (m_pLog)
                    m_pLog->WriteLog(0, "[normal] Execute %s Error*******************.",
                                     command.c_str());
                code = 3;
            } else if (!IsOkReply(replyText)) {
                if (m_pLog)
                    m_pLog->WriteLog(2, "[errorlog] ###ExecuteCmd fail,Response Data=%s",
                                     replyText.c_str());
                code = 4;
            } else {
                if (m_pLog)
                    m_pLog->WriteLog(2, "[normal] ExecuteCmd Success,Response Data=%s",
                                     replyText.c_str());
                code = 0;
            }
        }
    } // the channel is closed (and so ends) here, after a failed open too

    if (reply != nullptr)
        *reply = replyText;
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] SendAtCommand done");
    return code;
}

int CAtExecute::SendAtCommandRetry(int retries, int intervalSeconds, std::string command,
                                   std::string* reply)
{
    // Out-of-range values are replaced by 3, not clamped to the bound, so 11 retries become 3, not
    // 10.
    if (retries < 0 || retries > 10)
        retries = 3;
    if (intervalSeconds < 0 || intervalSeconds > 10)
        intervalSeconds = 3;

    // The check i > retries comes only after the pause. With retries 3 there are five sends and
    // five pauses, so with intervalSeconds 3 a command that always fails takes about 15 seconds.
    for (int i = 0;; ++i) {
        int result = SendAtCommand(command, reply);
        if (result == 0)
            return 0;
        g_pause(static_cast<DWORD>(intervalSeconds) * 1000);
        if (i > retries)
            return result;
    }
}

int CAtExecute::Execute(IAtInterface* commands)
{
    int result = 0;
    UniqueMbimChannel channel = NewChannel();
    // Without a channel object this returns before the lock is taken.
    if (!channel) {
        if (m_pLog)
            m_pLog->WriteLog(0, "[Fail] CAtExecute::Execute GetToolObject Fail");
        return 2;
    }

    // The container's commands (every try of each) reach the modem with nothing of another user
    // of the channel between them: one hold of the OEM lock for the whole list. The channel's own
    // wait in OpenMbimChannel and release in ExecuteCmd only count this thread's ownership.
    OemLockHold hold;
    // An open failure ORs in 2 and falls through to the close, so the lock stays held until then.
    if (channel->OpenMbimChannel() != 0) {
        if (m_pLog)
            m_pLog->WriteLog(0, "[Fail] CAtExecute::Execute OpenMbimChannel Fail");
        result |= 2;
    } else {
        // A null container gives an empty list, so CheckResponse is never reached through it and
        // the result stays 0.
        const std::vector<std::string> list =
            commands != nullptr ? commands->GetAtCommands() : std::vector<std::string>();
        for (const std::string& command : list) {
            if (m_pLog)
                m_pLog->WriteLog(2, " >> Run at command : %s ", command.c_str());
            // This one exact command is sent, but its replies are never judged, not even when no
            // try got a reply.
            const bool judged = command != "AT+BODYSARON=1\r\n";
            bool answered = false;
            for (int attempt = 1; attempt <= 3; ++attempt) {
                std::string reply;
                int hr = channel->ExecuteCmd(command.data(), static_cast<int>(command.size()), &reply, nullptr,
                                             AT_DEVICE_SERVICE_ID, 1);
                if (hr == 0) {
                    answered = true;
                    if (judged) {
                        // Each executed try is judged and ORed in, so a command whose reply is
                        // never OK is judged up to three times.
                        result |= commands->CheckResponse(reply);
                        if (m_pLog)
                            m_pLog->WriteLog(2, "CheckResponse result = %d! ", result);
                    }
                    if (m_pLog)
                        m_pLog->WriteLog(2, " << Run at command is OK!\r\n ");
                    if (IsOkReply(reply))
                        break;
                    if (m_pLog)
                        m_pLog->WriteLog(2, "[Fail]Cannot get OK response. will retry...");
                } else if (m_pLog) {
                    m_pLog->WriteLog(0, "[Fail] ExecuteMsg At command Fail: %s", command.c_str());
                }
                // One second between tries, and none after the third.
                if (attempt < 3)
                    g_pause(1000);
            }
            // A command the modem never answered did not succeed either.
            if (!answered && judged)
                result |= commands->CheckResponse(std::string());
        }
    }

    // hold is declared after channel, so without this reset it would be destroyed first and
    // release the lock while the channel is still open.
    channel.reset(); // closes the channel (and so ends it) before the lock is given back
    return result;
}

// Example: the reply "X: 1,ABC\r\n\r\nOK\r\n" gives the lock flag "1", the character just before
// the first comma. It gives the carrier "ABC", the text after that comma up to "\r\n\r\nOK\r\n",
// or up to the end when that marker is missing.
int CAtExecute::GetLockCarValue(std::string* lockFlag, std::string* carrierId)
{
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] GetLockCarValue enter.");
    std::string reply;
    int code = SendAtCommand("AT+gtlockcar?\r\n", &reply);
    // A failed send leaves both outputs as they were.
    if (code == 0) {
        const size_t comma = reply.find(',');
        // No lock flag without a character before the first ",".
        if (comma == std::string::npos || comma == 0)
            return 4;
        size_t end = reply.find("\r\n\r\nOK\r\n", comma + 1);
        const int endIndex = end == std::string::npos ? -1 : static_cast<int>(end);
        if (end == std::string::npos)
            end = reply.size();
        const std::string carrier = reply.substr(comma + 1, end - comma - 1);
        if (lockFlag != nullptr)
            *lockFlag = reply.substr(comma - 1, 1);
        if (carrierId != nullptr)
            *carrierId = carrier;
        if (m_pLog)
            m_pLog->WriteLog(2, "[normal] strcarrid=%s, iIndex=%d, iIndexrn=%d.", carrier.c_str(),
                             static_cast<int>(comma), endIndex);
    }
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] GetLockCarValue return value= %d-done", code);
    return code;
}

// Example: "X: 12\r\n\r\nOK\r\n" gives "12", the text from two characters after the first colon up
// to the first "\r\n\r\nOK\r\n", which is searched from the reply's start. carrier changes only
// for code 0 with that marker at or after the value's start. The parsed-value line is logged
// whenever a colon is found.
int CAtExecute::GetFDCarValue(std::string* carrier)
{
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] GetFDCarValue enter.");
    std::string reply;
    int code = SendAtCommand("AT+gtfdcar?\r\n", &reply);
    const size_t colon = reply.find(':');
    if (colon != std::string::npos) {
        const size_t end = reply.find("\r\n\r\nOK\r\n");
        std::string text;
        if (code == 0 && end != std::string::npos && end >= colon + 2) {
            text = reply.substr(colon + 2, end - colon - 2);
            if (carrier != nullptr)
                *carrier = text;
        }
        if (m_pLog)
            m_pLog->WriteLog(2, "[normal] GetFDCarValue-strcarrid=%s iIndex=%d iIndexrn=%d", text.c_str(),
                             static_cast<int>(colon), end == std::string::npos ? -1 : static_cast<int>(end));
    }
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] GetFDCarValue return value= %d-done", code);
    return code;
}

namespace {

// The getters that hand back the whole reply of one query.
int QueryWholeReply(CAtExecute& executor, IGlobalTools::ILog* log, const char* name, const char* command,
                    std::string* reply)
{
    if (log)
        log->WriteLog(2, "[normal] %s enter.", name);
    std::string text;
    int code = executor.SendAtCommand(command, &text);
    if (reply != nullptr)
        *reply = text;
    if (log)
        log->WriteLog(2, "[normal] %s return value= %d-done", name, code);
    return code;
}

} // namespace

// This getter and the three after it hand back the whole reply even when the code is not 0.
int CAtExecute::GetBodySarValue(std::string* reply)
{
    return QueryWholeReply(*this, m_pLog.get(), "GetBodySarValue", "AT+BODYSAR?\r\n", reply);
}

int CAtExecute::GetGTTASCFGValue(std::string* reply)
{
    return QueryWholeReply(*this, m_pLog.get(), "GetGTTASCFGValue", "AT+GTTASCFG?\r\n", reply);
}

int CAtExecute::GetGTTASValue(std::string* reply)
{
    return QueryWholeReply(*this, m_pLog.get(), "GetGTTASValue", "AT+GTTAS?\r\n", reply);
}

int CAtExecute::GetBodySarOnValue(std::string* reply)
{
    return QueryWholeReply(*this, m_pLog.get(), "GetBodySarOnValue", "AT+bodysaron?\r\n", reply);
}

// Example: "X: 1\r\n\r\nOK\r\n" gives "1", the single character two places after the first colon.
// A failed send skips both the parse and the value line.
int CAtExecute::GetTaSarOnValue(std::string* value)
{
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] GetTaSarOnValue enter.");
    std::string reply;
    int code = SendAtCommand("AT+GTTASEN?\r\n", &reply);
    if (code == 0) {
        const size_t colon = reply.find(':');
        if (colon != std::string::npos) {
            if (m_pLog)
                m_pLog->WriteLog(2, "[normal] GetTaSarOnValue XXXXXXXXXXXX position=%d", static_cast<int>(colon));
            // A reply that ends before the value leaves the caller's value as it was.
            if (value != nullptr && colon + 2 < reply.size())
                *value = reply.substr(colon + 2, 1);
        }
        if (m_pLog)
            m_pLog->WriteLog(2, "[normal] GetTaSarOnValue return value=%s", value != nullptr ? value->c_str() : "");
    }
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] GetTaSarOnValue return value= %d-done", code);
    return code;
}

// Example: FindNthChar("a,b,c", ',', 2) is 3. There is no third comma, so n = 3 gives -1.
int CAtExecute::FindNthChar(std::string text, char c, int n)
{
    if (n < 1)
        return -1;
    int seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == c && ++seen == n)
            return static_cast<int>(i);
    }
    return -1;
}
