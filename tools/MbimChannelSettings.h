// Build settings of the MBIM device-service channel.
//
// The tools library is compiled once per program: the service's build (TOOLS_BUILD_SERVICE)
// serialises channel uses with the OEM lock; the build of the maintenance programs
// (TOOLS_BUILD_MAINT) takes no lock. The time limits live in one structure so that a program (or a
// test) can change them before it opens a channel. The event sink's callbacks wait for nothing:
// there is no limit for them.
#pragma once

#include <windows.h>

struct MbimChannelSettings {
    DWORD commandSessionWaitMs;  // open and close completions of a command session
    DWORD responseWaitMs;        // set-command response
    DWORD dataSessionWaitMs;     // open and close completions of a data session
};

// The values this build starts with.
extern const MbimChannelSettings g_MbimChannelDefaults;

// The settings in force; read by every channel and sink when they wait.
extern MbimChannelSettings g_MbimChannelSettings;

// True in the service's build: channel uses take the OEM lock, and the session traffic is logged
// with the service's texts.
extern const bool g_MbimChannelServiceBuild;
