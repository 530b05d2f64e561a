// Test environment of the AT road tests: nxconfig.ini with LOG_LV 2 beside the program and a state
// folder of the simulator of its own.
#include <gtest/gtest.h>

#include "tests/atroad/AtRoadSupport.h"

#ifndef ATROAD_PROGRAM_NAME
#define ATROAD_PROGRAM_NAME "atroad"
#endif

namespace {

class AtRoadEnvironment : public ::testing::Environment {
public:
    void SetUp() override { atroad::PrepareProgram(ATROAD_PROGRAM_NAME); }
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new AtRoadEnvironment);

} // namespace
