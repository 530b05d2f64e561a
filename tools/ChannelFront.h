// The channel front: the factory that programs use for an AT-command channel. For
// IID_IMbimChannel it decides between the MBIM channel and the serial channel; every other
// interface ID goes to GetToolObject.
#pragma once

#include "tools/IGlobalTools.h"

// 1 when *out holds an object, else 0. The service reads CHANNEL_TYPE of section CHANNEL_CONFIG
// in "nxconfig.ini" beside the program (0: serial channel; anything else or absent: MBIM channel);
// the maintenance programs always make the serial channel. CHANNEL_TYPE is read again only when
// the file has changed since the last read (tools/CachedSettings.h).
int GetChannelObject(const GUID& iid, void** out);
