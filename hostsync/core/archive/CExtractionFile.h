// A file of an extraction that this process holds for itself alone: opened with delete access and
// sharing nothing, so that no other process can open it for its data while it is held. It is
// either the temporary file an item's data are written to ("~hs", hexadecimal digits, ".tmp",
// beside the target), removed on every way out unless it was placed, or an existing target held
// from before a replace until the replace is done. Through its handle it is renamed (onto a
// target, or aside to a free temporary name of its folder) and deleted.
#pragma once

#include <windows.h>

#include <string>

#include "tools/UniqueHandle.h"

class CExtractionFile {
public:
    CExtractionFile() = default;
    ~CExtractionFile();
    CExtractionFile(const CExtractionFile&) = delete;
    CExtractionFile& operator=(const CExtractionFile&) = delete;
    CExtractionFile(CExtractionFile&& other) noexcept;
    CExtractionFile& operator=(CExtractionFile&& other) noexcept;

    // Creates a new empty file of a free temporary name in `folder` (ending in a separator). Names
    // are tried from one taken from the clock; only a name that exists is passed over: any other
    // error ends the try at once. False, with the system's error as the last error, when none was
    // made.
    bool Make(const std::string& folder);
    // Holds the existing file at `path`; false, with the system's error as the last error, when it
    // cannot be opened so (ERROR_DELETE_PENDING for a file deleted while another process holds it,
    // where the system tells it apart from an access denial).
    bool Hold(const std::string& path);

    bool IsOpen() const { return static_cast<bool>(m_file); }
    const char* Path() const { return m_path; }
    HANDLE Get() const { return m_file.get(); }

    // Gives the open file its attributes (0: normal); its times are left as they are.
    void SetAttributes(DWORD attributes);
    // Renames the file to `target`, replacing a file there when `replace`; it stays held. The
    // system error code is the last error after a failure.
    bool RenameTo(const std::string& target, bool replace);
    bool RenameTo(const char* target, bool replace);
    // Renames the file to a free temporary name of its own folder; it stays held. Neither rename
    // allocates memory.
    bool MoveAside();
    // Deletes the file through its handle and lets it go; false (the file kept, still held) when
    // the system refuses.
    bool Delete();
    // Lets the file go where it is now; a temporary file made here and never renamed onto a
    // target is removed.
    void Release();

    // The attributes of the file or folder at `path` (GetFileAttributes), through the seam below.
    static DWORD AttributesOf(const std::string& path);

    // Test seam: asked before each of these steps with the file's target (or its path; for Make,
    // each name tried, and the folder), an error other than 0 makes the step fail with it. Null:
    // never asked.
    enum class Step { Make, Hold, MoveAside, Rename, Attributes };
    using FaultSeam = DWORD (*)(Step step, const char* path);
    static void SetFaultSeam(FaultSeam seam);

private:
    void Remove();
    // False, with the last error set, when no file is held or the seam fails the step.
    bool MayChangeHeldFile(Step step, const char* path) const;

    char m_path[MAX_PATH] = {};
    UniqueFileHandle m_file;
    bool m_made = false;   // made here as a temporary file, not yet renamed onto a target
};
