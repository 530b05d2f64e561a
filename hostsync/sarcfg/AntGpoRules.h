// Rules of the antenna tuning writers: the two band tables, the cutting of the modem's GPO table
// reply into the two table texts, and the building of the GPO table commands.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace AntRules {

using StringMap = std::map<std::string, std::string>;
using BandIndexTable = std::vector<std::pair<std::string, std::string>>;  // band key, GPO index

// CAntCfg's 25 rows ("B17" -> "8" ... "B28A" -> "33", no index 18).
const BandIndexTable& AntBandTable();
// CAntCfg_470's 52 rows ("B1_0" -> "0" ... "B66_1" -> "51").
const BandIndexTable& AntBandTable470();
// "0" ... "51", ascending numeric order.
const std::vector<std::string>& AntIndexList470();

// Cuts the two table texts out of a reply to "AT+GTANTGPOCFG?". Markers: "0,0,0" / "1,0,0" (the
// marker kept) or, for the 470 layout, "+GTANTGPOCFG: 0,0," / "+GTANTGPOCFG: 1,0," (the text kept
// from the 15th character of the marker). A found marker moves the text's start; each table text
// is then the text before the first "\r\n", or left as it was when there is no line end.
void CutGpoReply(const std::string& reply, bool layout470, std::string& table0, std::string& table1);

// For each row of the band table, the value of the section entry with exactly that key, keyed by
// the row's GPO index (an index keeps its first value).
void MapBandValuesToIndices(const BandIndexTable& bandTable, const StringMap& section,
                            StringMap& indexToValue);

// True when probe occurs in text at a place where it ends with "," or is followed by "," or by the
// end of the text, so ",9,1" is not taken for the start of ",9,12".
bool GpoProbePresent(const std::string& text, const std::string& probe);

// CAntCfg: prefix ("0,0,0," or "1,0,0,") followed by the index,value pairs in the map's order,
// joined by ","; missingProbes receives every probe ("," + pair, with the trailing "," of all but
// the last pair) that the modem text lacks. Returns the bare prefix when nothing is missing.
std::string BuildGpoCommand(const std::string& prefix, const StringMap& indexToValue,
                            const std::string& modemText, std::vector<std::string>& missingProbes);

// CAntCfg_470: prefix ("0," or "1,") followed by the index,value pairs in the order of indexList,
// joined by ",", for the indices that have a value.
std::string BuildGpoCommand470(const std::string& prefix, const std::vector<std::string>& indexList,
                               const StringMap& indexToValue);

} // namespace AntRules
