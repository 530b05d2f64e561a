// The shared file-name rule: which names are plain files directly in a folder and which name
// devices that Windows opens in every folder.
#include <gtest/gtest.h>

#include <string>

#include "hostsync/core/common/FileNameRules.h"

namespace {

// A readable form of a name for failure messages: bytes outside printable ASCII as \xNN.
std::string Shown(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown = "\"";
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) {
            shown += "\\x";
            shown += kHex[u >> 4];
            shown += kHex[u & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

} // namespace

TEST(FileNameRules, DeviceNamesInAnyCaseWithOrWithoutAnExtension)
{
    const std::string devices[] = {
        "CON", "con", "Con", "PRN", "prn", "AUX", "aux", "NUL", "nul", "nUl",
        "COM0", "COM1", "com1", "Com5", "COM9", "LPT0", "lpt1", "LPT9",
        "COM\xB9", "com\xB2", "COM\xB3", "LPT\xB9", "lpt\xB2", "LPT\xB3",
        "CONIN$", "conin$", "CONOUT$", "conout$", "CLOCK$", "clock$",
        "NUL.txt", "nul.tar.gz", "con.", "aux.ini", "COM1.log", "conin$.xml", "lpt\xB3.x",
        "nul ", "NUL  ", "nul .ini", "com1 .txt", "CLOCK$ .dat",
    };
    for (const std::string& name : devices)
        EXPECT_TRUE(FileNameRules::IsReservedDeviceName(name)) << Shown(name);

    const std::string files[] = {
        "", ".", ".nul", "x.nul", "x.con.txt", "nulx", "nul_file", "con1", "console", "conin", "conout",
        "clock", "prn2", "auxiliary", "COM", "LPT", "COM10", "lpt99", "COMA", "com\xB4", "lpt\xB1",
        "com1x", "package_info.xml", "good.fls",
    };
    for (const std::string& name : files)
        EXPECT_FALSE(FileNameRules::IsReservedDeviceName(name)) << Shown(name);
}

TEST(FileNameRules, PlainFileNames)
{
    const std::string refused[] = {
        // empty, dots and climbs
        "", ".", "..", "..x", "x..", "a..b", "..\\x", "../x",
        // folder parts and drives
        "a\\b", "a/b", "\\a", "/a", "c:x", "C:\\x", "x:", "x:stream", "\\\\server\\share\\x",
        // control characters and the characters a file name cannot hold
        std::string("a\0b", 3), "a\x01", "\x1F" "a", "a\tb", "a\rb", "a\nb",
        "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "\"a\"",
        // a trailing dot or blank
        "a.", "a ", "a.txt.", "a.txt ", " ",
        // devices
        "con", "PRN", "aux", "nul", "NUL.txt", "nul.txt", "nul ", "Nul .ini", "com0", "COM1", "com1",
        "lpt9", "COM\xB9", "lpt\xB2", "com\xB3.txt", "conin$", "CONOUT$", "clock$", "COM1.log",
    };
    for (const std::string& name : refused)
        EXPECT_FALSE(FileNameRules::IsPlainFileName(name)) << Shown(name);

    const std::string accepted[] = {
        "a", "a.txt", "package_info.xml", "fw101.fls", "a&b.fls", "name with blanks.bin", ".hidden",
        "a.b.c", "x.nul", "console.ini", "com10", "nul_file.xml", "\xE9t\xE9.ini", "a~1.txt", "a$b",
        std::string(300, 'n'),
    };
    for (const std::string& name : accepted)
        EXPECT_TRUE(FileNameRules::IsPlainFileName(name)) << Shown(name);

    // One path component, as archive items' names are checked part by part: the same rule, but
    // ".." inside a name (not a whole part) is allowed.
    for (const std::string& name : refused) {
        if (name.find("..") == std::string::npos) {
            EXPECT_FALSE(FileNameRules::IsPlainComponent(name)) << Shown(name);
        }
    }
    for (const std::string& name : accepted)
        EXPECT_TRUE(FileNameRules::IsPlainComponent(name)) << Shown(name);
    for (const char* name : {"..x", "a..b", "..a.txt"})
        EXPECT_TRUE(FileNameRules::IsPlainComponent(name)) << Shown(name);
    for (const char* name : {"..", "x..", "."})
        EXPECT_FALSE(FileNameRules::IsPlainComponent(name)) << Shown(name);
}

TEST(FileNameRules, ProgramFileNames)
{
    const std::string program[] = {
        "a.exe", "A.EXE", "x.dll", "bin/tool.Exe", "d.sys", "c.ocx", "p.cpl", "s.scr", "cmd.COM",
        "Hostsync.exe.manifest", "app.MANIFEST", "sub\\x.Manifest",
        "Hostsync.exe.local", "Hostsync.exe.local/table.ini", "Hostsync.exe.LOCAL\\a\\b.txt", "x/lib.Local/y.ini",
        "x/y.local", ".local",
    };
    for (const std::string& name : program)
        EXPECT_TRUE(FileNameRules::IsProgramFileName(name)) << Shown(name);

    const std::string other[] = {
        "", "a.ini", "exe", "a.exe.ini", "manifest.txt", "x.manifests", "local", "a.localx/b.ini",
        "sub.dll/", "localhost/a.ini", "a.loca", "SrvConfig.ini",
    };
    for (const std::string& name : other)
        EXPECT_FALSE(FileNameRules::IsProgramFileName(name)) << Shown(name);
}
