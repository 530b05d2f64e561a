// Reburn: a one-shot program without a window. The application object does the whole job; the
// exit code is 0 whatever happened (the outcome is in the registry and the debug log).
#include <windows.h>

#include "reburn/CReburnApp.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    CReburnApp app;
    app.InitInstance();
    return 0;
}
