// Runs package updates the way the work thread does, from the folder this program was copied
// into: packet_update_driver [-free <MiB>] [-read <section> <key>] <package path>...
// -free makes the update see that many MiB free on every volume; -read reads the key of
// "SrvConfig.ini" beside the program before the first update and after each, and appends each
// value as a line to "read.txt" there. A package that does not open as an archive is never taken
// for one still being written unless -recent <ms> sets that window. -stop <n> makes the update's
// stop check answer "stop" from its n-th question on (counted over all packages); -throw <n> makes
// its n-th question throw std::bad_alloc instead. Holders of the update's files, kept open by this
// program until it ends, as another program would hold them (share: none, r, rw or rwd):
// -hold start <name> <share> opens <name> beside the program before the first package;
// -hold made <n> <share> tries to open the n-th temporary file of an extraction as soon as it is
// made, and appends "held" or "refused <error>" as a line to "holds.txt" beside the program;
// -hold replaced <name> <share> opens a target whose name ends with <name> once it is replaced.
// -letgo closes every such file when a replace or the hold of a target has failed, before the
// target is looked at or tried again. -fail <step> <name>[@<n>] <error> makes the step (make,
// hold, aside, rename, attributes) on a file whose path ends with <name> fail with that system
// error code, as the system would (the update's own files, through CExtractionFile's seam), every
// time or only the n-th time it is asked for that name; a rename is failed by its target's name,
// the making of a temporary file by its folder's ("tables\"). At the end, how often each such
// step was asked for its name is appended as a line "<name> <count>" to "faults.txt".
// -result appends the result's tablesReplaced flag (0 or 1) and its reason as a line to
// "result.txt" beside the program.
// Exit code of the last package:
// 1 when it is still held by another process, else 100 + 10 x outcome + DeleteUmdfFlz, the outcome
// being 1 applied, 2 applied in part, 3 failed for good, 4 kept for a reason that can pass,
// 5 stopped; the package is deleted (as the work thread does) only after 1, 2 and 3.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hostsync/core/archive/CArchiveReader.h"
#include "hostsync/core/archive/CExtractionFile.h"
#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/service/CPacketUpdate.h"

namespace {

unsigned long long g_freeBytes = 0;
unsigned long g_stopAt = 0;   // 0: never
unsigned long g_stopQuestions = 0;
unsigned long g_throwAt = 0;   // 0: never

bool CountedStop(void*)
{
    ++g_stopQuestions;
    if (g_throwAt != 0 && g_stopQuestions == g_throwAt)
        throw std::bad_alloc();
    return g_stopAt != 0 && g_stopQuestions >= g_stopAt;
}

struct Hold {
    std::string point;   // start, made, replaced
    std::string name;    // start, replaced: the file's name; made: the temporary file's number
    DWORD share = 0;
};
std::vector<Hold> g_holds;
std::vector<HANDLE> g_held;
bool g_letGo = false;
bool g_result = false;
unsigned long g_made = 0;

DWORD ShareOf(const char* text)
{
    if (strcmp(text, "r") == 0)
        return FILE_SHARE_READ;
    if (strcmp(text, "rw") == 0)
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (strcmp(text, "rwd") == 0)
        return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return 0;
}

void HoldFile(const char* path, DWORD share)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold of %s failed: %lu\n", path, GetLastError());
        exit(4);
    }
    g_held.push_back(file);
}

// A try to hold a temporary file of the update: its result goes to "holds.txt" beside the program.
void TryToHoldTemporary(const char* path, DWORD share)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        g_held.push_back(file);
    const std::string folder = CGlobalEnv::GetInstance()->GetRunPath();
    FILE* out = fopen((folder + "holds.txt").c_str(), "ab");
    if (out) {
        if (file != INVALID_HANDLE_VALUE)
            fprintf(out, "held\n");
        else
            fprintf(out, "refused %lu\n", error);
        fclose(out);
    }
}

bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && _stricmp(text.c_str() + text.size() - ending.size(), ending.c_str()) == 0;
}

void AtExtractionPoint(CArchiveReader::ExtractionPoint point, const char* path)
{
    if (point == CArchiveReader::ExtractionPoint::TemporaryMade)
        ++g_made;
    if ((point == CArchiveReader::ExtractionPoint::ReplaceFailed ||
         point == CArchiveReader::ExtractionPoint::HoldFailed) && g_letGo) {
        for (HANDLE file : g_held)
            CloseHandle(file);
        g_held.clear();
        return;
    }
    for (const Hold& hold : g_holds) {
        if (point == CArchiveReader::ExtractionPoint::TemporaryMade && hold.point == "made" &&
            strtoul(hold.name.c_str(), nullptr, 10) == g_made)
            TryToHoldTemporary(path, hold.share);
        if (point == CArchiveReader::ExtractionPoint::Replaced && hold.point == "replaced" &&
            EndsWith(path, "\\" + hold.name))
            HoldFile(path, hold.share);
    }
}

struct Fault {
    CExtractionFile::Step step;
    std::string name;
    unsigned long only = 0;    // 0: every time
    unsigned long asked = 0;
    DWORD error = 0;
};
std::vector<Fault> g_faults;

DWORD FaultOf(CExtractionFile::Step step, const char* path)
{
    for (Fault& fault : g_faults) {
        if (fault.step == step && EndsWith(path, "\\" + fault.name) && (++fault.asked == fault.only || fault.only == 0))
            return fault.error;
    }
    return 0;
}

bool StepOf(const char* text, CExtractionFile::Step* step)
{
    const struct { const char* name; CExtractionFile::Step step; } steps[] = {
        {"make", CExtractionFile::Step::Make},
        {"hold", CExtractionFile::Step::Hold},
        {"aside", CExtractionFile::Step::MoveAside},
        {"rename", CExtractionFile::Step::Rename},
        {"attributes", CExtractionFile::Step::Attributes},
    };
    for (const auto& known : steps) {
        if (strcmp(text, known.name) == 0) {
            *step = known.step;
            return true;
        }
    }
    return false;
}

bool FixedFreeSpace(const char*, unsigned long long* freeBytes)
{
    *freeBytes = g_freeBytes;
    return true;
}

void AppendValue(const std::string& folder, const char* section, const char* key)
{
    char value[256] = {};
    GetPrivateProfileStringA(section, key, "", value, sizeof value, (folder + "SrvConfig.ini").c_str());
    FILE* file = fopen((folder + "read.txt").c_str(), "ab");
    if (file) {
        fprintf(file, "%s\n", value);
        fclose(file);
    }
}

int Apply(const char* package)
{
    CPacketUpdate update(package);
    update.SetStopCheck(&CountedStop, nullptr);
    if (!update.TryOpenFile())
        return 1;
    update.CheckPreConfigData();
    int firmware = update.FirmwarePacketUpdate();
    CPacketUpdate::Outcome outcome = update.GetResult().outcome;
    if (g_result) {
        FILE* out = fopen((CGlobalEnv::GetInstance()->GetRunPath() + "result.txt").c_str(), "ab");
        if (out) {
            fprintf(out, "%d %s\n", update.GetResult().tablesReplaced ? 1 : 0, update.GetResult().reason.c_str());
            fclose(out);
        }
    }
    if ((firmware == 1) != (outcome == CPacketUpdate::Outcome::Applied))
        return 3;
    int code = 0;
    switch (outcome) {
    case CPacketUpdate::Outcome::Applied: code = 1; break;
    case CPacketUpdate::Outcome::Partial: code = 2; break;
    case CPacketUpdate::Outcome::Lasting: code = 3; break;
    case CPacketUpdate::Outcome::Passing: code = 4; break;
    case CPacketUpdate::Outcome::Stopped: code = 5; break;
    }
    bool deleted = false;
    if (CPacketUpdate::RemovesPackage(outcome)) {
        update.DeletePreBkPath();
        deleted = update.DeleteUmdfFlz();
    }
    return 100 + 10 * code + (deleted ? 1 : 0);
}

} // namespace

int main(int argc, char** argv)
{
    const char* section = nullptr;
    const char* key = nullptr;
    int arg = 1;
    CPacketUpdate::SetRecentChangeWindow(0);
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (strcmp(argv[arg], "-free") == 0 && arg + 1 < argc) {
            g_freeBytes = strtoull(argv[++arg], nullptr, 10) << 20;
            CPacketUpdate::SetFreeSpaceQuery(FixedFreeSpace);
        } else if (strcmp(argv[arg], "-recent") == 0 && arg + 1 < argc) {
            CPacketUpdate::SetRecentChangeWindow(strtoul(argv[++arg], nullptr, 10));
        } else if (strcmp(argv[arg], "-stop") == 0 && arg + 1 < argc) {
            g_stopAt = strtoul(argv[++arg], nullptr, 10);
        } else if (strcmp(argv[arg], "-throw") == 0 && arg + 1 < argc) {
            g_throwAt = strtoul(argv[++arg], nullptr, 10);
        } else if (strcmp(argv[arg], "-hold") == 0 && arg + 3 < argc) {
            Hold hold;
            hold.point = argv[++arg];
            hold.name = argv[++arg];
            hold.share = ShareOf(argv[++arg]);
            g_holds.push_back(hold);
        } else if (strcmp(argv[arg], "-fail") == 0 && arg + 3 < argc) {
            Fault fault;
            if (!StepOf(argv[++arg], &fault.step))
                return 2;
            fault.name = argv[++arg];
            const size_t at = fault.name.find('@');
            if (at != std::string::npos) {
                fault.only = strtoul(fault.name.c_str() + at + 1, nullptr, 10);
                fault.name.erase(at);
            }
            fault.error = strtoul(argv[++arg], nullptr, 10);
            g_faults.push_back(fault);
            CExtractionFile::SetFaultSeam(&FaultOf);
        } else if (strcmp(argv[arg], "-result") == 0) {
            g_result = true;
        } else if (strcmp(argv[arg], "-letgo") == 0) {
            g_letGo = true;
        } else if (strcmp(argv[arg], "-read") == 0 && arg + 2 < argc) {
            section = argv[++arg];
            key = argv[++arg];
        } else {
            return 2;
        }
    }
    if (arg >= argc)
        return 2;
    const std::string folder = CGlobalEnv::GetInstance()->GetRunPath();
    CArchiveReader::SetExtractionSeam(&AtExtractionPoint);
    for (const Hold& hold : g_holds) {
        if (hold.point == "start")
            HoldFile((folder + hold.name).c_str(), hold.share);
    }
    if (section)
        AppendValue(folder, section, key);
    int code = 2;
    for (; arg < argc; ++arg) {
        code = Apply(argv[arg]);
        if (section)
            AppendValue(folder, section, key);
    }
    if (!g_faults.empty()) {
        FILE* out = fopen((folder + "faults.txt").c_str(), "ab");
        if (out) {
            for (const Fault& fault : g_faults)
                fprintf(out, "%s %lu\n", fault.name.c_str(), fault.asked);
            fclose(out);
        }
    }
    return code;
}
