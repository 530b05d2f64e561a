// A stand-in for wtsapi32.dll, as a configuration package could leave one in the service's
// folder: when loaded, it leaves a marker file named after itself ("<its path>.loaded"). It exports
// the terminal-session functions the service uses, so that a program importing them would start.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH + 16] = {0};
        DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            lstrcatA(path, ".loaded");
            HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (marker != INVALID_HANDLE_VALUE)
                CloseHandle(marker);
        }
    }
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI WTSEnumerateSessionsA(HANDLE, DWORD, DWORD, void** sessions, DWORD* count)
{
    *sessions = nullptr;
    *count = 0;
    return FALSE;
}

extern "C" __declspec(dllexport) void WINAPI WTSFreeMemory(void*) {}
