#include "sim/modem/SharedState.h"

#include "sim/modem/ModemEngine.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace hssim {

// Layout of the section. The header's counters are 32 or 64-bit words changed with interlocked
// instructions; the buffers hold records of
//   [uint32 size (multiple of 8, written last)][uint32 text length][int64 time][text bytes]
// reserved by an interlocked add on the buffer's write position. A record is complete once its
// size word is non-zero. A record that does not fit any more leaves a skip record up to the end.
struct SharedState::Layout {
    static constexpr uint32_t kMagic = 0x534D5348;  // "HSMS"
    static constexpr uint32_t kVersion = 1;

    static constexpr size_t kMagicAt = 0;         // uint32, written last at initialisation
    static constexpr size_t kVersionAt = 4;       // uint32
    static constexpr size_t kInstanceAt = 8;      // uint64
    static constexpr size_t kGenerationAt = 16;   // uint64
    static constexpr size_t kRequestIdAt = 24;    // uint32
    static constexpr size_t kKeyUsedAt = 28;      // uint32: bytes used in the key area
    static constexpr size_t kJournalPosAt = 32;   // uint32: write position of the journal buffer
    static constexpr size_t kCallsPosAt = 36;     // uint32: write position of the call-log buffer
    static constexpr size_t kHeaderBytes = 4096;

    // Occurrence counts: open addressing over 64-bit hashes of the command, keys in the key area.
    struct Slot {
        uint64_t hash;    // 0: free
        uint32_t keyAt;   // offset in the key area, or kNoKey
        uint32_t keyLength;
        uint32_t count;
        uint32_t ready;   // 1 once keyAt / keyLength are written
    };
    static constexpr uint32_t kNoKey = 0xFFFFFFFFu;
    static constexpr size_t kSlots = 16384;  // a power of two
    static constexpr size_t kSlotsAt = kHeaderBytes;
    static constexpr size_t kKeysAt = kSlotsAt + kSlots * sizeof(Slot);
    static constexpr uint32_t kKeyBytes = 2u << 20;

    static constexpr size_t kJournalAt = kKeysAt + kKeyBytes;
    static constexpr uint32_t kJournalBytes = 2u << 20;
    static constexpr size_t kCallsAt = kJournalAt + kJournalBytes;
    static constexpr uint32_t kCallsBytes = 4u << 20;
    static constexpr size_t kTotal = kCallsAt + kCallsBytes;

    static constexpr uint32_t kRecordHeader = 16;
    static constexpr uint32_t kSkip = 0xFFFFFFFFu;  // text length of a skip record
};

using L = SharedState::Layout;

struct SharedState::Area {
    size_t posAt;
    size_t dataAt;
    uint32_t capacity;
    const char* file;
    bool escapeText;  // journal: the text is the command's raw bytes
};

namespace {

const SharedState::Area kJournal{L::kJournalPosAt, L::kJournalAt, L::kJournalBytes, StateFiles::Journal, true};
const SharedState::Area kCalls{L::kCallsPosAt, L::kCallsAt, L::kCallsBytes, StateFiles::Calls, false};

template <typename T>
T* At(unsigned char* base, size_t offset)
{
    return reinterpret_cast<T*>(base + offset);
}

template <typename T>
T Load(const T* word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

template <typename T>
void Store(T* word, T value)
{
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

uint64_t Hash64(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash | 1;  // never 0, which marks a free slot
}

// Waits for a word another thread or process is about to write; false after ten seconds (its
// writer died half-way).
bool WaitNonZero(const uint32_t* word)
{
    for (int spin = 0; spin < 1000; ++spin) {
        if (Load(word) != 0) return true;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Load(word) == 0) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

uint64_t NewInstance()
{
    uint64_t value = static_cast<uint64_t>(NowMs()) * 1000003u;
#ifdef _WIN32
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    value ^= static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
#else
    value ^= static_cast<uint64_t>(getpid()) << 40;
#endif
    return value | 1;
}

// Maps the section file of `store`'s folder; null on failure. The handles stay open.
unsigned char* MapSection(SimStore& store)
{
    store.EnsureDir();
    const std::string path = store.PathOf(kSharedStateFile);
#ifdef _WIN32
    // No FILE_SHARE_DELETE: the file cannot go away under the processes that map it.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    char name[64];
    snprintf(name, sizeof(name), "Global\\HostsyncSimState_%08X", static_cast<unsigned>(FolderHash(store.Dir())));
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(L::kTotal), name);
    if (!mapping) {
        CloseHandle(file);
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, L::kTotal);
    if (!view) {
        CloseHandle(mapping);
        CloseHandle(file);
        return nullptr;
    }
    return static_cast<unsigned char*>(view);
#else
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(L::kTotal)) != 0) {
        close(fd);
        return nullptr;
    }
    void* view = mmap(nullptr, L::kTotal, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return static_cast<unsigned char*>(view);
#endif
}

}  // namespace

SharedState::SharedState(const std::string& dir, unsigned char* base) : m_store(dir), m_base(base) {}

SharedState* SharedState::Of(const std::string& dir)
{
    static std::mutex lock;
    static auto* sections = new std::map<std::string, SharedState*>();  // never freed: threads may outlive statics
    const std::string key = FolderKey(dir);
    std::lock_guard<std::mutex> guard(lock);
    auto it = sections->find(key);
    if (it != sections->end()) return it->second;

    SimStore store(dir);
    unsigned char* base = MapSection(store);
    if (!base) return nullptr;
    if (Load(At<uint32_t>(base, L::kMagicAt)) != L::kMagic || Load(At<uint32_t>(base, L::kVersionAt)) != L::kVersion) {
        // A new (zero) file, or one of another layout: set up once, under the folder's lock.
        SimStore::Guard folderLock(store);
        if (Load(At<uint32_t>(base, L::kMagicAt)) != L::kMagic ||
            Load(At<uint32_t>(base, L::kVersionAt)) != L::kVersion) {
            // A new file is all zeros already (and stays sparse).
            if (Load(At<uint32_t>(base, L::kMagicAt)) != 0) {
                Store(At<uint32_t>(base, L::kMagicAt), 0u);
                std::memset(base, 0, L::kTotal);
            }
            *At<uint64_t>(base, L::kInstanceAt) = NewInstance();
            Store(At<uint32_t>(base, L::kVersionAt), L::kVersion);
            Store(At<uint32_t>(base, L::kMagicAt), L::kMagic);
        }
    }
    SharedState* state = new SharedState(dir, base);
    (*sections)[key] = state;
    return state;
}

uint64_t SharedState::Instance() const { return Load(At<uint64_t>(m_base, L::kInstanceAt)); }

uint64_t SharedState::Generation() const { return Load(At<uint64_t>(m_base, L::kGenerationAt)); }

void SharedState::BumpGeneration() { __atomic_add_fetch(At<uint64_t>(m_base, L::kGenerationAt), 1, __ATOMIC_ACQ_REL); }

unsigned long SharedState::NextRequestId()
{
    return __atomic_add_fetch(At<uint32_t>(m_base, L::kRequestIdAt), 1u, __ATOMIC_ACQ_REL);
}

unsigned long SharedState::CountOccurrence(const std::string& key)
{
    const uint64_t hash = Hash64(key);
    L::Slot* slots = At<L::Slot>(m_base, L::kSlotsAt);
    size_t index = static_cast<size_t>(hash) & (L::kSlots - 1);
    for (size_t probe = 0; probe < L::kSlots; ++probe, index = (index + 1) & (L::kSlots - 1)) {
        L::Slot& slot = slots[index];
        uint64_t current = Load(&slot.hash);
        if (current == 0) {
            uint64_t expected = 0;
            if (__atomic_compare_exchange_n(&slot.hash, &expected, hash, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                // Ours: the key's text for the counters file (a hash alone when the key area is full).
                const uint32_t length = static_cast<uint32_t>(key.size());
                uint32_t at = __atomic_fetch_add(At<uint32_t>(m_base, L::kKeyUsedAt), length, __ATOMIC_ACQ_REL);
                if (key.size() > L::kKeyBytes || at > L::kKeyBytes - length) {
                    at = L::kNoKey;
                } else if (length > 0) {
                    std::memcpy(m_base + L::kKeysAt + at, key.data(), length);
                }
                slot.keyAt = at;
                slot.keyLength = length;
                Store(&slot.ready, 1u);
                return __atomic_add_fetch(&slot.count, 1u, __ATOMIC_ACQ_REL);
            }
            current = expected;
        }
        if (current != hash) continue;
        if (!WaitNonZero(&slot.ready)) continue;
        const bool same = slot.keyAt == L::kNoKey ||
                          (slot.keyLength == key.size() &&
                           std::memcmp(m_base + L::kKeysAt + slot.keyAt, key.data(), key.size()) == 0);
        if (same) return __atomic_add_fetch(&slot.count, 1u, __ATOMIC_ACQ_REL);
    }
    // The table is full: this command is counted in the counters file.
    SimStore::Guard folderLock(m_store);
    return CountInFileLocked(key);
}

unsigned long SharedState::CountInFileLocked(const std::string& key)
{
    auto counters = m_store.ReadKv(StateFiles::Counters);
    unsigned long n = std::strtoul(counters["count." + key].c_str(), nullptr, 10) + 1;
    counters["count." + key] = std::to_string(n);
    m_store.WriteKv(StateFiles::Counters, counters);
    return n;
}

bool SharedState::AppendRecord(const Area& area, int64_t timeMs, const std::string& text)
{
    const uint32_t size = (L::kRecordHeader + static_cast<uint32_t>(text.size()) + 7u) & ~7u;
    if (text.size() > area.capacity || size > area.capacity) return false;
    uint32_t* position = At<uint32_t>(m_base, area.posAt);
    unsigned char* data = m_base + area.dataAt;
    const uint32_t at = __atomic_fetch_add(position, size, __ATOMIC_ACQ_REL);
    if (at <= area.capacity - size) {
        *reinterpret_cast<uint32_t*>(data + at + 4) = static_cast<uint32_t>(text.size());
        std::memcpy(data + at + 8, &timeMs, sizeof(timeMs));
        if (!text.empty()) std::memcpy(data + at + L::kRecordHeader, text.data(), text.size());
        Store(reinterpret_cast<uint32_t*>(data + at), size);
        return true;
    }
    if (at < area.capacity) {
        // The buffer's tail: a skip record up to the end.
        *reinterpret_cast<uint32_t*>(data + at + 4) = L::kSkip;
        Store(reinterpret_cast<uint32_t*>(data + at), area.capacity - at);
    }
    return false;
}

// Takes every complete record of the buffer as text lines ("<ms>\t<text>\n") and empties the
// buffer. New appends wait on the folder's lock meanwhile.
std::string SharedState::TakeRecordsLocked(const Area& area)
{
    uint32_t* position = At<uint32_t>(m_base, area.posAt);
    unsigned char* data = m_base + area.dataAt;
    // Closing the buffer: appends from now on find it full.
    uint32_t end = __atomic_exchange_n(position, area.capacity, __ATOMIC_ACQ_REL);
    if (end > area.capacity) end = area.capacity;
    std::string lines;
    uint32_t at = 0;
    while (at + L::kRecordHeader <= end) {
        const uint32_t* sizeWord = reinterpret_cast<const uint32_t*>(data + at);
        if (!WaitNonZero(sizeWord)) break;
        const uint32_t size = Load(sizeWord);
        const uint32_t length = *reinterpret_cast<const uint32_t*>(data + at + 4);
        if (size < L::kRecordHeader || size > end - at) break;
        if (length != L::kSkip && length <= size - L::kRecordHeader) {
            int64_t timeMs = 0;
            std::memcpy(&timeMs, data + at + 8, sizeof(timeMs));
            std::string text(reinterpret_cast<const char*>(data + at + L::kRecordHeader), length);
            lines += std::to_string(timeMs) + "\t" + (area.escapeText ? EscapeBytes(text) : text) + "\n";
        }
        at += size;
    }
    std::memset(data, 0, end);
    Store(position, 0u);
    return lines;
}

bool SharedState::WriteOutLocked(const Area& area)
{
    std::string lines = TakeRecordsLocked(area);
    if (lines.empty()) return true;
    lines.pop_back();  // AppendLine ends the text with its own line end
    return m_store.AppendLine(area.file, lines);
}

bool SharedState::WriteOutJournalLocked() { return WriteOutLocked(kJournal); }

bool SharedState::WriteOutCallsLocked() { return WriteOutLocked(kCalls); }

void SharedState::DiscardJournalLocked() { TakeRecordsLocked(kJournal); }

void SharedState::AppendJournal(int64_t timeMs, const std::string& command)
{
    if (AppendRecord(kJournal, timeMs, command)) return;
    // Full (or too long a record): write the buffer out and try again; a record longer than the
    // whole buffer goes straight to the file after the buffered ones.
    SimStore::Guard folderLock(m_store);
    WriteOutLocked(kJournal);
    if (AppendRecord(kJournal, timeMs, command)) return;
    WriteOutLocked(kJournal);
    m_store.AppendLine(kJournal.file, std::to_string(timeMs) + "\t" + EscapeBytes(command));
}

void SharedState::AppendCall(int64_t timeMs, const std::string& name, const std::string& detail)
{
    const std::string text = name + "\t" + EscapeBytes(detail);
    if (AppendRecord(kCalls, timeMs, text)) return;
    SimStore::Guard folderLock(m_store);
    WriteOutLocked(kCalls);
    if (AppendRecord(kCalls, timeMs, text)) return;
    WriteOutLocked(kCalls);
    m_store.AppendLine(kCalls.file, std::to_string(timeMs) + "\t" + text);
}

bool SharedState::WriteOutCountersLocked()
{
    // Counts kept in the file (the table was full) stay; the table's counts are the current ones.
    auto counters = m_store.ReadKv(StateFiles::Counters);
    const L::Slot* slots = At<L::Slot>(m_base, L::kSlotsAt);
    for (size_t i = 0; i < L::kSlots; ++i) {
        const L::Slot& slot = slots[i];
        if (Load(&slot.hash) == 0 || Load(&slot.ready) == 0) continue;
        std::string key;
        if (slot.keyAt != L::kNoKey && slot.keyAt <= L::kKeyBytes && slot.keyLength <= L::kKeyBytes - slot.keyAt) {
            key.assign(reinterpret_cast<const char*>(m_base + L::kKeysAt + slot.keyAt), slot.keyLength);
        } else {
            char hash[24];
            snprintf(hash, sizeof(hash), "#%016llX", static_cast<unsigned long long>(slot.hash));
            key = hash;
        }
        counters["count." + key] = std::to_string(Load(&slot.count));
    }
    counters["requestid"] = std::to_string(Load(At<uint32_t>(m_base, L::kRequestIdAt)));
    return m_store.WriteKv(StateFiles::Counters, counters);
}

void SharedState::ClearLocked()
{
    TakeRecordsLocked(kJournal);
    TakeRecordsLocked(kCalls);
    std::memset(m_base + L::kSlotsAt, 0, L::kSlots * sizeof(L::Slot));
    Store(At<uint32_t>(m_base, L::kKeyUsedAt), 0u);
    Store(At<uint32_t>(m_base, L::kRequestIdAt), 0u);
}

}  // namespace hssim
