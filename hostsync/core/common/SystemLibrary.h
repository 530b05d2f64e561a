// Functions of system libraries that the service binds at run time from the system folder, never
// from its own folder (which receives files from configuration packages) or the search path.
#pragma once

#include <windows.h>

// Makes the system folder the only folder that later library loads of the process search.
// False when the system does not offer the setting.
bool RestrictDllSearchToSystemFolder();

// The address of `function` in the system folder's `library`, which stays loaded; null when either
// is missing.
FARPROC GetSystemFunction(const char* library, const char* function);

// As GetSystemFunction, typed as the function's own pointer type.
template <typename Function>
Function GetSystemFunctionAs(const char* library, const char* function)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetSystemFunction(library, function)));
}
