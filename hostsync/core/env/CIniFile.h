// INI reader over the Windows profile functions.
#pragma once

#include <map>
#include <string>
#include <vector>

class CIniFile {
public:
    // Longest key and value that GetSectionMap admits; longer entries are skipped, never cut.
    static const size_t kMaxKeyLength = 49;
    static const size_t kMaxValueLength = 48;

    CIniFile();
    explicit CIniFile(const char* path);
    virtual ~CIniFile();

    void SetFilePath(std::string path);

    // Longest text GetValue gives; a longer value comes back cut to it.
    static const size_t kMaxGetValueChars = 259;

    // Reads key of section; out gets the text (at most kMaxGetValueChars characters). Returns its
    // length, 0 when the file, section or key is missing.
    int GetValue(std::string section, std::string key, std::string& out);

    // Clears out, then fills it from the section: each entry is split at its last "=", pairs with
    // an empty key or value are skipped, and a key keeps its first value. Returns 1 when the
    // section held any text, 0 otherwise.
    int GetSectionMap(const char* section, std::map<std::string, std::string>& out);

    // The entries of a whole section of the file at path, in file order, read with the profile
    // function into a buffer of firstSize bytes that is doubled while the section comes back cut,
    // up to limit bytes. When it is still cut there, cut is true and its last entry, incomplete, is
    // not among the entries but in dropped: a cut entry is never used.
    struct SectionEntries {
        std::vector<std::string> entries;
        bool cut = false;
        std::string dropped;
    };
    static SectionEntries ReadSectionEntries(const char* section, const std::string& path, unsigned long firstSize,
                                             unsigned long limit);

private:
    std::string m_strFilePath;
};
