/* Modemres.dll: the driver package's version block, nothing else.
 *
 * Built without the C runtime: DllMain is the image's entry point, and the only imports are
 * kernel calls. */
#include <windows.h>

/* Stack-protection cookie of the image, with the well-known default that marks it as not yet
 * set up. */
#define DEFAULT_SECURITY_COOKIE 0xBB40E64EUL

UINT_PTR __security_cookie = DEFAULT_SECURITY_COOKIE;

static void init_security_cookie(void)
{
    FILETIME systemTime;
    LARGE_INTEGER counter;
    UINT_PTR cookie;

    if (__security_cookie != DEFAULT_SECURITY_COOKIE)
        return;

    GetSystemTimeAsFileTime(&systemTime);
    cookie = systemTime.dwLowDateTime ^ systemTime.dwHighDateTime;
    cookie ^= GetCurrentProcessId();
    cookie ^= GetCurrentThreadId();
    cookie ^= GetTickCount();
    QueryPerformanceCounter(&counter);
    cookie ^= counter.LowPart ^ (UINT_PTR)counter.HighPart;

    if (cookie == DEFAULT_SECURITY_COOKIE)
        cookie = DEFAULT_SECURITY_COOKIE + 1;
    else if ((cookie & 0xFFFF0000UL) == 0)
        cookie |= (cookie | 0x4711UL) << 16;

    __security_cookie = cookie;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        init_security_cookie();
    }
    return TRUE;
}
