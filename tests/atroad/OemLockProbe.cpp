// Helper process of the AT road tests: takes the OEM lock from outside the test process.
//   OemLockProbe try                      exit 0 when the lock was free (taken with a 0 ms wait
//                                         and given back), 1 when another owner holds it
//   OemLockProbe hold <ready> <release>   takes the lock (waiting as long as needed), sets the
//                                         named event <ready>, waits for the named event
//                                         <release>, gives the lock back; exit 0
// Exit code 2: bad arguments or a missing object.
#include <windows.h>

#include <cstring>
#include <initializer_list>

namespace {

const char kOemLockName[] = "Local\\OemLockMutexABcdef";

int TryLock()
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kOemLockName);
    if (mutex == nullptr)
        return 2;
    DWORD wait = WaitForSingleObject(mutex, 0);
    int code = 1;
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        ReleaseMutex(mutex);
        code = 0;
    }
    CloseHandle(mutex);
    return code;
}

int HoldLock(const char* readyName, const char* releaseName)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kOemLockName);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyName);
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, releaseName);
    int code = 2;
    if (mutex != nullptr && ready != nullptr && release != nullptr) {
        DWORD wait = WaitForSingleObject(mutex, INFINITE);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
            SetEvent(ready);
            WaitForSingleObject(release, INFINITE);
            ReleaseMutex(mutex);
            code = 0;
        }
    }
    for (HANDLE handle : {mutex, ready, release}) {
        if (handle != nullptr)
            CloseHandle(handle);
    }
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "try") == 0)
        return TryLock();
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0)
        return HoldLock(argv[2], argv[3]);
    return 2;
}
