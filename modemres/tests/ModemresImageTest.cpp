// Modemres.dll is a 32-bit image; this 64-bit test reads it as a file (it cannot be loaded
// here) and checks what a loader and a file-properties reader would see.
#include "tests/support/HostPath.h"
#include "tests/support/VersionInfo.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::string ImagePath()
{
    return HostPathToWindows(MODEMRES_DLL_PATH);
}

class ModemresImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ifstream in(ImagePath(), std::ios::binary);
        ASSERT_TRUE(in) << "cannot open " << ImagePath();
        m_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GE(m_file.size(), sizeof(IMAGE_DOS_HEADER));
        const auto* dos = At<IMAGE_DOS_HEADER>(0);
        ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
        ASSERT_LE(dos->e_lfanew + sizeof(IMAGE_NT_HEADERS32), m_file.size());
        m_nt = At<IMAGE_NT_HEADERS32>(dos->e_lfanew);
        ASSERT_EQ(m_nt->Signature, IMAGE_NT_SIGNATURE);
        m_sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
            reinterpret_cast<const BYTE*>(&m_nt->OptionalHeader) +
            m_nt->FileHeader.SizeOfOptionalHeader);
    }

    template <typename T> const T* At(size_t offset) const
    {
        if (offset + sizeof(T) > m_file.size())
            return nullptr;
        return reinterpret_cast<const T*>(m_file.data() + offset);
    }

    const IMAGE_SECTION_HEADER* SectionOf(DWORD rva) const
    {
        for (WORD i = 0; i < m_nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = m_sections[i];
            const DWORD size = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + size)
                return &s;
        }
        return nullptr;
    }

    template <typename T> const T* AtRva(DWORD rva) const
    {
        const IMAGE_SECTION_HEADER* s = SectionOf(rva);
        return s ? At<T>(s->PointerToRawData + (rva - s->VirtualAddress)) : nullptr;
    }

    std::string TextAtRva(DWORD rva) const
    {
        const char* text = AtRva<char>(rva);
        return text ? std::string(text, strnlen(text, m_file.data() + m_file.size() - text)) : "";
    }

    const IMAGE_DATA_DIRECTORY& Directory(int index) const
    {
        return m_nt->OptionalHeader.DataDirectory[index];
    }

    std::vector<char> m_file;
    const IMAGE_NT_HEADERS32* m_nt = nullptr;
    const IMAGE_SECTION_HEADER* m_sections = nullptr;
};

TEST_F(ModemresImage, IsA32BitDll)
{
    EXPECT_EQ(m_nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(m_nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_TRUE(m_nt->FileHeader.Characteristics & IMAGE_FILE_32BIT_MACHINE);
    EXPECT_EQ(m_nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
}

TEST_F(ModemresImage, EntryPointIsDllMain)
{
    const DWORD entry = m_nt->OptionalHeader.AddressOfEntryPoint;
    ASSERT_NE(entry, 0u);
    const IMAGE_SECTION_HEADER* section = SectionOf(entry);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(section->Name),
                          strnlen(reinterpret_cast<const char*>(section->Name), 8)),
              ".text");
    EXPECT_TRUE(section->Characteristics & IMAGE_SCN_MEM_EXECUTE);

    // The linker keeps the COFF symbol table: find DllMain there and compare addresses.
    const IMAGE_FILE_HEADER& header = m_nt->FileHeader;
    ASSERT_NE(header.PointerToSymbolTable, 0u) << "no symbol table to find DllMain in";
    const size_t stringTable = header.PointerToSymbolTable + header.NumberOfSymbols * 18u;
    bool found = false;
    for (DWORD i = 0; i < header.NumberOfSymbols; ++i) {
        const auto* symbol = At<IMAGE_SYMBOL>(header.PointerToSymbolTable + i * 18u);
        ASSERT_NE(symbol, nullptr);
        std::string name;
        if (symbol->N.Name.Short != 0) {
            name.assign(reinterpret_cast<const char*>(symbol->N.ShortName),
                        strnlen(reinterpret_cast<const char*>(symbol->N.ShortName), 8));
        } else {
            const char* text = At<char>(stringTable + symbol->N.Name.Long);
            ASSERT_NE(text, nullptr);
            name = text;
        }
        if (name == "_DllMain@12" && symbol->SectionNumber > 0) {
            const IMAGE_SECTION_HEADER& s = m_sections[symbol->SectionNumber - 1];
            EXPECT_EQ(s.VirtualAddress + symbol->Value, entry);
            found = true;
        }
        i += symbol->NumberOfAuxSymbols;
    }
    EXPECT_TRUE(found) << "_DllMain@12 not in the symbol table";
}

TEST_F(ModemresImage, ExportDirectoryNamesTheLibraryAndNoFunction)
{
    const IMAGE_DATA_DIRECTORY& dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u) << "no export directory";
    const auto* exports = AtRva<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    ASSERT_NE(exports, nullptr);
    EXPECT_EQ(TextAtRva(exports->Name), "Modemres.dll");
    EXPECT_EQ(exports->NumberOfFunctions, 0u);
    EXPECT_EQ(exports->NumberOfNames, 0u);
}

TEST_F(ModemresImage, ImportsOnlyFromKernel32)
{
    const IMAGE_DATA_DIRECTORY& dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    std::vector<std::string> libraries;
    std::set<std::string> functions;
    for (DWORD rva = dir.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* desc = AtRva<IMAGE_IMPORT_DESCRIPTOR>(rva);
        ASSERT_NE(desc, nullptr);
        if (desc->Name == 0)
            break;
        libraries.push_back(TextAtRva(desc->Name));
        const DWORD thunks = desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk;
        for (DWORD t = thunks;; t += sizeof(IMAGE_THUNK_DATA32)) {
            const auto* thunk = AtRva<IMAGE_THUNK_DATA32>(t);
            ASSERT_NE(thunk, nullptr);
            if (thunk->u1.AddressOfData == 0)
                break;
            ASSERT_FALSE(thunk->u1.Ordinal & IMAGE_ORDINAL_FLAG32) << "import by ordinal";
            functions.insert(TextAtRva(thunk->u1.AddressOfData + 2));
        }
    }
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(_stricmp(libraries[0].c_str(), "KERNEL32.dll"), 0) << libraries[0];
    EXPECT_EQ(functions.count("DisableThreadLibraryCalls"), 1u);
}

TEST_F(ModemresImage, VersionIsTheOnlyResource)
{
    const IMAGE_DATA_DIRECTORY& dir = Directory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto* root = AtRva<IMAGE_RESOURCE_DIRECTORY>(dir.VirtualAddress);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->NumberOfNamedEntries, 0);
    ASSERT_EQ(root->NumberOfIdEntries, 1);
    const auto* entry = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY_ENTRY*>(root + 1);
    EXPECT_EQ(entry->Id, reinterpret_cast<ULONG_PTR>(RT_VERSION));
}

TEST(ModemresVersion, VersionBlock)
{
    const VersionInfo version(ImagePath());
    ASSERT_TRUE(version.Loaded()) << "no version block, error " << GetLastError();
    const VS_FIXEDFILEINFO* fixed = version.Fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(6, 2));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(215, 32));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(6, 2));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(215, 32));
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, static_cast<DWORD>(VS_FF_PRIVATEBUILD));
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DRV));
    EXPECT_EQ(fixed->dwFileSubtype, 6u);

    EXPECT_EQ(version.Translation(), MAKELONG(0x0000, 0x04B0));
    const std::string company = version.String("CompanyName");
    EXPECT_NE(company, "<missing>");
    EXPECT_FALSE(company.empty());
    EXPECT_NE(version.String("LegalCopyright").find(company), std::string::npos);
    EXPECT_EQ(version.String("FileDescription"), "Modemres");
    EXPECT_EQ(version.String("FileVersion"), "2.6.32.215 built by: WinDDK");
    EXPECT_EQ(version.String("InternalName"), "Modemres.dll");
    EXPECT_EQ(version.String("OriginalFilename"), "Modemres.dll");
    EXPECT_EQ(version.String("ProductName"), "Modemres");
    EXPECT_EQ(version.String("ProductVersion"), "2.6.32.215");
}

} // namespace
