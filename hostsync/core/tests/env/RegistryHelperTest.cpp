// CRegistryHelper's value readers on the prefix's real registry, the device index through the
// device-list hook, the shutdown privilege on this process's token, and the restart request
// through the shutdown hook (nothing is restarted). The service log beside this program (in a
// folder of its own) shows what the readers report.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hostsync/core/env/CRegistryHelper.h"
#include "tests/support/LongModulePath.h"
#include "hostsync/core/tests/TestFiles.h"

namespace {

// The key GetBaseBoardProduct reads; each call's enter line names this same path.
const char kBoardKey[] = "SYSTEM\\HardwareConfig\\Current";
const char kBiosKey[] = "HARDWARE\\DESCRIPTION\\System\\BIOS";
// Every open, create and delete below passes this 32-bit view flag, so writes, saves, restores and
// deletes all address the same view of a key.
const REGSAM kView = KEY_WOW64_32KEY;

// Opens the key, or creates it if absent, with full access in the chosen view. It returns nullptr
// on any failure, so SetRaw asserts on the result and the SavedKey destructor gives up on it.
HKEY CreateKey(const char* subKey)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// Writes exactly `count` bytes of `data` as the value: no terminator is added unless it is in there.
// The byte after the counted ones is never zero, so the registry cannot take it for a forgotten
// terminator.
void SetRaw(const char* subKey, const char* name, DWORD type, const std::string& data, DWORD count)
{
    HKEY key = CreateKey(subKey);
    ASSERT_NE(nullptr, key);
    std::string bytes = data + "#";
    // Only `count` bytes are stored. For the case "unterminated text", data "XYZ" becomes "XYZ#"
    // and count is 3, so the value holds X, Y, Z with no zero. An ASSERT here ends only this
    // helper, not the calling test.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), count));
    RegCloseKey(key);
}

void SetText(const char* subKey, const char* name, const std::string& text)
{
    // The copy carries the text's terminator and one more byte is counted: "x" is written as the
    // two bytes 'x' and zero.
    SetRaw(subKey, name, REG_SZ, std::string(text.c_str(), text.size() + 1), static_cast<DWORD>(text.size() + 1));
}

void DeleteValue(const char* subKey, const char* name)
{
    // Does nothing when the key cannot be opened or the value is absent. The BIOS cases use it to
    // start each case with the value gone.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_SET_VALUE | kView, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
}

// A key of HKLM as it stood (whether it existed, and every value with its type and bytes), put back
// when the object goes: the service reads these keys, and the tests rewrite them.
class SavedKey {
public:
    // If the key cannot be opened, m_existed stays false and nothing is saved, so the destructor
    // will delete the key.
    explicit SavedKey(const char* subKey) : m_subKey(subKey)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | kView, &key) != ERROR_SUCCESS)
            return;
        m_existed = true;
        for (DWORD index = 0;; ++index) {
            // 16384 bytes covers the registry's longest value name (16383 characters) plus its
            // terminator.
            char name[16384];
            // RegEnumValueA overwrites nameLength with the name's length, so it is reset to the
            // buffer size on every pass.
            DWORD nameLength = sizeof(name);
            DWORD type = 0, size = 0;
            // With a null data pointer this call reports only the type and byte size. Any failure,
            // including running out of values, ends the loop.
            if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
                break;
            // One spare byte keeps the buffer's pointer valid for a zero-length value. The vector
            // is then cut to the byte count actually returned.
            std::vector<BYTE> data(size + 1);
            DWORD got = size;
            // A value whose read fails is not saved, so the destructor deletes it and does not
            // bring it back.
            if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &got) == ERROR_SUCCESS) {
                data.resize(got);
                m_values.push_back(Value{name, type, data});
            }
        }
        RegCloseKey(key);
    }

    // Restores in three steps: delete every value now present, delete the key if it did not exist
    // before, otherwise recreate the key and write the saved values back.
    ~SavedKey()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_subKey.c_str(), 0, KEY_READ | KEY_SET_VALUE | kView, &key) ==
            ERROR_SUCCESS) {
            // Values the tests left behind go; the saved ones come back as they were.
            std::vector<std::string> now;
            // Names are gathered first and deleted afterwards, because deleting during enumeration
            // by index would shift later values down and skip some of them.
            for (DWORD index = 0;; ++index) {
                char name[16384];
                DWORD nameLength = sizeof(name);
                if (RegEnumValueA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
                now.push_back(name);
            }
            for (const std::string& name : now)
                RegDeleteValueA(key, name.c_str());
            RegCloseKey(key);
        }
        // The key did not exist before, so the key the tests made is removed rather than left
        // empty.
        if (!m_existed) {
            RegDeleteKeyExA(HKEY_LOCAL_MACHINE, m_subKey.c_str(), kView, 0);
            return;
        }
        // Recreates the key when a test deleted it, as each GetBaseBoardProduct case does.
        key = CreateKey(m_subKey.c_str());
        if (key == nullptr)
            return;
        // Each value gets back its saved type and exactly its saved bytes, so an unterminated
        // string returns unterminated.
        for (const Value& value : m_values)
            RegSetValueExA(key, value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        RegCloseKey(key);
    }

    // Copying is forbidden because two copies would each restore the key in their destructors.
    SavedKey(const SavedKey&) = delete;
    SavedKey& operator=(const SavedKey&) = delete;

private:
    struct Value {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::string m_subKey;
    bool m_existed = false;
    std::vector<Value> m_values;
};

class ValueReaderTest : public ::testing::Test {
protected:
    // Each test first turns on the service log so the readers' lines can be counted.
    void SetUp() override { ASSERT_TRUE(testfiles::EnableServiceLog()); }

    static std::string LogPath() { return testfiles::ProgramFolder() + "Hostsync.log"; }
};

typedef std::vector<std::pair<std::string, size_t>> LogLines;   // line, how often one call writes it

// Counts each expected line in the log text; a count of 0 asserts that the line is absent. On a
// mismatch the whole log is printed.
void ExpectLines(const std::string& log, const LogLines& lines)
{
    for (const auto& line : lines)
        EXPECT_EQ(line.second, testfiles::CountOf(log, line.first)) << line.first << " in\n" << log;
}

} // namespace

TEST_F(ValueReaderTest, GetBaseBoardProductReadsTextValuesThatFit)
{
    // Puts the real board key back when the test ends, whatever the cases wrote.
    SavedKey saved(kBoardKey);
    // These lengths pin the boundary. 124 characters are read whether or not a terminator is
    // stored, while 125 fail with status 234 both ways.
    const std::string text124(124, 'P'), text125(125, 'Q');
    const std::string kOpenFail = "[Error][GetBaseBoardProduct] open key Fail. Code ";
    const std::string kReadFail = "[Error][GetBaseBoardProduct] RegQueryValueEx Fail. Code ";
    const std::string kWrongType = "[Error][GetBaseBoardProduct] RegQueryValueEx get wrong type reg-value.";
    const std::string kRead = "[Info][GetBaseBoardProduct]The reg(REG_SZ) BaseBoardProduct ,value is [";
    // Logged on every failing path, including the wrong-type one.
    const std::string kFailed = "[Info]GetBaseBoardProduct(1) done.";
    struct Case {
        const char* name;
        enum { kMissingKey, kMissingValue, kWrite } setup;
        DWORD type;
        std::string data;   // bytes written, exactly
        int result;
        // Starting out as "previous" shows whether the call touched it. A wrong type leaves it
        // alone, while a missing key, a missing value or text that does not fit leaves it empty.
        std::string out;   // out after the call; "previous" is what the caller had
        LogLines log;      // the registry's own status codes: 2 not found, 234 more data
    };
    // The four bytes of the little-endian DWORD 5.
    const std::string dword("\x05\x00\x00\x00", 4);
    const std::vector<Case> cases = {
        {"missing key", Case::kMissingKey, 0, "", 1, "", {{kOpenFail + "2\n", 1}, {kReadFail, 0}, {kFailed, 1}}},
        {"missing value", Case::kMissingValue, 0, "", 1, "", {{kOpenFail, 0}, {kReadFail + "2\n", 1}, {kFailed, 1}}},
        {"wrong type leaves out alone", Case::kWrite, REG_DWORD, dword, 1, "previous",
         {{kReadFail, 0}, {kWrongType, 1}, {kFailed, 1}}},
        {"text", Case::kWrite, REG_SZ, std::string("AB12-XY\0", 8), 0, "AB12-XY",
         {{kRead + "AB12-XY].", 1}, {"[Info]GetBaseBoardProduct(0) done.", 1}}},
        {"empty text", Case::kWrite, REG_SZ, std::string("\0", 1), 0, "", {{kRead + "].", 1}}},
        {"124 characters", Case::kWrite, REG_SZ, text124 + std::string(1, '\0'), 0, text124,
         {{kRead + text124 + "].", 1}}},
        {"125 characters do not fit", Case::kWrite, REG_SZ, text125 + std::string(1, '\0'), 1, "",
         {{kReadFail + "234\n", 1}, {kFailed, 1}}},
        {"unterminated text", Case::kWrite, REG_SZ, "XYZ", 0, "XYZ", {{kRead + "XYZ].", 1}}},
        {"unterminated 124 characters", Case::kWrite, REG_SZ, text124, 0, text124, {{kRead + text124 + "].", 1}}},
        {"unterminated 125 characters do not fit", Case::kWrite, REG_SZ, text125, 1, "",
         {{kReadFail + "234\n", 1}, {kRead, 0}, {kFailed, 1}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the whole key first means nothing from the previous case survives.
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kBoardKey, kView, 0);
        if (c.setup == Case::kMissingValue) {
            // The key exists but holds only another value, so opening succeeds and the query fails
            // with 2.
            SetText(kBoardKey, "OtherValue", "x");
        } else if (c.setup == Case::kWrite) {
            SetRaw(kBoardKey, "BaseBoardProduct", c.type, c.data, static_cast<DWORD>(c.data.size()));
        }
        // Created just before the call, so the counted lines are the ones this call writes.
        testfiles::FileTail log(LogPath());
        std::string out = "previous";
        EXPECT_EQ(c.result, CRegistryHelper().GetBaseBoardProduct("BaseBoardProduct", out));
        EXPECT_EQ(c.out, out);
        std::string text = log.Text();
        ExpectLines(text, c.log);
        // The enter line appears once per call and carries the value name and the key path.
        ExpectLines(text, {{"[Info] GetBaseBoardProduct(BaseBoardProduct) enter, path=SYSTEM\\HardwareConfig\\Current\n",
                            1}});
    }
}

// Wine fills the BIOS key from the host: the test sets the value it reads, then puts the key back.
TEST_F(ValueReaderTest, GetSarTableIdReadsTheBiosKey)
{
    // Puts the BIOS key back, with its types and bytes, when the test ends.
    SavedKey saved(kBiosKey);
    // The enter line is tagged GetSarTableId with the full HKEY_LOCAL_MACHINE path, while the case
    // lines below are tagged GetFWUpdateOptionValue; the counts match these exact texts.
    const std::string kEnter =
        "[Info] GetSarTableId(BaseBoardProduct) enter, path=HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS\n";
    struct Case {
        const char* name;
        bool present;
        DWORD type;
        std::string data;
        int result;
        std::string out;
        LogLines log;
    };
    const std::vector<Case> cases = {
        {"text", true, REG_SZ, std::string("SAR-7\0", 6), 0, "SAR-7",
         {{"[Info][GetFWUpdateOptionValue]The reg(REG_SZ) BaseBoardProduct ,value is [SAR-7].", 1},
          {"[Info]GetFWUpdateOptionValue(0) done.", 1}}},
        {"missing value", false, 0, "", 1, "",
         {{"[Error][GetFWUpdateOptionValue] RegQueryValueEx Fail. Code 2\n", 1},
          {"[Info]GetFWUpdateOptionValue(1) done.", 1}}},
        {"wrong type leaves out alone", true, REG_DWORD, std::string("\x07\x00\x00\x00", 4), 1, "previous",
         {{"[Error][GetFWUpdateOptionValue] RegQueryValueEx get wrong type reg-value.", 1}}},
        {"125 characters do not fit", true, REG_SZ, std::string(125, 'S'), 1, "",
         {{"[Error][GetFWUpdateOptionValue] RegQueryValueEx Fail. Code 234\n", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this one value is removed, never the key, so the key's other values stay in place.
        DeleteValue(kBiosKey, "BaseBoardProduct");
        if (c.present) {
            SetRaw(kBiosKey, "BaseBoardProduct", c.type, c.data, static_cast<DWORD>(c.data.size()));
        }
        testfiles::FileTail log(LogPath());
        std::string out = "previous";
        EXPECT_EQ(c.result, CRegistryHelper().GetSarTableId("BaseBoardProduct", out));
        EXPECT_EQ(c.out, out);
        std::string text = log.Text();
        ExpectLines(text, c.log);
        ExpectLines(text, {{kEnter, 1}});
    }
}

// The key is put back whole: values the tests added go, the saved ones return with their types.
TEST(SavedKeyRestore, PutsTheBoardKeyBackAsItStood)
{
    // Saves the real key, then builds a known one: a text value and a DWORD.
    SavedKey outer(kBoardKey);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kBoardKey, kView, 0);
    SetText(kBoardKey, "BaseBoardProduct", "ORIGINAL");
    // The bytes 01 02 03 04 come back through a little-endian DWORD as 0x04030201.
    SetRaw(kBoardKey, "Number", REG_DWORD, std::string("\x01\x02\x03\x04", 4), 4);
    {
        // The inner save captures ORIGINAL and Number. The key is then replaced by one holding
        // only "Added", and the inner object must undo that when its scope closes.
        SavedKey inner(kBoardKey);
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kBoardKey, kView, 0);
        SetText(kBoardKey, "Added", "x");
    }
    std::string out;
    // Reads through CRegistryHelper itself, showing that the restored text is what the reader
    // sees.
    EXPECT_EQ(0, CRegistryHelper().GetBaseBoardProduct("BaseBoardProduct", out));
    EXPECT_EQ("ORIGINAL", out);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBoardKey, 0, KEY_READ | kView, &key));
    DWORD number = 0, size = sizeof(number), type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(0x04030201u, number);
    // The value added inside the inner scope is gone.
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND), RegQueryValueExA(key, "Added", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

namespace {

// Stands in for the device list through the hook. Open restarts the walk, and Next returns 1 with
// an ID, 0 at the end, or -1 with an error.
class FakeDeviceList : public RegistryHelperHooks::IDeviceIdList {
public:
    std::vector<std::string> ids;
    bool openFails = false;
    int failAt = -1;   // index whose ID cannot be read
    int closes = 0;
    size_t next = 0;

    bool Open(DWORD* error) override
    {
        next = 0;
        // With openFails set, Open reports ERROR_INVALID_DATA and returns false.
        if (openFails)
            *error = ERROR_INVALID_DATA;
        return !openFails;
    }
    int Next(std::string* id, DWORD* error) override
    {
        // The failure check comes before the end check, so failAt may equal the list's length. For
        // the case "ID read fails after a match", one ID is returned and then the second call
        // fails instead of returning 0.
        if (static_cast<int>(next) == failAt) {
            *error = ERROR_INSUFFICIENT_BUFFER;
            return -1;
        }
        if (next >= ids.size())
            return 0;
        *id = ids[next++];
        return 1;
    }
    void Close() override { ++closes; }
};

} // namespace

TEST(CRegistryHelperDevices, Present7560DevIndexMatchesUpperCasedIds)
{
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        bool openFails;
        int failAt;
        int result;
    };
    // The expected values show the mapping: SUBSYS ending 0A65 gives 4215, 0A64 gives 4214, 0A61
    // gives 4211, any other 7560 ID gives 7560, and no match gives 0. Lower-case IDs match too, an
    // ID matches anywhere inside a longer string, and the first match decides, so a later 0A65
    // device does not turn 7560 into 4215. A read failure before any match gives 0, after a match
    // the found value stays.
    const std::vector<Case> cases = {
        {"no devices", {}, false, -1, 0},
        {"subsystem 0A65", {"PCI\\VEN_8086&DEV_7560&SUBSYS_3B7D0A65&REV_01\\4&1A2B&0&00E8"}, false, -1, 4215},
        {"subsystem 0A64 in lower case", {"pci\\ven_8086&dev_7560&subsys_3b7d0a64&rev_01\\4&1a2b"}, false, -1, 4214},
        {"subsystem 0A61", {"PCI\\VEN_8086&DEV_7560&SUBSYS_3B7D0A61"}, false, -1, 4211},
        {"other subsystem", {"PCI\\VEN_8086&DEV_7560&SUBSYS_00001234&REV_01"}, false, -1, 7560},
        {"contained anywhere", {"XPCI\\VEN_8086&DEV_7560Y"}, false, -1, 7560},
        {"other device", {"PCI\\VEN_8086&DEV_7561&SUBSYS_3B7D0A65", "USB\\VID_8087&PID_0001"}, false, -1, 0},
        {"first matching device wins",
         {"ROOT\\SYSTEM\\0000", "PCI\\VEN_8086&DEV_7560&SUBSYS_00000000", "PCI\\VEN_8086&DEV_7560&SUBSYS_3B7D0A65"},
         false, -1, 7560},
        {"listing fails", {"PCI\\VEN_8086&DEV_7560"}, true, -1, 0},
        {"ID read fails before a match", {"ROOT\\A", "PCI\\VEN_8086&DEV_7560"}, false, 1, 0},
        {"ID read fails after a match", {"PCI\\VEN_8086&DEV_7560"}, false, 1, 7560},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceList list;
        list.ids = c.ids;
        list.openFails = c.openFails;
        list.failAt = c.failAt;
        // The fake is installed only around the call, and the previous hook is restored before the
        // checks.
        RegistryHelperHooks::IDeviceIdList* previous = RegistryHelperHooks::SetDeviceIdList(&list);
        int result = CRegistryHelper().Present7560DevIndex();
        RegistryHelperHooks::SetDeviceIdList(previous);
        EXPECT_EQ(c.result, result);
        // Close runs exactly once in every case, even when Open fails.
        EXPECT_EQ(1, list.closes);
    }
}

TEST(CRegistryHelperDevices, Present7560DevIndexRunsOnTheSystemDeviceList)
{
    // With no fake installed the result depends on the machine, so only the set of values the
    // function can give is checked.
    RegistryHelperHooks::SetDeviceIdList(nullptr);
    int result = CRegistryHelper().Present7560DevIndex();
    EXPECT_TRUE(result == 0 || result == 4215 || result == 4214 || result == 4211 || result == 7560) << result;
}

namespace {

struct ShutdownCall {
    int calls = 0;
    bool machineIsLocal = false;
    std::string message;
    DWORD timeout = 0;
    BOOL force = FALSE;
    BOOL reboot = FALSE;
    // What the hook returns to RebootSystem.
    BOOL answer = TRUE;
} g_shutdownCall;

BOOL RecordShutdown(LPSTR machine, LPSTR message, DWORD timeout, BOOL force, BOOL reboot)
{
    ++g_shutdownCall.calls;
    // A null machine name means this machine.
    g_shutdownCall.machineIsLocal = machine == nullptr;
    g_shutdownCall.message = message != nullptr ? message : "<null>";
    g_shutdownCall.timeout = timeout;
    g_shutdownCall.force = force;
    g_shutdownCall.reboot = reboot;
    return g_shutdownCall.answer;
}

} // namespace

TEST(RebootSystem, AsksForARestartOfThisMachineIn30Seconds)
{
    RegistryHelperHooks::ShutdownFn previous = RegistryHelperHooks::SetShutdown(RecordShutdown);
    g_shutdownCall = ShutdownCall();
    // An answer of 7 rather than TRUE shows that RebootSystem passes the hook's return through
    // unchanged.
    g_shutdownCall.answer = 7;
    EXPECT_EQ(7, RebootSystem("Modem configuration changed", TRUE));
    g_shutdownCall.answer = FALSE;
    EXPECT_EQ(0, RebootSystem("second", FALSE));
    RegistryHelperHooks::SetShutdown(previous);

    // The recorded fields hold the second call only: a 30-second timeout, reboot set and force
    // clear.
    EXPECT_EQ(2, g_shutdownCall.calls);
    EXPECT_TRUE(g_shutdownCall.machineIsLocal);
    EXPECT_EQ("second", g_shutdownCall.message);
    EXPECT_EQ(30u, g_shutdownCall.timeout);
    EXPECT_FALSE(g_shutdownCall.force);
    EXPECT_TRUE(g_shutdownCall.reboot);
}

namespace {

enum class Privilege { Missing, Disabled, Enabled };

// How this process's token holds the shutdown privilege.
Privilege ShutdownPrivilege()
{
    LUID shutdown;
    if (!LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &shutdown))
        return Privilege::Missing;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return Privilege::Missing;
    // The first call only learns the needed size. The extra header's worth of bytes keeps the
    // buffer at least one TOKEN_PRIVILEGES long even if the size stays 0.
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size + sizeof(TOKEN_PRIVILEGES));
    Privilege state = Privilege::Missing;
    if (GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
        const TOKEN_PRIVILEGES* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        // LUIDs match only when both halves are equal. A privilege not listed in the token leaves
        // the state Missing.
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
            if (entry.Luid.LowPart == shutdown.LowPart && entry.Luid.HighPart == shutdown.HighPart)
                state = (entry.Attributes & SE_PRIVILEGE_ENABLED) ? Privilege::Enabled : Privilege::Disabled;
        }
    }
    CloseHandle(token);
    return state;
}

// Sets the shutdown privilege's attributes in this process's token (SE_PRIVILEGE_REMOVED takes it out).
bool AdjustShutdownPrivilege(DWORD attributes)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES privileges = {};
    // A single privilege entry fits in the TOKEN_PRIVILEGES header itself.
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = attributes;
    bool ok = LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid) &&
              AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
              GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return ok;
}

} // namespace

// 1 only when the privilege really is enabled afterwards: a token without it gives 0.
TEST(EnableShutdownPrivilege, SucceedsOnlyWhenTheTokenHoldsIt)
{
    // The test needs the privilege disabled at the start, so that EnableShutdownPrivilege has
    // something to change.
    if (ShutdownPrivilege() == Privilege::Enabled) {
        ASSERT_TRUE(AdjustShutdownPrivilege(0));
    }
    ASSERT_NE(Privilege::Missing, ShutdownPrivilege()) << "the test process's token lacks the privilege";
    ASSERT_EQ(Privilege::Disabled, ShutdownPrivilege());
    // Success must show in the token as well as in the return value.
    EXPECT_EQ(1, EnableShutdownPrivilege());
    EXPECT_EQ(Privilege::Enabled, ShutdownPrivilege());

    // Taken out of the token, the privilege cannot be enabled: the adjustment call still succeeds,
    // with "not all assigned".
    if (!AdjustShutdownPrivilege(SE_PRIVILEGE_REMOVED) || ShutdownPrivilege() != Privilege::Missing) {
        GTEST_SKIP() << "this system cannot take a privilege out of a token";
    }
    // After removal it reports 0, and the token still lacks the privilege.
    EXPECT_EQ(0, EnableShutdownPrivilege());
    EXPECT_EQ(Privilege::Missing, ShutdownPrivilege());
}

// A program path cut at the buffer's end would name an ancestor folder (here "decoy"), and with no
// folder at all a bare "nxconfig.ini" would be one of the working folder: neither is read.
TEST(BaseConfigFlags, CutProgramPathReadsNoSettingsFile)
{
    // A folder inside the program folder whose nxconfig.ini sets both flags to 1, so any read of
    // it would show as a 1.
    const std::string decoy = testfiles::ProgramFolder() + "decoy\\";
    testfiles::RemoveTree(decoy);
    ASSERT_TRUE(CreateDirectoryA(decoy.c_str(), nullptr));
    const std::string flags = "[BASE_CONFIG]\r\nCONFIG_NONSECURE_ENABLE=1\r\nFWPACK_UNIVERSAL_EN=1\r\n";
    ASSERT_TRUE(testfiles::WriteText(decoy + "nxconfig.ini", flags));
    char working[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, working);
    // The working folder becomes the decoy, so a bare "nxconfig.ini" would find the file there
    // too.
    ASSERT_TRUE(SetCurrentDirectoryA(decoy.c_str()));
    // Both paths run past MAX_PATH (260 characters), one of them by more than twice that.
    const std::string cutPaths[] = {decoy + std::string(300, 'x') + "\\Hostsync.exe",
                                    decoy + std::string(600, 'x') + "\\Hostsync.exe"};
    for (const std::string& cut : cutPaths) {
        SCOPED_TRACE(cut.size());
        // Each path stays installed for one pass of the loop only.
        LongModulePath longPath(cut);
        ASSERT_TRUE(longPath.Installed());
        CRegistryHelper helper;
        // 0 from both readers shows that neither the decoy nor the working folder's file was read.
        EXPECT_EQ(0, helper.getNonSecureEnable());
        EXPECT_EQ(0, helper.IsFwUniversalEnabled());
        // The log backup also runs under the cut path; only that it returns is checked.
        helper.backupServiceLog();
    }
    // Restores the working folder before removing the decoy it pointed at.
    SetCurrentDirectoryA(working);
    testfiles::RemoveTree(decoy);
}
