/*
 * Builds the band keys and their masks, turns an INI band section into at most four band commands,
 * and parses band and mask text. BuildBandKeyTable must fill the key lists and the mask map before
 * ComputeBandCommands can match section keys to groups. A group's command is sent whole when any
 * of its entries is missing from the modem reply, and it is left empty otherwise.
 */
#include "hostsync/sarcfg/SarBandKeys.h"

namespace SarRules {

const std::vector<int>& WcdmaBands()
{
    static const std::vector<int> bands = {1, 2, 4, 5, 8};
    return bands;
}

const std::vector<int>& LteBands()
{
    // 29 LTE bands and 5 WCDMA bands, two tables each: (29 + 5) * 2 = 68 keys.
    static const std::vector<int> bands = {1,  2,  3,  4,  5,  7,  8,  11, 12, 13,
                                           14, 17, 18, 19, 20, 21, 25, 26, 28, 29,
                                           30, 32, 38, 39, 40, 41, 42, 46, 66};
    return bands;
}

std::string BandMaskText(int band)
{
    if (band < 1) {
        return std::string();
    }
    // 2^(band-1): one leading digit 1, 2, 4 or 8 followed by (band-1)/4 zeros.
    static const char leading[4] = {'1', '2', '4', '8'};
    // Band 5: bit 4, leading[0] = '1', one zero, giving "0x10" = 16. Band 66: bit 65, leading[1] =
    // '2', sixteen zeros, giving 2 * 16^16 = 2^65.
    const int bit = band - 1;
    std::string text = "0x";
    text += leading[bit % 4];
    text.append(static_cast<size_t>(bit / 4), '0');
    return text;
}

std::string BandKey(int table, bool lte, int band)
{
    return "T" + std::to_string(table) + (lte ? "_LTE_B" : "_WCDMA_B") + std::to_string(band);
}

void BuildBandKeyTable(StringMap& bandToMask, StringList& table03G, StringList& table04G,
                       StringList& table13G, StringList& table14G)
{
    // Clearing first makes a repeated call give the same table; emplace alone would never replace
    // an existing mask.
    bandToMask.clear();
    table03G.clear();
    table04G.clear();
    table13G.clear();
    table14G.clear();

    for (int band : WcdmaBands()) table03G.push_back(BandKey(0, false, band));
    for (int band : LteBands()) table04G.push_back(BandKey(0, true, band));
    for (int band : WcdmaBands()) table13G.push_back(BandKey(1, false, band));
    for (int band : LteBands()) table14G.push_back(BandKey(1, true, band));

    // The same band gets the same mask in both tables, for example T0_LTE_B3 and T1_LTE_B3 both
    // map to "0x4".
    for (int table = 0; table < 2; ++table) {
        for (int band : WcdmaBands()) bandToMask.emplace(BandKey(table, false, band), BandMaskText(band));
        for (int band : LteBands()) bandToMask.emplace(BandKey(table, true, band), BandMaskText(band));
    }
}

bool IsSafeAtValue(const std::string& value)
{
    for (unsigned char c : value) {
        // Bytes from 0x80 up pass, because they are compared as unsigned char; an empty value
        // passes too.
        if (c < 0x20 || c == 0x7F || c == ';' || c == '"') {
            return false;
        }
    }
    return true;
}

bool IsSafeAtField(const std::string& value)
{
    return IsSafeAtValue(value) && value.find(',') == std::string::npos;
}

void ComputeBandCommands(const StringMap& sectionMap, const StringMap& bandToMask,
                         const StringList* keyLists[4], const std::string& replyTable0,
                         const std::string& replyTable1, StringMap* groupMaps[4],
                         std::string* commands[4], const BandRuleTexts& texts,
                         IGlobalTools::ILogEx* log)
{
    // The 3G groups start their command with 1, the 4G groups with 2.
    static const char typeDigit[4] = {'1', '2', '1', '2'};

    for (int g = 0; g < 4; ++g) {
        groupMaps[g]->clear();
    }

    // The section is walked in key order. A key that is in no list is ignored, and the lists are
    // disjoint, so each key lands in at most one group.
    for (const auto& entry : sectionMap) {
        for (int g = 0; g < 4; ++g) {
            bool inGroup = false;
            for (const auto& key : *keyLists[g]) {
                if (key == entry.first) {
                    inGroup = true;
                    break;
                }
            }
            if (!inGroup) {
                continue;
            }
            if (!IsSafeAtField(entry.second)) {
                if (log) log->WriteLog(0, texts.skipValue.c_str(), entry.first.c_str());
                continue;
            }
            auto mask = bandToMask.find(entry.first);
            if (mask != bandToMask.end()) {
                // Keyed by mask text as a string, so the order follows the text and not the band
                // number: "0x10" (band 5) comes before "0x2" (band 2).
                groupMaps[g]->emplace(mask->second, entry.second);
            }
        }
    }

    for (int g = 0; g < 4; ++g) {
        commands[g]->clear();
    }

    for (int g = 0; g < 4; ++g) {
        // Groups 0 and 1 are compared with table 0's reply, groups 2 and 3 with table 1's.
        const std::string& reply = (g < 2) ? replyTable0 : replyTable1;
        const std::string bare = std::string(1, typeDigit[g]) + ",";
        std::string command = bare;
        bool toSend = false;

        const StringMap& group = *groupMaps[g];
        size_t left = group.size();
        for (const auto& maskValue : group) {
            // Value "20" with mask "0x1" gives 20,"0x1"; in group 0 the probe 1,20,"0x1" is
            // searched anywhere in the reply.
            const std::string entryText = maskValue.second + ",\"" + maskValue.first + "\"";
            const std::string probe = bare + entryText;
            if (reply.find(probe) == std::string::npos) {
                toSend = true;
                if (log) log->WriteLog(2, texts.needSet[g].c_str(), probe.c_str());
            }
            command += entryText;
            if (--left != 0) {
                command += ",";
            }
        }
        // When every probe was found, the group is reset to the bare prefix. An empty group also
        // stays bare, and the next loop clears both cases.
        if (!toSend) {
            command = bare;
        }
        *commands[g] = command;
    }

    for (int g = 0; g < 4; ++g) {
        const std::string bare = std::string(1, typeDigit[g]) + ",";
        if (*commands[g] == bare) {
            commands[g]->clear();
            if (log) log->WriteLog(2, texts.doNotNeed[g].c_str());
        }
    }
}

// Trace of x,20,"0x1",18,"0x2": text up to the first comma is dropped, value "20" and mask "0x1"
// are taken, the remaining text up to the next comma is dropped, then "18" and "0x2" are taken,
// and the loop ends because no comma is left.
void ParseBandAndMaskReply(const std::string& reply, StringMap& out)
{
    out.clear();
    std::string rest = reply;
    while (rest.find(',') != std::string::npos) {
        rest.erase(0, rest.find(',') + 1);
        const size_t valueEnd = rest.find(',');
        if (valueEnd == std::string::npos) {
            break;
        }
        const std::string value = rest.substr(0, valueEnd);
        const size_t quote = rest.find('"');
        if (quote == std::string::npos) {
            break;
        }
        rest.erase(0, quote + 1);
        const size_t maskEnd = rest.find('"');
        if (maskEnd == std::string::npos) {
            break;
        }
        const std::string mask = rest.substr(0, maskEnd);
        // A pair with an empty mask or value is skipped, but parsing goes on.
        if (!mask.empty() && !value.empty()) {
            out.emplace(mask, value);
        }
    }
}

} // namespace SarRules
