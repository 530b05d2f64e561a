// Collects the texts this process hands to OutputDebugStringA while an instance is alive.
// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text's length and address; a
// vectored handler sees it first and lets it go on to the system's own handling.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#ifndef DBG_PRINTEXCEPTION_C
#define DBG_PRINTEXCEPTION_C 0x40010006L
#endif

class DebugLineCapture {
public:
    DebugLineCapture()
    {
        Lines().clear();
        m_handler = AddVectoredExceptionHandler(1, &DebugLineCapture::OnException);
    }
    ~DebugLineCapture()
    {
        if (m_handler)
            RemoveVectoredExceptionHandler(m_handler);
    }
    DebugLineCapture(const DebugLineCapture&) = delete;
    DebugLineCapture& operator=(const DebugLineCapture&) = delete;

    bool Installed() const { return m_handler != nullptr; }
    const std::vector<std::string>& Captured() const { return Lines(); }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }

    static LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
    {
        const EXCEPTION_RECORD* record = info->ExceptionRecord;
        if (record->ExceptionCode == static_cast<DWORD>(DBG_PRINTEXCEPTION_C) &&
            record->NumberParameters >= 2 && record->ExceptionInformation[1] != 0) {
            Lines().emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    PVOID m_handler = nullptr;
};
