// The owning handles: what every owner does (on a recording stand-in kind), then each real kind
// with the system's own objects.

#include "tools/UniqueHandle.h"
#include "tools/UniqueUnzFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- what every owner does ---------------------------------------------------------------------

// A stand-in kind: values are small numbers, -1 is empty, and each close is recorded. Its close
// sets the thread's last error, as a failing CloseHandle or FindClose does.
std::vector<int> g_closed;

// Traits give the owner its value type, its empty value, a validity test and a close. Only values
// of 0 or more count as valid, so -1 (or any negative) is treated as empty and is never passed to
// Close.
struct RecordingTraits {
    typedef int Type;
    static Type Invalid() { return -1; }
    static bool IsValid(Type value) { return value >= 0; }
    // Close records the value and then overwrites the thread's last error, so a test that finds
    // its own error code afterwards shows that the owner put it back.
    static void Close(Type value)
    {
        g_closed.push_back(value);
        SetLastError(ERROR_GEN_FAILURE);
    }
    static const bool kArrow = false;
};
typedef UniqueHandle<RecordingTraits> Recorded;

// Each case starts with g_closed cleared. act's owners all end inside the lambda, so by the time
// closed is compared, every close the case causes has already been recorded.
struct OwnerCase {
    const char* name;
    std::function<void()> act;   // uses owners, checks what it can see on the way
    std::vector<int> closed;     // every close, in order, once the owners are gone
};

std::vector<OwnerCase> OwnerCases()
{
    return {
        {"an empty owner closes nothing", [] { Recorded owner; EXPECT_FALSE(owner); }, {}},
        {"scope end closes once",
         [] {
             Recorded owner(1);
             EXPECT_TRUE(owner);
             EXPECT_EQ(1, owner.get());
         },
         {1}},
        {"reset closes the old value and keeps the new",
         [] {
             Recorded owner(1);
             // reset(2) closes 1 at once, and 2 is only closed when the scope ends. That gives the
             // full list {1, 2}.
             owner.reset(2);
             EXPECT_EQ(std::vector<int>{1}, g_closed);
             EXPECT_EQ(2, owner.get());
         },
         {1, 2}},
        {"reset to empty closes at once",
         [] {
             Recorded owner(1);
             owner.reset();
             EXPECT_EQ(std::vector<int>{1}, g_closed);
             EXPECT_FALSE(owner);
         },
         {1}},
        {"reset with the held value keeps it open", [] { Recorded owner(1); owner.reset(1); }, {1}},
        {"release hands the value over unclosed",
         [] {
             Recorded owner(1);
             // release returns the value and leaves the owner empty, so nothing is closed at scope
             // end and the expected list is empty.
             EXPECT_EQ(1, owner.release());
             EXPECT_FALSE(owner);
         },
         {}},
        {"move construction transfers",
         [] {
             Recorded source(1);
             Recorded target(std::move(source));
             EXPECT_FALSE(source);
             EXPECT_EQ(1, target.get());
         },
         {1}},
        {"move assignment closes the target's old value",
         [] {
             Recorded source(1);
             Recorded target(2);
             // The target closes its old value 2 before it takes 1. Value 1 is closed later, when
             // target goes out of scope, which gives {2, 1}.
             target = std::move(source);
             EXPECT_EQ(std::vector<int>{2}, g_closed);
             EXPECT_FALSE(source);
             EXPECT_EQ(1, target.get());
         },
         {2, 1}},
        {"move assignment to itself keeps the value",
         [] {
             Recorded owner(1);
             // The move goes through a reference to the same owner. It must neither close 1 nor
             // empty the owner, so 1 is closed exactly once, at scope end.
             Recorded& alias = owner;
             owner = std::move(alias);
             EXPECT_EQ(1, owner.get());
         },
         {1}},
        {"out-parameter form closes first, then owns what the call fills in",
         [] {
             Recorded owner(1);
             // put closes the held value at once and returns a pointer into the owner, now holding
             // the empty value -1. Whatever is written there (3) becomes owned and is closed at
             // scope end.
             int* slot = owner.put();
             EXPECT_EQ(std::vector<int>{1}, g_closed);
             EXPECT_EQ(-1, *slot);
             *slot = 3;
             EXPECT_EQ(3, owner.get());
         },
         {1, 3}},
    };
}

// SCOPED_TRACE labels any failure with the case name. Clearing g_closed before each case keeps one
// case's closes out of the next case's comparison.
TEST(UniqueHandleTest, OwnersCloseEachValueExactlyOnce)
{
    for (const OwnerCase& c : OwnerCases()) {
        SCOPED_TRACE(c.name);
        g_closed.clear();
        c.act();
        EXPECT_EQ(c.closed, g_closed);
    }
}

// Every way an owner closes leaves the last error of the caller's own failed call in place.
TEST(UniqueHandleTest, ClosingKeepsTheLastError)
{
    // Each entry sets ERROR_FILE_NOT_FOUND right before a close. Close then sets
    // ERROR_GEN_FAILURE, so finding ERROR_FILE_NOT_FOUND afterwards means the owner restored it.
    const std::pair<const char*, std::function<void()>> closes[] = {
        {"scope end", [] { Recorded owner(1); SetLastError(ERROR_FILE_NOT_FOUND); }},
        {"reset", [] {
             Recorded owner(1);
             SetLastError(ERROR_FILE_NOT_FOUND);
             owner.reset(2);
             EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
             // Releasing 2 keeps the case at exactly one close (of 1), which is what the size
             // check after each entry expects.
             owner.release();
         }},
        {"out-parameter form", [] {
             Recorded owner(1);
             SetLastError(ERROR_FILE_NOT_FOUND);
             // put closes 1 and leaves the owner empty. Nothing is written to the slot, so scope
             // end closes nothing more.
             owner.put();
         }},
        {"move assignment", [] {
             Recorded target(1);
             Recorded source(2);
             SetLastError(ERROR_FILE_NOT_FOUND);
             target = std::move(source);
             EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
             // target now holds 2, and the moved-from source is empty. Releasing 2 leaves the
             // close of 1 during the assignment as the only one.
             target.release();
         }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.first);
        g_closed.clear();
        c.second();
        EXPECT_EQ(1u, g_closed.size());
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    }
}

// ---- each real kind ----------------------------------------------------------------------------

// A new path in the temporary folder for each call: "<stem><n>.<extension>".
std::string TempFilePath(const char* stem, const char* extension)
{
    // The counter and the process ID keep paths apart between calls and between processes. For
    // example, stem "unique_handle_test", extension "tmp", process 1234 and the third call give
    // "<temp folder>unique_handle_test1234_3.tmp".
    static int counter = 0;
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + stem + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter) +
           "." + extension;
}

// A COM object and a tools-library object that count their references.
class CountedUnknown : public IUnknown {
public:
    // refs starts at 1, the creator's reference. Release only decrements and never deletes, so
    // these objects must live in static or stack storage.
    LONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        // Only IID_IUnknown is answered. Success adds a reference, so a caller that receives the
        // pointer owns one more count.
        if (!IsEqualIID(riid, IID_IUnknown)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};

class CountedJob : public IGlobalTools::IThreadJob {
public:
    // Counts Release calls; a count of 0 means the owner has not let the job go yet.
    int releases = 0;
    void Run() override {}
    void Release() override { ++releases; }
};

// Per kind: how to open one, and (where the system lets a test see it) whether a value is still
// open: 1 open, 0 closed, -1 cannot tell.
struct KernelKind {
    typedef UniqueKernelHandle Owner;
    // A manual-reset, unsignaled, unnamed event serves as a plain kernel handle to own.
    static HANDLE Open() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    static int IsOpen(HANDLE value)
    {
        DWORD flags = 0;
        // GetHandleInformation fails on a handle that is no longer valid, which is read as closed
        // (0).
        return GetHandleInformation(value, &flags) ? 1 : 0;
    }
};

struct FileKind {
    typedef UniqueFileHandle Owner;
    static HANDLE Open()
    {
        // FILE_FLAG_DELETE_ON_CLOSE removes the temporary file when its handle closes, so the
        // owner's close also cleans up the file.
        return CreateFileA(TempFilePath("unique_handle_test", "tmp").c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    static int IsOpen(HANDLE value) { return KernelKind::IsOpen(value); }
};

struct RegKeyKind {
    typedef UniqueRegKey Owner;
    static HKEY Open()
    {
        HKEY key = nullptr;
        // Opens HKEY_CURRENT_USER\Software for reading. If that fails, key stays null and null is
        // returned.
        RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key);
        return key;
    }
    static int IsOpen(HKEY value)
    {
        // With every output null, the query only tests whether the key still works. Any result
        // other than ERROR_SUCCESS counts as closed.
        return RegQueryInfoKeyA(value, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS ? 1 : 0;
    }
};

struct FindKind {
    typedef UniqueFindHandle Owner;
    static HANDLE Open()
    {
        WIN32_FIND_DATAA found;
        return FindFirstFileA("C:\\windows\\*", &found);
    }
    // Returns -1, so the open and closed checks skip this kind, as they do for the other kinds
    // below that return -1.
    static int IsOpen(HANDLE) { return -1; }
};

struct DevInfoKind {
    typedef UniqueDevInfoList Owner;
    static HDEVINFO Open() { return SetupDiCreateDeviceInfoList(nullptr, nullptr); }
    static int IsOpen(HDEVINFO) { return -1; }
};

struct ServiceKind {
    typedef UniqueServiceHandle Owner;
    static SC_HANDLE Open() { return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT); }
    static int IsOpen(SC_HANDLE) { return -1; }
};

struct BstrKind {
    typedef UniqueBstr Owner;
    static BSTR Open() { return SysAllocString(L"provider"); }
    static int IsOpen(BSTR) { return -1; }
};

struct SafeArrayKind {
    typedef UniqueSafeArray Owner;
    static SAFEARRAY* Open() { return SafeArrayCreateVector(VT_I4, 0, 2); }
    static int IsOpen(SAFEARRAY*) { return -1; }
};

CountedUnknown g_comObjects[4];
int g_nextComObject = 0;

struct ComKind {
    typedef UniqueComPtr<IUnknown> Owner;
    static IUnknown* Open()
    {
        // Four objects are reused in turn. For example, the fifth call (counter 4) hands out slot
        // 0 again, with refs reset to 1 so that the owner adopts exactly one reference.
        CountedUnknown* object = &g_comObjects[g_nextComObject++ % 4];
        object->refs = 1;
        return object;
    }
    // The owner's single Release takes refs from 1 to 0, which reads as closed.
    static int IsOpen(IUnknown* value) { return static_cast<CountedUnknown*>(value)->refs > 0 ? 1 : 0; }
};

CountedJob g_jobs[4];
int g_nextJob = 0;

struct ToolObjectKind {
    typedef UniqueToolObject<IGlobalTools::IThreadJob> Owner;
    static IGlobalTools::IThreadJob* Open()
    {
        // Slots are reused the same way as the COM objects; releases goes back to 0, so the job
        // reads as open until the owner calls Release.
        CountedJob* job = &g_jobs[g_nextJob++ % 4];
        job->releases = 0;
        return job;
    }
    static int IsOpen(IGlobalTools::IThreadJob* value)
    {
        return static_cast<CountedJob*>(value)->releases == 0 ? 1 : 0;
    }
};

// Every method does nothing and returns 0, except CloseMbimChannel. closes counts that call, and
// ChannelKind reads it as the channel's close.
class CountedChannel : public IGlobalTools::IMbimChannel {
public:
    int closes = 0;
    int OpenMbimChannel() override { return 0; }
    int ExecuteCmd(const char*, int, std::string*, IGlobalTools::IAtParser*, const wchar_t*, ULONG) override
    {
        return 0;
    }
    int OpenCommandSession(const wchar_t*) override { return 0; }
    int SendData(const char*, int, ULONG) override { return 0; }
    int Recvmsg(std::string*) override { return 0; }
    void CloseCommandSession() override {}
    int OpenDataSession(const wchar_t*) override { return 0; }
    int RecvData(std::string*) override { return 0; }
    void CloseDataSession() override {}
    void CloseMbimChannel() override { ++closes; }
};

CountedChannel g_channels[4];
int g_nextChannel = 0;

struct ChannelKind {
    typedef UniqueMbimChannel Owner;
    static IGlobalTools::IMbimChannel* Open()
    {
        CountedChannel* channel = &g_channels[g_nextChannel++ % 4];
        channel->closes = 0;
        return channel;
    }
    static int IsOpen(IGlobalTools::IMbimChannel* value)
    {
        return static_cast<CountedChannel*>(value)->closes == 0 ? 1 : 0;
    }
};

struct UnzipKind {
    typedef UniqueUnzFile Owner;
    static unzFile Open()
    {
        // An archive with no items: one byte before it (the reader does not look for the record
        // at the file's very start), then the end-of-central-directory record alone.
        const std::string path = TempFilePath("unique_handle_test", "zip");
        static const unsigned char kEmptyZip[23] = {0x00, 0x50, 0x4b, 0x05, 0x06};
        // The file is written in binary mode, so the bytes reach the file exactly as given.
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, file) << path;
        if (file != nullptr) {
            EXPECT_EQ(sizeof(kEmptyZip), std::fwrite(kEmptyZip, 1, sizeof(kEmptyZip), file));
            std::fclose(file);
        }
        // A failed open is reported, not fatal: the test goes on with a null value, which the
        // owner treats as its empty value only if the traits say so.
        unzFile opened = unzOpen(path.c_str());
        EXPECT_NE(nullptr, opened) << path;
        return opened;
    }
    static int IsOpen(unzFile) { return -1; }
};

template <class Kind>
class UniqueKindTest : public ::testing::Test {
protected:
    typedef typename Kind::Owner Owner;
    typedef typename Owner::Type Type;

    // Checks only kinds that can tell. A kind returning -1 passes without a check.
    static void ExpectClosed(Type value)
    {
        const int open = Kind::IsOpen(value);
        if (open >= 0) {
            EXPECT_EQ(0, open);
        }
    }
};

// Each TYPED_TEST below runs once for every kind in this list.
typedef ::testing::Types<KernelKind, FileKind, RegKeyKind, FindKind, DevInfoKind, ServiceKind, BstrKind,
                         SafeArrayKind, ComKind, ToolObjectKind, ChannelKind, UnzipKind>
    Kinds;
TYPED_TEST_SUITE(UniqueKindTest, Kinds);

TYPED_TEST(UniqueKindTest, EmptyOwnerHoldsTheKindsEmptyValue)
{
    typename TestFixture::Owner owner;
    EXPECT_FALSE(owner);
    // An owner built from a default owner's value must also test false, so a default owner holds
    // exactly the value the kind treats as empty.
    EXPECT_FALSE(static_cast<bool>(typename TestFixture::Owner(owner.get())));
}

TYPED_TEST(UniqueKindTest, ScopeEndClosesAndKeepsTheLastError)
{
    // The value is kept outside the owner so it can still be checked after the owner is gone.
    typename TestFixture::Type value = TypeParam::Open();
    {
        typename TestFixture::Owner owner(value);
        ASSERT_TRUE(owner);
        const int open = TypeParam::IsOpen(value);
        if (open >= 0) {
            EXPECT_EQ(1, open);
        }
        // The error is set just before the owner closes at scope end. Finding it unchanged
        // afterwards shows the close did not leave its own error behind.
        SetLastError(ERROR_PATH_NOT_FOUND);
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    TestFixture::ExpectClosed(value);
}

TYPED_TEST(UniqueKindTest, ResetAndOutParameterCloseTheOldValue)
{
    typename TestFixture::Owner owner(TypeParam::Open());
    typename TestFixture::Type first = owner.get();
    owner.reset(TypeParam::Open());
    TestFixture::ExpectClosed(first);
    ASSERT_TRUE(owner);

    typename TestFixture::Type second = owner.get();
    // put closes the second value and empties the owner before the slot is filled. The value
    // written next is owned and is closed when the test ends.
    typename TestFixture::Type* slot = owner.put();
    TestFixture::ExpectClosed(second);
    EXPECT_FALSE(owner);
    *slot = TypeParam::Open();
    EXPECT_TRUE(owner);
}

TYPED_TEST(UniqueKindTest, MoveTransfersOwnership)
{
    typename TestFixture::Owner source(TypeParam::Open());
    typename TestFixture::Type value = source.get();
    typename TestFixture::Owner target(std::move(source));
    EXPECT_FALSE(source);
    EXPECT_TRUE(target.get() == value);

    typename TestFixture::Owner other(TypeParam::Open());
    typename TestFixture::Type replaced = other.get();
    // other closes its own earlier value and takes value. target becomes empty, and value stays
    // open because ownership moved without a close.
    other = std::move(target);
    TestFixture::ExpectClosed(replaced);
    EXPECT_FALSE(target);
    EXPECT_TRUE(other.get() == value);
    const int open = TypeParam::IsOpen(value);
    if (open >= 0) {
        EXPECT_EQ(1, open);
    }
}

// A close the system refuses (a handle value that is not open) sets the last error itself; the
// owner puts the caller's back.
TEST(UniqueHandleTest, RefusedCloseKeepsTheLastError)
{
    // A handle value that CloseHandle refuses, as the next two assertions confirm.
    HANDLE notOpen = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7ff0));
    // Clearing the error first proves that the refused CloseHandle set the last error itself.
    SetLastError(ERROR_SUCCESS);
    ASSERT_FALSE(CloseHandle(notOpen));
    ASSERT_NE(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());

    // Each owner closes the refused value at its scope end. The error set here must still be there
    // after each one.
    SetLastError(ERROR_ACCESS_DENIED);
    { UniqueKernelHandle kernel(notOpen); }
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    { UniqueFileHandle file(notOpen); }
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

// COM owners reach the object's methods and give up exactly their own reference.
TEST(UniqueHandleTest, ComOwnerReachesTheObjectAndReleasesItsReference)
{
    CountedUnknown object;
    {
        UniqueComPtr<IUnknown> first(&object);
        UniqueComPtr<IUnknown> second;
        // QueryInterface through first's -> writes into second's slot and adds one reference. Both
        // owners then release once at scope end, taking refs from 2 to 0.
        ASSERT_EQ(S_OK, first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(second.put())));
        EXPECT_EQ(2, object.refs);
    }
    EXPECT_EQ(0, object.refs);
}

} // namespace
