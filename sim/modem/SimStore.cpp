/*
 * Keeps a state folder's files: byte escaping for the key=value text files, folder path
 * normalisation and hashing, a cross-process folder lock, and whole-file, in-place and append
 * writes. ReadKv and WriteKv are built on ReadLines/WriteFile and UnescapeBytes/EscapeBytes, so
 * keys and values can hold any bytes. On Windows the lock is a named mutex per folder; elsewhere
 * it is flock on the folder's "state.lock" file. Each write that fails to open its file calls
 * EnsureDir and tries once more.
 */
#include "sim/modem/SimStore.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hssim {

// '=' is escaped too, so a key holding '=' cannot move the separator that ReadKv finds as the
// first '='. Other bytes outside printable ASCII become \xHH, e.g. byte 0x01 gives "\x01". The
// output never contains a line end, so one record stays on one line.
std::string EscapeBytes(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7F && c != '=') {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                snprintf(hex, sizeof(hex), "\\x%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses EscapeBytes and also accepts "\0". A lone backslash at the very end is kept as it is.
// An unknown escape such as "\q" is kept as both characters.
std::string UnescapeBytes(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char n = text[++i];
        switch (n) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case 'x':
            // Both hex digits must be present: "\x41" gives 'A' (4*16+1 = 65), while "\x4" at the
            // end keeps "\x" and then adds '4' as a plain character.
            if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
                out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        default:
            out += '\\';
            out += n;
        }
    }
    return out;
}

// Wall-clock milliseconds since the epoch, so the value follows any change of the system clock.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Trailing separators are dropped, ASCII letters are upper-cased and '/' becomes '\', so "c:/Sim/"
// and "C:\SIM" both give "C:\SIM".
std::string FolderKey(const std::string& path)
{
    std::string dir = path;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    for (char& c : dir) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '/') c = '\\';
    }
    return dir;
}

// The hash names the Windows folder mutex and the registration event, so every spelling of one
// folder that FolderKey folds together shares them.
uint32_t FolderHash(const std::string& path)
{
    // FNV-1a of the folder's key.
    uint32_t hash = 2166136261u;
    for (unsigned char c : FolderKey(path)) hash = (hash ^ c) * 16777619u;
    return hash;
}

// Always gives at least one part: "" gives {""}, and "a\t" gives {"a", ""}.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            parts.push_back(line.substr(start));
            return parts;
        }
        parts.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// Trailing separators are removed so that PathOf never produces a doubled separator.
SimStore::SimStore(std::string dir) : m_dir(std::move(dir))
{
    while (!m_dir.empty() && (m_dir.back() == '\\' || m_dir.back() == '/')) m_dir.pop_back();
}

std::string SimStore::PathOf(const std::string& name) const
{
#ifdef _WIN32
    return m_dir + "\\" + name;
#else
    return m_dir + "/" + name;
#endif
}

// Creates every prefix that ends just before a separator, then the whole path. For "C:\a\b" the
// prefixes are "C:" (skipped), "C:\a" and "C:\a\b". The result of each create is ignored; only the
// final check decides the return value.
bool SimStore::EnsureDir() const
{
    // Create every level of the path, ignoring "already exists".
    for (size_t i = 1; i <= m_dir.size(); ++i) {
        if (i < m_dir.size() && m_dir[i] != '\\' && m_dir[i] != '/') continue;
        std::string part = m_dir.substr(0, i);
        if (part.size() == 2 && part[1] == ':') continue;  // drive letter
#ifdef _WIN32
        CreateDirectoryA(part.c_str(), nullptr);
#else
        mkdir(part.c_str(), 0777);
#endif
    }
#ifdef _WIN32
    DWORD attr = GetFileAttributesA(m_dir.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(m_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

#ifdef _WIN32
namespace {

// One named mutex per folder, opened once per process and kept: taking the lock is then a wait
// and a release.
HANDLE FolderMutex(const std::string& dir)
{
    static std::mutex lock;
    // The map is keyed by the folder hash, so equal keys reuse one handle for the rest of the
    // process.
    static std::map<uint32_t, HANDLE>* handles = new std::map<uint32_t, HANDLE>();  // never freed
    const uint32_t hash = FolderHash(dir);
    std::lock_guard<std::mutex> guard(lock);
    auto it = handles->find(hash);
    if (it != handles->end()) return it->second;
    char name[64];
    snprintf(name, sizeof(name), "Global\\HostsyncSimLock_%08X", static_cast<unsigned>(hash));
    // Opens the existing mutex when another process created it under this name. A failed creation
    // is not cached, so the next guard tries again.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex) (*handles)[hash] = mutex;
    return mutex;
}

bool WriteAll(HANDLE file, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace
#endif

// When the lock cannot be taken, m_locked stays false and the destructor releases nothing.
SimStore::Guard::Guard(SimStore& store) : m_handle(-1), m_locked(false)
{
#ifdef _WIN32
    HANDLE mutex = FolderMutex(store.Dir());
    if (!mutex) return;
    DWORD wait = WaitForSingleObject(mutex, INFINITE);
    // An abandoned lock (its holder died) is ours now, like a lock file closed by the system.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        m_locked = true;
        m_handle = reinterpret_cast<intptr_t>(mutex);
    }
#else
    store.EnsureDir();
    // flock with LOCK_EX blocks until the other holders unlock. The descriptor is kept even when
    // flock fails, so the destructor still closes it.
    int fd = open(store.PathOf("state.lock").c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX) == 0) m_locked = true;
    m_handle = fd;
#endif
}

SimStore::Guard::~Guard()
{
    if (m_handle == -1) return;
#ifdef _WIN32
    if (m_locked) ReleaseMutex(reinterpret_cast<HANDLE>(m_handle));  // the handle stays open for the next guard
#else
    if (m_locked) flock(static_cast<int>(m_handle), LOCK_UN);
    close(static_cast<int>(m_handle));
#endif
}

// A missing or unopenable file gives an empty string, the same as an empty file.
std::string SimStore::ReadFile(const std::string& name) const
{
#ifdef _WIN32
    HANDLE file = CreateFileA(PathOf(name).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string content;
    char buffer[16384];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
#else
    std::ifstream in(PathOf(name), std::ios::binary);
    if (!in) return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
#endif
}

// Writes `content` to `path` from scratch; the folder is created when the first try fails.
static bool WriteWhole(const SimStore& store, const std::string& path, const std::string& content)
{
    // Two attempts: when the first open fails, the folder is created before the second one.
    for (int attempt = 0; attempt < 2; ++attempt) {
#ifdef _WIN32
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            bool ok = WriteAll(file, content);
            return CloseHandle(file) && ok;
        }
#else
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            return static_cast<bool>(out);
        }
#endif
        if (attempt == 0) store.EnsureDir();
    }
    return false;
}

// The content goes to "<name>.new" and is then renamed over the target. A reader therefore sees
// either the old file or the new one in full.
bool SimStore::WriteFile(const std::string& name, const std::string& content) const
{
    std::string target = PathOf(name);
    std::string temp = target + ".new";
    if (!WriteWhole(*this, temp, content)) return false;
#ifdef _WIN32
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is flushed.
    return MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return rename(temp.c_str(), target.c_str()) == 0;
#endif
}

// Unlike WriteFile, the bytes are replaced in place rather than through a renamed copy. On POSIX
// it is a plain truncate-and-write.
bool SimStore::OverwriteFile(const std::string& name, const std::string& content) const
{
#ifdef _WIN32
    // Rewritten over the old bytes and cut only when shorter: under Wine, truncating a file costs
    // about twenty times as much as writing a small one.
    const std::string path = PathOf(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            LARGE_INTEGER size = {};
            bool ok = GetFileSizeEx(file, &size) && WriteAll(file, content);
            // SetEndOfFile cuts at the file position, which is content.size() after WriteAll. For
            // example, with 100 old bytes and 60 new ones, bytes 60 to 99 are removed.
            if (ok && size.QuadPart > static_cast<LONGLONG>(content.size())) ok = SetEndOfFile(file) != 0;
            return CloseHandle(file) && ok;
        }
        if (attempt == 0) EnsureDir();
    }
    return false;
#else
    return WriteWhole(*this, PathOf(name), content);
#endif
}

bool SimStore::AppendLine(const std::string& name, const std::string& line) const
{
    const std::string path = PathOf(name);
    // The line end is added here, so callers pass text without a final "\n".
    const std::string record = line + "\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
#ifdef _WIN32
        // With only FILE_APPEND_DATA access, each write lands at the current end of the file.
        HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            bool ok = WriteAll(file, record);
            return CloseHandle(file) && ok;
        }
#else
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (out) {
            out << record;
            return static_cast<bool>(out);
        }
#endif
        if (attempt == 0) EnsureDir();
    }
    return false;
}

bool SimStore::RemoveFile(const std::string& name) const
{
#ifdef _WIN32
    return DeleteFileA(PathOf(name).c_str()) != 0;
#else
    return std::remove(PathOf(name).c_str()) == 0;
#endif
}

std::vector<std::string> SimStore::ReadLines(const std::string& name) const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(name));
    std::string line;
    while (std::getline(in, line)) {
        // Strips the '\r' of a CRLF end. Empty lines are skipped, so blank lines never reach
        // callers.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::map<std::string, std::string> SimStore::ReadKv(const std::string& name) const
{
    std::map<std::string, std::string> kv;
    for (const std::string& line : ReadLines(name)) {
        size_t eq = line.find('=');
        // Lines without '=' are ignored. When a key repeats, the later line wins.
        if (eq == std::string::npos) continue;
        kv[UnescapeBytes(line.substr(0, eq))] = UnescapeBytes(line.substr(eq + 1));
    }
    return kv;
}

bool SimStore::WriteKv(const std::string& name, const std::map<std::string, std::string>& kv) const
{
    std::string content;
    // Entries come out in the map's key order, and the whole file is replaced through WriteFile.
    for (const auto& item : kv) content += EscapeBytes(item.first) + "=" + EscapeBytes(item.second) + "\n";
    return WriteFile(name, content);
}

}  // namespace hssim

#include "sim/modem/SimSettings.h"

namespace hssim {

std::string RegistrationEventName(const std::string& stateDir, unsigned long pid)
{
    char name[96];
    // One name per folder hash and process id, so servers of different folders or processes never
    // share an event.
    snprintf(name, sizeof(name), "Global\\HostsyncSimReg_%08X_%lu", static_cast<unsigned>(FolderHash(stateDir)), pid);
    return name;
}

}  // namespace hssim
