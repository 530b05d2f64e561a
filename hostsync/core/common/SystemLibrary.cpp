#include "hostsync/core/common/SystemLibrary.h"

#include <string>

bool RestrictDllSearchToSystemFolder()
{
    // Looked up rather than imported: the program still starts on a system without it.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto setDirectories = kernel == nullptr ? nullptr
                                            : reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                                  GetProcAddress(kernel, "SetDefaultDllDirectories")));
    return setDirectories != nullptr && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

FARPROC GetSystemFunction(const char* library, const char* function)
{
    HMODULE module = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        // A system without the search flags: the library named by its full path in the system folder.
        char folder[MAX_PATH] = {0};
        UINT length = GetSystemDirectoryA(folder, sizeof(folder));
        if (length == 0 || length >= sizeof(folder))
            return nullptr;
        std::string path = std::string(folder, length) + "\\" + library;
        module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return module == nullptr ? nullptr : GetProcAddress(module, function);
}
