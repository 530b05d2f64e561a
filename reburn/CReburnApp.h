// Reburn's application object: one job, no window. InitInstance runs the whole forced flash and
// always returns FALSE, so the program ends right after it.
#pragma once

#include <windows.h>

class CReburnApp {
public:
    BOOL InitInstance();
};
