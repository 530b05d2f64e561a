// Helper process of the logger tests: one program's logger writing records into a log file that
// another process writes at the same time.
//   tools_log_writer <log file> <records> <ready semaphore> <go event>
// Binds an ILogEx to the file, releases the named semaphore once, waits (up to 60 s) for the
// named event, then writes the records "writer <process id> record <n>" at level 0. Exit code 0,
// or 2 for bad arguments or a missing object.
#include "tools/IGlobalTools.h"

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const int records = std::atoi(argv[2]);
    HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[3]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
    void* object = nullptr;
    if (records <= 0 || ready == nullptr || go == nullptr || GetToolObject(IID_ILogEx, &object) != 1)
        return 2;
    IGlobalTools::ILogEx* log = static_cast<IGlobalTools::ILogEx*>(object);
    log->SetLogFile(argv[1]);
    ReleaseSemaphore(ready, 1, nullptr);
    int code = 2;
    if (WaitForSingleObject(go, 60000) == WAIT_OBJECT_0) {
        const int process = static_cast<int>(GetCurrentProcessId());
        for (int n = 0; n < records; ++n)
            log->WriteLog(0, "writer %d record %d", process, n);
        code = 0;
    }
    log->Release();
    CloseHandle(go);
    CloseHandle(ready);
    return code;
}
