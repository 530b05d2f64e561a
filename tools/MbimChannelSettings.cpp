/*
 * Picks at compile time whether this is the service's build, and the time limits it starts with. A
 * build that defines neither macro does not compile.
 */
#include "tools/MbimChannelSettings.h"

#if defined(TOOLS_BUILD_SERVICE) && TOOLS_BUILD_SERVICE
const bool g_MbimChannelServiceBuild = true;
const MbimChannelSettings g_MbimChannelDefaults = {5000, 5000, 5000};
#elif defined(TOOLS_BUILD_MAINT) && TOOLS_BUILD_MAINT
const bool g_MbimChannelServiceBuild = false;
const MbimChannelSettings g_MbimChannelDefaults = {5000, 5000, 5000};
#else
#error "the tools library is built for the service (TOOLS_BUILD_SERVICE) or the maintenance programs (TOOLS_BUILD_MAINT)"
#endif

MbimChannelSettings g_MbimChannelSettings = g_MbimChannelDefaults;
