// Hostsync.exe runs as LocalSystem, and configuration packages can write files into its folder. A
// library that the program imports is searched for in the program's folder first unless it is a
// known system library (served from the system folder by the system itself): so the program may
// import known system libraries only. Read from the import table of the built program.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/WholeFile.h"
#include "tests/support/HostPath.h"
#include "tests/support/ProcessStart.h"

namespace {

// The known system libraries of Windows (the KnownDLLs list of the session manager) and ntdll.
const char* const kKnownLibraries[] = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll",  "comdlg32.dll", "coml2.dll",    "difxapi.dll",
    "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",    "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",      "ole32.dll",    "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll",   "sechost.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",
    "user32.dll",   "wldap32.dll",  "ws2_32.dll",   "ntdll.dll",
};

std::string WindowsPath(const char* variable)
{
    const char* value = std::getenv(variable);
    return HostPathToWindows(value != nullptr ? value : "");
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The names of the libraries in the import and delay-import tables of a 64-bit program; false when
// the file is not one.
bool ImportedLibraries(const std::string& image, std::vector<std::string>* names)
{
    auto inside = [&image](size_t offset, size_t size) { return offset <= image.size() && size <= image.size() - offset; };
    if (!inside(0, sizeof(IMAGE_DOS_HEADER)))
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || !inside(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS64)))
        return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return false;
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    size_t sectionOffset = reinterpret_cast<const char*>(sections) - image.data();
    if (!inside(sectionOffset, nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER)))
        return false;
    auto fileOffset = [&](DWORD rva, size_t* offset) {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData)) {
                *offset = rva - s.VirtualAddress + s.PointerToRawData;
                return inside(*offset, 1);
            }
        }
        return false;
    };
    auto nameAt = [&](DWORD rva, std::string* name) {
        size_t offset = 0;
        if (!fileOffset(rva, &offset))
            return false;
        size_t end = image.find('\0', offset);
        if (end == std::string::npos)
            return false;
        *name = image.substr(offset, end - offset);
        return true;
    };

    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    size_t offset = 0;
    if (imports.VirtualAddress != 0) {
        if (!fileOffset(imports.VirtualAddress, &offset))
            return false;
        for (;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            if (!inside(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR)))
                return false;
            const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.data() + offset);
            if (entry->Name == 0)
                break;
            std::string name;
            if (!nameAt(entry->Name, &name))
                return false;
            names->push_back(name);
        }
    }
    const IMAGE_DATA_DIRECTORY& delayed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (delayed.VirtualAddress != 0) {
        if (!fileOffset(delayed.VirtualAddress, &offset))
            return false;
        for (;; offset += sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)) {
            if (!inside(offset, sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)))
                return false;
            const auto* entry = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(image.data() + offset);
            if (entry->DllNameRVA == 0)
                break;
            std::string name;
            if (!nameAt(entry->DllNameRVA, &name))
                return false;
            names->push_back(name);
        }
    }
    return true;
}

TEST(ServiceImports, HostsyncImportsKnownSystemLibrariesOnly)
{
    std::string program = WindowsPath("HS_HOSTSYNC_EXE");
    std::string image = hstest::ReadWholeFile(program);
    ASSERT_FALSE(image.empty()) << program;
    std::vector<std::string> names;
    ASSERT_TRUE(ImportedLibraries(image, &names)) << program;
    // The program imports at least kernel32: the table was read.
    EXPECT_NE(std::find(names.begin(), names.end(), "KERNEL32.dll"), names.end());
    for (const std::string& name : names) {
        bool known = std::any_of(std::begin(kKnownLibraries), std::end(kKnownLibraries),
                                 [&name](const char* known) { return Lower(name) == known; });
        EXPECT_TRUE(known) << name << " is imported but is no known system library";
    }
}

// A copy of wtsapi32.dll planted beside Hostsync.exe is not loaded when the program starts. The
// loader is told to prefer a library in the program's folder over Wine's own, as Windows does for a
// library that is not a known system one. Started outside the service manager, the program ends
// by itself once the dispatcher call fails.
TEST(ServiceImports, PlantedLibraryBesideTheProgramIsNotLoaded)
{
    char temp[MAX_PATH] = {0};
    GetTempPathA(sizeof(temp), temp);
    std::string folder = std::string(temp) + "hs_planted\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string marker = folder + "wtsapi32.dll.loaded";
    DeleteFileA(marker.c_str());
    ASSERT_TRUE(CopyFileA(WindowsPath("HS_HOSTSYNC_EXE").c_str(), (folder + "Hostsync.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(WindowsPath("HS_PLANTED_DLL").c_str(), (folder + "wtsapi32.dll").c_str(), FALSE));

    // Wine's setting for Hostsync.exe alone, taken away again when the test ends.
    const char* const appKey = "Software\\Wine\\AppDefaults\\Hostsync.exe\\DllOverrides";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, appKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    static const char kNativeFirst[] = "native,builtin";
    RegSetValueExA(key, "wtsapi32", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNativeFirst), sizeof(kNativeFirst));
    RegCloseKey(key);
    struct KeyRemover {
        ~KeyRemover()
        {
            RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\Hostsync.exe\\DllOverrides");
            RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\Hostsync.exe");
        }
    } removeKey;
    std::string commandLine = "\"" + folder + "Hostsync.exe\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(hstest::StartProcess(nullptr, commandLine, FALSE, 0, nullptr, folder.c_str(),
                               &startup, &process));
    CloseHandle(process.hThread);
    // Bounded: the program ends about 10 s after its start under Wine.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
    CloseHandle(process.hProcess);

    EXPECT_EQ(GetFileAttributesA(marker.c_str()), INVALID_FILE_ATTRIBUTES) << "the planted wtsapi32.dll was loaded";
    DeleteFileA(marker.c_str());
    DeleteFileA((folder + "wtsapi32.dll").c_str());
    DeleteFileA((folder + "Hostsync.exe").c_str());
    RemoveDirectoryA(folder.c_str());
}

} // namespace
