// The flash hand-over's pauses cut short for tests: the simulated flash service answers at once,
// so the program's waits for the real service would only make the tests slow.
#pragma once

#include "reburn/CDownloadFirmware.h"

namespace reburntest {

inline void UseShortFlashPauses()
{
    CDownloadFirmware::TimingSettings& timing = CDownloadFirmware::Timing();
    timing.readyDelayMs = 20;
    timing.startPollPauseMs = 50;
    timing.resultPollPauseMs = 20;
    timing.afterEventMs = 0;
    timing.finalPauseMs = 0;
}

} // namespace reburntest
