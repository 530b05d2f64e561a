#include "tools/ChannelFront.h"

#include "tools/CComMbimChannel.h"
#include "tools/CachedSettings.h"
#include "tools/LogFileHelper.h"
#include "tools/MbimChannelSettings.h"

#include <new>

int GetChannelObject(const GUID& iid, void** out)
{
    if (!IsEqualGUID(iid, IID_IMbimChannel))
        return GetToolObject(iid, out);
    if (out == nullptr)
        return 0;

    if (g_MbimChannelServiceBuild) {
        // "" when the program's folder is unknown: then nothing is read (the profile functions
        // would take an empty name as a file of the Windows folder) and the default holds.
        std::string path = LogFileHelper::IniPath();
        CComMbimChannel::PrintDebugMessage(2, "NX_CONFIG_FILE file path:%s", path.c_str());
        int channelType =
            path.empty() ? 1 : CachedSettings::ReadInt(path, "CHANNEL_CONFIG", "CHANNEL_TYPE", 1);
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
