// Static helpers of the parameter commands: the run folder and the key=value splitter.
#pragma once

#include <string>
#include <utility>
#include <vector>

class CGlobalFunc {
public:
    virtual ~CGlobalFunc() = default;

    // The folder of the program file, with its trailing backslash; out is left unchanged when the
    // program path holds no backslash.
    static void GetRunDir(std::string& out);

    // Lower-cases the entry's ASCII letters and splits it at its first "=". False (key and value
    // untouched) when there is no "="; either side may be empty.
    static bool SplitKeyValue(const char* entry, std::string& key, std::string& value);

    // True for a plain file name that names a file directly in the folder it is appended to and
    // no device (FileNameRules::IsPlainFileName).
    static bool IsPlainFileName(const std::string& name);

    // Largest buffer ReadSectionPairs reads a section into.
    static const unsigned long kSectionLimit = 1024ul * 1024ul;

    // Reads a section of an INI file with the profile function into a buffer of bufferSize bytes,
    // doubled while the section does not fit, up to kSectionLimit bytes, and gives, in file order,
    // the entries that SplitKeyValue splits. A section still cut at that size loses its cut last
    // entry, with a level-0 line on the shared log. Empty when the section is missing or empty.
    static std::vector<std::pair<std::string, std::string>> ReadSectionPairs(const char* section,
                                                                             const std::string& path,
                                                                             unsigned long bufferSize);
};
