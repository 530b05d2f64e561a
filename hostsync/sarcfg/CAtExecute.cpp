#include "CAtExecute.h"

namespace {

void SleepPause(DWORD milliseconds)
{
    Sleep(milliseconds);
}

CAtExecute::PauseFunction g_pause = SleepPause;

} // namespace

CAtExecute::CAtExecute()
{
    void* object = nullptr;
    if (GetToolObject(IID_ILog, &object) == 1)
        m_pLog = static_cast<IGlobalTools::ILog*>(object);
}

CAtExecute::~CAtExecute()
{
    if (m_pLog != nullptr)
        m_pLog->Release();
}

void CAtExecute::SetPauseFunction(PauseFunction pause)
{
    g_pause = pause != nullptr ? pause : SleepPause;
}

int CAtExecute::SendAtCommand(std::string command, std::string* reply)
{
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] SendAtCommand enter: cmd=%s", command.c_str());
    std::string replyText;
    int code = 1;

    void* object = nullptr;
    if (GetToolObject(IID_IMbimChannel, &object) == 1) {
        IGlobalTools::IMbimChannel* channel = static_cast<IGlobalTools::IMbimChannel*>(object);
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
            } else if (replyText.empty() || replyText.find("OK") == std::string::npos) {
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
        channel->CloseMbimChannel(); // deletes the channel object
    }

    if (reply != nullptr)
        *reply = replyText;
    if (m_pLog)
        m_pLog->WriteLog(2, "[normal] SendAtCommand done");
    return code;
}

int CAtExecute::SendAtCommandRetry(int retries, int intervalSeconds, std::string command,
                                   std::string* reply)
{
    if (retries < 0 || retries > 10)
        retries = 3;
    if (intervalSeconds < 0 || intervalSeconds > 10)
        intervalSeconds = 3;

    for (int i = 0;; ++i) {
        int result = SendAtCommand(command, reply);
        if (result == 0)
            return 0;
        g_pause(static_cast<DWORD>(intervalSeconds) * 1000);
        if (i > retries)
            return result;
    }
}
