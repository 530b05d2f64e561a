// Applies one configuration package (a ZIP archive whose name contains ".flz") to the service's
// folder: copy beside the program, extract the inner "ConfigSrv.zip", unpack it over the
// service's files, delete the package.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/UniqueHandle.h"

// Declared in hostsync/core/carrier: only the carrier-list merge below uses it.
class CPackageInfo;

class CPacketUpdate {
public:
    CPacketUpdate();
    explicit CPacketUpdate(std::string flzPath);
    ~CPacketUpdate();
    CPacketUpdate(const CPacketUpdate&) = delete;
    CPacketUpdate& operator=(const CPacketUpdate&) = delete;

    // 1 when no other process holds the package open; the package then stays open here, shared
    // for reading only, until its files are extracted.
    int TryOpenFile();
    // The system error code of TryOpenFile's failed open (0 after a successful one).
    DWORD GetOpenError() const { return m_dwOpenError; }
    int CheckPreConfigData();
    // 1 only when the package was applied whole; GetResult tells what happened otherwise.
    int FirmwarePacketUpdate();

    // What became of the package and what is to be done with it.
    enum class Outcome {
        Applied,   // extracted whole: delete it
        Partial,   // applied, some items refused or damaged (Refused): delete it
        Lasting,   // not applied for a reason that stays (Reason): delete it
        Passing,   // not applied for a reason that can pass (Reason): keep it, try again later
        Stopped,   // the service stops: ended early, keep it
    };
    struct Result {
        Outcome outcome = Outcome::Lasting;
        std::string reason;   // why it was not applied whole
        int refused = 0;      // items of the inner archive refused or damaged
        bool tablesReplaced = false;   // Passing: some tables of the package are in place and could not be put back
    };
    const Result& GetResult() const { return m_result; }
    // True when the outcome asks for the package's removal from the package folder.
    static bool RemovesPackage(Outcome outcome)
    {
        return outcome == Outcome::Applied || outcome == Outcome::Partial || outcome == Outcome::Lasting;
    }
    // A package that does not open as an archive and whose last-write time lies less than this
    // far from now, before or after, may still be being written: a reason that can pass. A time
    // further ahead is no recent change. Replaceable (0: never).
    static void SetRecentChangeWindow(DWORD milliseconds);
    void DeletePreBkPath();
    // Deletes the package from the package folder (two tries). False only when the file there is
    // no longer the one opened by TryOpenFile (rewritten or replaced since): it is then kept.
    bool DeleteUmdfFlz();

    int FileExists(const std::string& path);
    int UnzipPackageToTemp();
    int ReplacePacket();
    void RollbackPreviousPacket();

    // Completes newInfo with the carriers of oldInfo that it lacks, copying their customer package
    // and firmware image files from ConfigData into the temporary folder, and marks newInfo "FULL".
    // Always 1.
    int MergeCarrierList(CPackageInfo& newInfo, CPackageInfo& oldInfo);

    // Disk limits of one update: an extracted item, all extracted items of the package together,
    // and the space left free on the target volume after an item.
    static constexpr unsigned long long kMaxItemBytes = 256ULL << 20;
    static constexpr unsigned long long kMaxPackageBytes = 1ULL << 30;
    static constexpr unsigned long long kMinFreeBytes = 512ULL << 20;

    // Asked between steps, between items and before each item while an archive is opened: true
    // ends the update early (outcome Stopped), whatever the steps done so far found.
    using StopCheck = bool (*)(void* context);
    void SetStopCheck(StopCheck check, void* context)
    {
        m_budget.stopCheck = check;
        m_budget.stopContext = context;
    }

    // Free bytes available on the volume of a folder; false when they cannot be read.
    using FreeSpaceQuery = bool (*)(const char* folder, unsigned long long* freeBytes);
    // Replaces the system's free-space query (null puts it back).
    static void SetFreeSpaceQuery(FreeSpaceQuery query);
    // The update's pauses (before an unpacked archive is deleted, between the two tries of the
    // package's deletion) go through this function; ::Sleep unless replaced (null puts it back).
    using PauseFunc = void (*)(DWORD milliseconds);
    static void SetPauseFunction(PauseFunc pause);

    // What the extracted items of the package add up to, and whether that reached the limit; and
    // the tally of the archive extracted last.
    struct ExtractBudget {
        unsigned long long bytes = 0;
        bool exhausted = false;
        int extracted = 0;       // items written
        int files = 0;           // of those, files (not folders)
        int refused = 0;         // items refused or failed
        bool lowSpace = false;   // an item was refused for the free-space floor
        bool held = false;       // a file of the update was kept from it by another process
        std::string heldWhat;    // the first such file, with the step: "<step>: <file>"
        std::string occupied;    // a working path of the update that a folder occupies
        StopCheck stopCheck = nullptr;
        void* stopContext = nullptr;
        bool stopped = false;    // the update was asked to stop
        bool StopAsked()
        {
            if (!stopped && stopCheck != nullptr && stopCheck(stopContext))
                stopped = true;
            return stopped;
        }
        void NoteHeld(const std::string& file, const char* step)
        {
            if (!held)
                heldWhat = std::string(step) + ": " + file;
            held = true;
        }
        void NewArchive()
        {
            extracted = 0;
            files = 0;
            refused = 0;
            lowSpace = false;
            held = false;
            heldWhat.clear();
            occupied.clear();
        }
    };

private:
    int backupFlzZip();
    // The steps of FirmwarePacketUpdate; an exception out of them is FirmwarePacketUpdate's.
    void RunUpdateSteps();
    int unzipFlzPackage();
    int unZipDownloadFiles();
    int unZipFlsFiles();
    void ReleasePackage();
    enum class DeleteOutcome { Deleted, Failed, Changed };
    // One try of DeleteUmdfFlz; after Failed the system error code is the last error.
    DeleteOutcome DeleteAppliedPackage();
    DeleteOutcome CompareWithApplied(HANDLE file) const;
    void SetResult(Outcome outcome, const std::string& reason);
    // The outcome of a package step that left no inner archive to unpack.
    void SetResultWithoutInnerArchive(bool counted);
    // The working paths of this update's items (the inner archive's path when it is read).
    std::vector<std::string> WorkingFiles() const;

    std::string m_str_flzPath;
    std::string m_strFlzTmpPath;
    std::string m_strSrvExePath;
    std::string m_strDownloadZip;
    std::string m_strFwZip;
    ExtractBudget m_budget;
    // What the package's own items came to, kept while the inner archive is extracted.
    struct OuterTally {
        int refused = 0;
        bool lowSpace = false;
        bool held = false;
        std::string heldWhat;
        std::string occupied;
    } m_outer;
    UniqueFileHandle m_hFlz;   // the package, held against writers during the update
    // The package as TryOpenFile opened it (volume, file index, size, last-write time).
    BY_HANDLE_FILE_INFORMATION m_flzIdentity = {};
    bool m_bFlzIdentityKnown = false;
    DWORD m_dwOpenError = 0;
    DWORD m_dwBackupError = 0;   // system error code of a failed backup copy
    bool m_bBackupHeld = false;   // the backup copy's path is held by another process
    std::string m_strBackupPath;  // the backup copy's path
    std::string m_strBackupOccupied;   // the backup copy's path, when a folder occupies it
    bool m_bBackupLowSpace = false;   // the backup copy was refused for the free-space floor
    Result m_result;
};
