// CRegistryHelper's value readers on the prefix's real registry, the device index through the
// device-list hook, and the restart request through the shutdown hook (nothing is restarted).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CRegistryHelper.h"

namespace {

// Deleted and rebuilt by the tests; BoardKeyTest restores its product value afterwards.
const char kBoardKey[] = "SYSTEM\\HardwareConfig\\Current";
const char kBiosKey[] = "HARDWARE\\DESCRIPTION\\System\\BIOS";
// Every key here is opened, created and deleted in the 32-bit registry view.
const REGSAM kView = KEY_WOW64_32KEY;

// Opens the key, creating it if needed; returns null on failure, and the caller closes the handle.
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
    // Passing `count` rather than bytes.size() keeps the appended '#' out of the stored value.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), count));
    RegCloseKey(key);
}

void SetText(const char* subKey, const char* name, const std::string& text)
{
    // Stores the text with its terminator, so "SAR-7" is written as 6 bytes.
    SetRaw(subKey, name, REG_SZ, std::string(text.c_str(), text.size() + 1), static_cast<DWORD>(text.size() + 1));
}

void DeleteValue(const char* subKey, const char* name)
{
    // Goes through CreateKey, so a missing key is created empty rather than skipped; the delete
    // result is ignored.
    HKEY key = CreateKey(subKey);
    if (key != nullptr) {
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
}

// Keeps the board-product key of the prefix as it was: the tests delete and rewrite it.
class BoardKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBoardKey, 0, KEY_READ | kView, &key) == ERROR_SUCCESS) {
            char buffer[512] = {0};
            // One byte less than the buffer keeps the last byte zero, so m_product ends properly
            // even if the stored text had no terminator.
            DWORD size = sizeof(buffer) - 1, type = 0;
            if (RegQueryValueExA(key, "BaseBoardProduct", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ) {
                m_hadProduct = true;
                m_product = buffer;
            }
            RegCloseKey(key);
        }
    }

    void TearDown() override
    {
        // The whole key goes, including values the tests added such as OtherValue; only
        // BaseBoardProduct is written back.
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kBoardKey, kView, 0);
        if (m_hadProduct)
            SetText(kBoardKey, "BaseBoardProduct", m_product);
    }

    bool m_hadProduct = false;
    std::string m_product;
};

} // namespace

TEST_F(BoardKeyTest, GetBaseBoardProductReadsTextValuesThatFit)
{
    // The size limit sits between these: 124 characters are read, 125 give 1 and an empty out.
    const std::string text124(124, 'P'), text125(125, 'Q');
    struct Case {
        const char* name;
        enum { kMissingKey, kMissingValue, kWrite } setup;
        DWORD type;
        std::string data;   // bytes written, exactly
        int result;
        std::string out;   // out after the call; "previous" is what the caller had
    };
    const std::string dword("\x05\x00\x00\x00", 4);
    // Result 0 means the value was read, 1 that it was not; a missing key or value and a too-long
    // text clear out, a wrong type leaves it as it was, and unterminated text reads the same as
    // terminated text.
    const std::vector<Case> cases = {
        {"missing key", Case::kMissingKey, 0, "", 1, ""},
        {"missing value", Case::kMissingValue, 0, "", 1, ""},
        {"wrong type leaves out alone", Case::kWrite, REG_DWORD, dword, 1, "previous"},
        {"text", Case::kWrite, REG_SZ, std::string("AB12-XY\0", 8), 0, "AB12-XY"},
        {"empty text", Case::kWrite, REG_SZ, std::string("\0", 1), 0, ""},
        {"124 characters", Case::kWrite, REG_SZ, text124 + std::string(1, '\0'), 0, text124},
        {"125 characters do not fit", Case::kWrite, REG_SZ, text125 + std::string(1, '\0'), 1, ""},
        {"unterminated text", Case::kWrite, REG_SZ, "XYZ", 0, "XYZ"},
        {"unterminated 124 characters", Case::kWrite, REG_SZ, text124, 0, text124},
        {"unterminated 125 characters do not fit", Case::kWrite, REG_SZ, text125, 1, ""},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no key; kMissingValue writes another value so the key exists
        // without BaseBoardProduct.
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kBoardKey, kView, 0);
        if (c.setup == Case::kMissingValue) {
            SetText(kBoardKey, "OtherValue", "x");
        } else if (c.setup == Case::kWrite) {
            SetRaw(kBoardKey, "BaseBoardProduct", c.type, c.data, static_cast<DWORD>(c.data.size()));
        }
        // Preset so the check tells apart a call that clears, sets or leaves out alone.
        std::string out = "previous";
        EXPECT_EQ(c.result, CRegistryHelper().GetBaseBoardProduct("BaseBoardProduct", out));
        EXPECT_EQ(c.out, out);
    }
}

TEST(CRegistryHelperValues, GetSarTableIdReadsTheBiosKey)
{
    const char kName[] = "HsCoreTestSarTableId";
    SetText(kBiosKey, kName, "SAR-7");
    std::string out = "previous";
    EXPECT_EQ(0, CRegistryHelper().GetSarTableId(kName, out));
    EXPECT_EQ("SAR-7", out);

    DeleteValue(kBiosKey, kName);
    out = "previous";
    // Once the value is gone the call gives 1 and clears out rather than keeping "previous".
    EXPECT_EQ(1, CRegistryHelper().GetSarTableId(kName, out));
    EXPECT_EQ("", out);
}

namespace {

// Hands out `ids` in order: Open resets the position, Next gives 1 with an ID, 0 at the end, or -1
// with an error at index failAt, and Close is counted.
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
        if (openFails)
            *error = ERROR_INVALID_DATA;
        return !openFails;
    }
    int Next(std::string* id, DWORD* error) override
    {
        // Checked before the end of the list, so failAt equal to ids.size() fails too: with one ID
        // and failAt 1, the first Next gives the ID and the second fails.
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
    // Subsystems ending 0A65, 0A64 and 0A61 give 4215, 4214 and 4211, any other DEV_7560 gives
    // 7560; IDs match in any case and anywhere in the text; the first matching device decides; a
    // failed listing or a read failure before a match gives 0, while one after a match keeps it.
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
        RegistryHelperHooks::IDeviceIdList* previous = RegistryHelperHooks::SetDeviceIdList(&list);
        int result = CRegistryHelper().Present7560DevIndex();
        // Restored straight after the call, since `list` goes out of scope at the end of each
        // case.
        RegistryHelperHooks::SetDeviceIdList(previous);
        EXPECT_EQ(c.result, result);
        // Close comes exactly once per call, including when Open fails.
        EXPECT_EQ(1, list.closes);
    }
}

TEST(CRegistryHelperDevices, Present7560DevIndexRunsOnTheSystemDeviceList)
{
    // No hook means the machine's own device list, whose result depends on the hardware, so any of
    // the five values is accepted.
    RegistryHelperHooks::SetDeviceIdList(nullptr);
    int result = CRegistryHelper().Present7560DevIndex();
    EXPECT_TRUE(result == 0 || result == 4215 || result == 4214 || result == 4211 || result == 7560) << result;
}

namespace {

// The arguments of the latest shutdown request plus a call count; `answer` is what RecordShutdown
// returns.
struct ShutdownCall {
    int calls = 0;
    bool machineIsLocal = false;
    std::string message;
    DWORD timeout = 0;
    BOOL force = FALSE;
    BOOL reboot = FALSE;
    BOOL answer = TRUE;
} g_shutdownCall;

BOOL RecordShutdown(LPSTR machine, LPSTR message, DWORD timeout, BOOL force, BOOL reboot)
{
    ++g_shutdownCall.calls;
    g_shutdownCall.machineIsLocal = machine == nullptr;
    // "<null>" keeps a null message apart from an empty one.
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
    // A value other than TRUE shows RebootSystem returns the hook's result unchanged.
    g_shutdownCall.answer = 7;
    EXPECT_EQ(7, RebootSystem("Modem configuration changed", TRUE));
    g_shutdownCall.answer = FALSE;
    EXPECT_EQ(0, RebootSystem("second", FALSE));
    RegistryHelperHooks::SetShutdown(previous);

    // The recorded fields hold the second call's arguments.
    EXPECT_EQ(2, g_shutdownCall.calls);
    EXPECT_TRUE(g_shutdownCall.machineIsLocal);
    EXPECT_EQ("second", g_shutdownCall.message);
    EXPECT_EQ(30u, g_shutdownCall.timeout);
    EXPECT_FALSE(g_shutdownCall.force);
    EXPECT_TRUE(g_shutdownCall.reboot);
}
