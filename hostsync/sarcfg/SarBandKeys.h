// Rules shared by the body SAR and TAS table writers: the band key table with the mask texts, the
// band command rule that turns an INI band section into four band commands, the reply parser of
// GetBandAndMaskMap, and the checks that keep table values and file-name parts harmless.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "tools/IGlobalTools.h"

namespace SarRules {

using StringMap = std::map<std::string, std::string>;
using StringList = std::list<std::string>;

// Band numbers of each technology, ascending.
const std::vector<int>& WcdmaBands();
const std::vector<int>& LteBands();

// "0x" followed by the hexadecimal digits of 2^(band-1), built as text (band 66 is wider than
// 64 bits). Empty for a band below 1.
std::string BandMaskText(int band);

// Band key such as "T0_WCDMA_B1" or "T1_LTE_B66".
std::string BandKey(int table, bool lte, int band);

// Rebuilds the band key table from empty: the 68 keys with their mask texts and the four key
// lists (table 0 3G, table 0 4G, table 1 3G, table 1 4G), each in ascending band order.
void BuildBandKeyTable(StringMap& bandToMask, StringList& table03G, StringList& table04G,
                       StringList& table13G, StringList& table14G);

// True when a value may stand inside an AT command line: no CR, LF, ';', double quote or other
// control character.
bool IsSafeAtValue(const std::string& value);

// True when a value may stand inside an AT command line as one field of it (a band value, a GPO
// value, one parameter): IsSafeAtValue and no ",", which would split it into two fields and shift
// every field after it.
bool IsSafeAtField(const std::string& value);

// Log texts of one family for the band command rule. needSet[g] takes the probe (%s);
// doNotNeed[g] takes nothing; skipValue takes the band key (%s). Groups: 0 = table 0 3G,
// 1 = table 0 4G, 2 = table 1 3G, 3 = table 1 4G.
struct BandRuleTexts {
    std::string needSet[4];
    std::string doNotNeed[4];
    std::string skipValue;
};

// The band command rule. Fills the four group value maps (mask text -> value) from the section and
// builds the four band commands: empty, or the type digit, "," and every entry of the group when
// one of its probes is missing from the table's modem reply. A value that may not stand in an AT
// command as one field (IsSafeAtField) is left out of its group with a level-0 line.
void ComputeBandCommands(const StringMap& sectionMap, const StringMap& bandToMask,
                         const StringList* keyLists[4], const std::string& replyTable0,
                         const std::string& replyTable1, StringMap* groupMaps[4],
                         std::string* commands[4], const BandRuleTexts& texts,
                         IGlobalTools::ILogEx* log);

// Collects (mask -> value) pairs from a text laid out like a band command: a leading field, then
// value and double-quoted mask pairs, all separated by commas. A mask already present keeps its
// first value.
void ParseBandAndMaskReply(const std::string& reply, StringMap& out);

} // namespace SarRules
