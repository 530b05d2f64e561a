// What CLog and CLogEx share: the program's folder, the LOG_LV threshold, the computed log path
// and the writing of one record.
#pragma once

#include "tools/IGlobalTools.h"

#include <cstdarg>
#include <string>

namespace LogFileHelper {

// Longest message text of one record; longer texts are cut.
constexpr int kMaxMessage = 16383;

// The program's folder with its trailing backslash ("" when the module path cannot be read whole
// into 260 bytes or holds no backslash).
std::string ModuleFolder();

// The program's file name after its last backslash ("" when the module path cannot be read whole
// into 260 bytes or holds no backslash).
std::string ModuleFileName();

// "nxconfig.ini" beside the program; "" when the program's folder is unknown.
std::string IniPath();

// LOG_LV of section BASE_CONFIG, -1 when missing or when `iniPath` is "". The file is read again
// only when it has changed since the last read (tools/CachedSettings.h).
int ReadLogLevel(const std::string& iniPath);

// The LOG_PATH folder name to use: the configured one when it is a plain relative folder name,
// else the default. Read as LOG_LV is.
std::string LogFolderName(const std::string& iniPath);

// The log file under the common application-data folder: the program's file name followed by
// `suffix`, in "<LOG_PATH>\logs\", creating both folders. Returns false (and leaves `path`
// alone) when the application-data folder cannot be found or the LOG_PATH folder not made.
bool ComputeLogPath(const std::string& iniPath, const char* suffix, std::string& path);

// Appends one record (header, message, line end) to `path` in text mode. The file is shared for
// reading only while the record is written. The writers of this system (threads, processes,
// programs of other sessions) take turns at each log file through a named mutex of the global
// namespace (TurnName), and wait for their turn for seconds, so none of them loses a record to
// another. Only SYSTEM, Administrators and the account that made a turn may open it; a turn made
// first by another owner is not used. An open refused all the same comes from another program
// holding the file: it is tried again for a few tens of milliseconds, and the record is dropped
// when it is still refused. From then on, until an open succeeds again, each record is tried once
// and dropped at once when refused; the first record written after such a hold is preceded by the
// record "<N> records dropped while another program held the log file". A writer that has no turn
// (none can be made or opened, or the one there is not used) writes as writers did before there
// were turns: each refused open is tried again for those tens of milliseconds, and a record
// dropped all the same is not counted. It looks for the turn again after a refused open and after
// a second. The turn of a file is opened once per process and kept.
void WriteRecord(const std::string& path, const char* format, va_list args);

// The name of the named mutex through which the writers of this system take turns at the log
// file `path`, the same for every spelling of it: relative or full, with "." and ".." parts,
// forward slashes, short (8.3) names of the parts that exist, in any letter case.
// "Global\HostsyncLogTurn_" and a 64-bit hash, in 16 hexadecimal digits, of the full path in its
// long spelling and in capitals (a kernel object name holds no backslash after its namespace and is
// bounded in length, which a path is not). Two files whose hashes meet share a turn, which costs
// only waits. Reads the disk: the loggers ask it once per spelling.
std::string TurnName(const std::string& path);

// WriteLog of both loggers: the LOG_LV test (before the lock, nothing else happens when the
// level does not pass); then, under `lock`, the path computation with `suffix` and the record.
// The path is computed at every record when `pathSet` is null, otherwise only while *pathSet is
// false. Returns `level`.
int WriteLevelled(CRITICAL_SECTION& lock, const std::string& iniPath, std::string& logPath,
                  const char* suffix, const bool* pathSet, int level, const char* format,
                  va_list args);

// What each program's GetLogInstance does: `slot` holds the program's one logger, made on the
// first call as an ILogEx from GetToolObject bound to `fileName` in the program's folder, and
// kept for the life of the process. While the factory yields none, or the program's module path
// cannot be read whole into 520 bytes, a logger that drops every record is returned instead and
// the next call tries again, so callers always get a usable logger.
IGlobalTools::ILogEx* ProgramLog(IGlobalTools::ILogEx*& slot, const char* fileName);

// A logger that drops every record, for callers that write no log; lives as long as the process.
IGlobalTools::ILogEx* DroppingLog();

} // namespace LogFileHelper
