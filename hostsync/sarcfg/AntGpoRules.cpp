/*
 * Holds the band -> index tables and the text rules for GPO tables. CutGpoReply pulls the two
 * table lines out of a modem reply, and MapBandValuesToIndices rekeys INI values by index. The two
 * builders turn an index -> value map into a table command; only the first compares each pair with
 * the modem's text, through GpoProbePresent.
 */
#include "hostsync/sarcfg/AntGpoRules.h"

namespace AntRules {

const BandIndexTable& AntBandTable()
{
    // Each table is built on the first call and then returned by reference.
    static const BandIndexTable table = {
        {"B17", "8"},  {"B13", "9"},  {"B12", "10"}, {"B29", "11"},  {"B18", "12"},
        {"B19", "13"}, {"B26", "14"}, {"B28B", "15"}, {"B20", "16"}, {"B5", "17"},
        {"B8", "19"},  {"B11", "20"}, {"B21", "21"}, {"B66", "22"},  {"B4", "23"},
        {"B3", "24"},  {"B2", "25"},  {"B39", "26"}, {"B1", "27"},   {"B30", "28"},
        {"B40", "29"}, {"B7", "30"},  {"B41", "31"}, {"B38", "32"},  {"B28A", "33"},
    };
    return table;
}

const BandIndexTable& AntBandTable470()
{
    static const BandIndexTable table = [] {
        static const char* const bands[26] = {"B1",  "B2",  "B3",  "B4",   "B5",   "B7",  "B8",
                                              "B12", "B13", "B14", "B17",  "B18",  "B19", "B20",
                                              "B21", "B25", "B26", "B28A", "B28B", "B30", "B38",
                                              "B39", "B40", "B41", "B42",  "B66"};
        BandIndexTable rows;
        for (int k = 0; k < 26; ++k) {
            // Each band gets two rows, so 26 bands give 52: band k's "_0" row has index 2k and its
            // "_1" row 2k+1, so "B3_1" (k 2) maps to "5".
            rows.emplace_back(std::string(bands[k]) + "_0", std::to_string(2 * k));
            rows.emplace_back(std::string(bands[k]) + "_1", std::to_string(2 * k + 1));
        }
        return rows;
    }();
    return table;
}

const std::vector<std::string>& AntIndexList470()
{
    static const std::vector<std::string> list = [] {
        std::vector<std::string> indices;
        // These 52 indices match AntBandTable470's rows and set BuildGpoCommand470's order.
        for (int i = 0; i < 52; ++i) indices.push_back(std::to_string(i));
        return indices;
    }();
    return list;
}

static void CutOne(std::string& text, const std::string& marker, size_t skip, std::string& table)
{
    const size_t pos = text.find(marker);
    if (pos != std::string::npos) {
        // A skip of 14 drops "+GTANTGPOCFG: " and leaves "0,0,...", while a skip of 0 keeps the
        // marker. The erase is in place, so the second cut searches after the first. If the marker
        // is missing, the cut starts at the beginning of the text.
        text.erase(0, pos + skip);
    }
    const size_t lineEnd = text.find("\r\n");
    if (lineEnd != std::string::npos) {
        // Without a line end, table keeps its old value.
        table = text.substr(0, lineEnd);
    }
}

void CutGpoReply(const std::string& reply, bool layout470, std::string& table0, std::string& table1)
{
    std::string text = reply;
    if (layout470) {
        CutOne(text, "+GTANTGPOCFG: 0,0,", 14, table0);
        CutOne(text, "+GTANTGPOCFG: 1,0,", 14, table1);
    } else {
        CutOne(text, "0,0,0", 0, table0);
        CutOne(text, "1,0,0", 0, table1);
    }
}

void MapBandValuesToIndices(const BandIndexTable& bandTable, const StringMap& section,
                            StringMap& indexToValue)
{
    indexToValue.clear();
    for (const auto& row : bandTable) {
        auto entry = section.find(row.first);
        if (entry != section.end()) {
            indexToValue.emplace(row.second, entry->second);
        }
    }
}

bool GpoProbePresent(const std::string& text, const std::string& probe)
{
    if (probe.empty()) {
        return true;
    }
    // A probe ending in a comma is delimited by itself. Otherwise the match must end the text or
    // be followed by a comma, so ",8,3" is found in ",8,3," but not in ",8,31".
    const bool delimited = probe.back() == ',';
    for (size_t pos = text.find(probe); pos != std::string::npos; pos = text.find(probe, pos + 1)) {
        const size_t after = pos + probe.size();
        if (delimited || after == text.size() || text[after] == ',') {
            return true;
        }
    }
    return false;
}

std::string BuildGpoCommand(const std::string& prefix, const StringMap& indexToValue,
                            const std::string& modemText, std::vector<std::string>& missingProbes)
{
    missingProbes.clear();
    std::string command = prefix;
    size_t left = indexToValue.size();
    for (const auto& pair : indexToValue) {
        std::string pairText = pair.first + "," + pair.second;
        // Every pair but the last ends with a comma: {8 -> 3, 9 -> 1} gives "8,3," and "9,1", with
        // probes ",8,3," and ",9,1".
        if (--left != 0) {
            pairText += ",";
        }
        const std::string probe = "," + pairText;
        if (!GpoProbePresent(modemText, probe)) {
            missingProbes.push_back(probe);
        }
        command += pairText;
    }
    // When every pair is already in the modem's text, or the map is empty, only the prefix is
    // returned.
    return missingProbes.empty() ? prefix : command;
}

std::string BuildGpoCommand470(const std::string& prefix, const std::vector<std::string>& indexList,
                               const StringMap& indexToValue)
{
    std::string command = prefix;
    bool first = true;
    for (const auto& index : indexList) {
        auto value = indexToValue.find(index);
        if (value == indexToValue.end()) {
            continue;
        }
        // Pairs follow indexList's order and are joined by commas with no trailing comma. No pair
        // is checked against the modem's text.
        if (!first) {
            command += ",";
        }
        command += index + "," + value->second;
        first = false;
    }
    return command;
}

} // namespace AntRules
