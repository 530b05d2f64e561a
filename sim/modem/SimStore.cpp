#include "SimStore.h"

#include <chrono>
#include <cstdio>
#include <fstream>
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

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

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

SimStore::Guard::Guard(SimStore& store) : m_handle(-1), m_locked(false)
{
    store.EnsureDir();
    std::string path = store.PathOf("state.lock");
#ifdef _WIN32
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED ov = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
        m_locked = true;
    }
    m_handle = reinterpret_cast<intptr_t>(h);
#else
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX) == 0) m_locked = true;
    m_handle = fd;
#endif
}

SimStore::Guard::~Guard()
{
    if (m_handle == -1) return;
#ifdef _WIN32
    HANDLE h = reinterpret_cast<HANDLE>(m_handle);
    if (m_locked) {
        OVERLAPPED ov = {};
        UnlockFileEx(h, 0, 1, 0, &ov);
    }
    CloseHandle(h);
#else
    if (m_locked) flock(static_cast<int>(m_handle), LOCK_UN);
    close(static_cast<int>(m_handle));
#endif
}

std::string SimStore::ReadFile(const std::string& name) const
{
    std::ifstream in(PathOf(name), std::ios::binary);
    if (!in) return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool SimStore::WriteFile(const std::string& name, const std::string& content) const
{
    EnsureDir();
    std::string target = PathOf(name);
    std::string temp = target + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) return false;
    }
#ifdef _WIN32
    return MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return rename(temp.c_str(), target.c_str()) == 0;
#endif
}

bool SimStore::AppendLine(const std::string& name, const std::string& line) const
{
    EnsureDir();
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::app);
    if (!out) return false;
    out << line << '\n';
    return static_cast<bool>(out);
}

bool SimStore::RemoveFile(const std::string& name) const
{
    return std::remove(PathOf(name).c_str()) == 0;
}

std::vector<std::string> SimStore::ReadLines(const std::string& name) const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(name));
    std::string line;
    while (std::getline(in, line)) {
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
        if (eq == std::string::npos) continue;
        kv[UnescapeBytes(line.substr(0, eq))] = UnescapeBytes(line.substr(eq + 1));
    }
    return kv;
}

bool SimStore::WriteKv(const std::string& name, const std::map<std::string, std::string>& kv) const
{
    std::string content;
    for (const auto& item : kv) content += EscapeBytes(item.first) + "=" + EscapeBytes(item.second) + "\n";
    return WriteFile(name, content);
}

}  // namespace hssim

#include "SimSettings.h"

namespace hssim {

std::string RegistrationEventName(const std::string& stateDir, unsigned long pid)
{
    // FNV-1a of the upper-cased folder path, so "C:\x" and "c:\X\" name the same folder.
    std::string dir = stateDir;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    uint32_t hash = 2166136261u;
    for (unsigned char c : dir) {
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (c == '/') c = '\\';
        hash = (hash ^ c) * 16777619u;
    }
    char name[96];
    snprintf(name, sizeof(name), "Global\\HostsyncSimReg_%08X_%lu", hash, pid);
    return name;
}

}  // namespace hssim
