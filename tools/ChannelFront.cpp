#include "ChannelFront.h"

#include "CComMbimChannel.h"
#include "LogFileHelper.h"
#include "MbimChannelSettings.h"

#include <new>

int GetChannelObject(const GUID& iid, void** out)
{
    if (!IsEqualGUID(iid, IID_IMbimChannel))
        return GetToolObject(iid, out);
    if (out == nullptr)
        return 0;

    if (g_MbimChannelServiceBuild) {
        std::string folder = LogFileHelper::ModuleFolder();
        std::string path = folder.empty() ? std::string() : folder + "nxconfig.ini";
        CComMbimChannel::PrintDebugMessage(2, "NX_CONFIG_FILE file path:%s", path.c_str());
        int channelType = static_cast<int>(
            GetPrivateProfileIntA("CHANNEL_CONFIG", "CHANNEL_TYPE", 1, path.c_str()));
        CComMbimChannel::PrintDebugMessage(2, "[CHANNEL_CONFG]:CHANNEL_TYPE=%d", channelType);
        if (channelType != 0)
            return GetToolObject(iid, out) == 1 && *out != nullptr ? 1 : 0;
    }

    IGlobalTools::IMbimChannel* channel = new (std::nothrow) CComMbimChannel();
    if (channel == nullptr)
        return 0;
    *out = channel;
    return 1;
}
