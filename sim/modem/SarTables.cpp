/*
 * Implements the stateful body-SAR, TAS and antenna-tuning commands as handlers registered by
 * prefix with the engine. Each handler splits what follows the command name into a query ('?') or
 * a write ('='). It reads the whole key=value SAR file from the store, changes it and writes it
 * back while the engine holds the folder's lock. Every handler returns true, so these commands
 * never reach the script, and bad input gets ERROR. Table entries are keyed by family, current
 * profile, type digit and mask, so each profile keeps its own table.
 */
#include "sim/modem/SarTables.h"

#include "sim/modem/ModemEngine.h"

#include <cctype>

namespace hssim {

namespace {

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";

std::string StripLineEnd(const std::string& command)
{
    std::string text = command;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

std::string TrimLeft(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    return text.substr(i);
}

// What follows the command name: '?' for a query, '=' with its argument for a write.
enum class Op { Query, Set, Other };

// nameLength is the registered prefix length, and the registry has already matched the name
// case-insensitively. For example, with length 11, "AT+GTTASCFG= 3\r\n" gives Set with argument
// "3", "AT+GTTASCFG?" gives Query, and a bare name gives Other.
Op Split(const std::string& command, size_t nameLength, std::string& argument)
{
    const std::string rest = TrimLeft(StripLineEnd(command).substr(nameLength));
    if (rest == "?") return Op::Query;
    if (!rest.empty() && rest[0] == '=') {
        argument = TrimLeft(rest.substr(1));
        return Op::Set;
    }
    return Op::Other;
}

// "<t>,<v>,"<mask>",<v>,"<mask>"..." -> type digit and (mask -> value); false when malformed.
bool ParseBandCommand(const std::string& argument, std::string& type, std::map<std::string, std::string>& entries)
{
    // For example, 1,10,"0x1",20,"0x2" gives type "1" with 0x1 mapped to 10 and 0x2 to 20. Each
    // value must be non-empty and each mask must start with 0x plus at least one more character. A
    // repeated mask keeps its last value.
    const size_t comma = argument.find(',');
    if (comma == std::string::npos) return false;
    type = argument.substr(0, comma);
    if (type != "1" && type != "2") return false;
    size_t pos = comma + 1;
    while (pos < argument.size()) {
        const size_t open = argument.find(",\"", pos);
        if (open == std::string::npos || open == pos) return false;
        const std::string value = argument.substr(pos, open - pos);
        const size_t close = argument.find('"', open + 2);
        if (close == std::string::npos) return false;
        const std::string mask = argument.substr(open + 2, close - open - 2);
        if (mask.size() < 3 || mask.compare(0, 2, "0x") != 0) return false;
        entries[mask] = value;
        pos = close + 1;
        // Succeeds only when a closing quote ends the argument. A trailing comma, or nothing after
        // the type, leaves the loop and returns false.
        if (pos == argument.size()) return true;
        if (argument[pos] != ',') return false;
        ++pos;
    }
    return false;
}

// One SAR family (body SAR or TAS): enable flag, profile, per-profile entries.
struct SarFamily {
    const char* key;       // state key prefix: "dpr" or "tas"
    const char* replyTag;  // "+BODYSAR: " or "+GTTAS: "
};

bool HandleEnable(SimStore& store, const std::string& command, size_t nameLength, const std::string& key,
                  std::string& reply)
{
    std::string argument;
    // Only a write with a non-empty argument is accepted, stored verbatim; a query gets ERROR.
    if (Split(command, nameLength, argument) != Op::Set || argument.empty()) {
        reply = kError;
        return true;
    }
    auto kv = store.ReadKv(kSarTablesFile);
    kv[key] = argument;
    store.WriteKv(kSarTablesFile, kv);
    reply = kOk;
    return true;
}

bool HandleProfile(SimStore& store, const std::string& command, size_t nameLength, const SarFamily& family,
                   std::string& reply)
{
    std::string argument;
    // Only profile 0 or 1 is accepted. The chosen profile decides which entries later table
    // commands read and write.
    if (Split(command, nameLength, argument) != Op::Set || (argument != "0" && argument != "1")) {
        reply = kError;
        return true;
    }
    auto kv = store.ReadKv(kSarTablesFile);
    kv[std::string(family.key) + ".profile"] = argument;
    store.WriteKv(kSarTablesFile, kv);
    reply = kOk;
    return true;
}

bool HandleTable(SimStore& store, const std::string& command, size_t nameLength, const SarFamily& family,
                 std::string& reply)
{
    std::string argument;
    const Op op = Split(command, nameLength, argument);
    auto kv = store.ReadKv(kSarTablesFile);
    const std::string profileKey = std::string(family.key) + ".profile";
    // Profile 0 is used when none is stored. For example, family dpr, profile 1, type 2 and mask
    // 0x4 are stored as key dpr.p1.2.0x4.
    const std::string profile = kv.count(profileKey) ? kv[profileKey] : "0";
    const std::string entryPrefix = std::string(family.key) + ".p" + profile + ".";
    if (op == Op::Query) {
        reply = "\r\n";
        // The map is ordered, so the query lists entries sorted by key text, type first and then
        // mask. Each line has the tag, type, value and quoted mask.
        for (const auto& item : kv) {
            if (item.first.compare(0, entryPrefix.size(), entryPrefix) != 0) continue;
            // key: <family>.p<profile>.<type>.<mask>
            const std::string rest = item.first.substr(entryPrefix.size());
            const size_t dot = rest.find('.');
            if (dot == std::string::npos) continue;
            reply += family.replyTag + rest.substr(0, dot) + "," + item.second + ",\"" + rest.substr(dot + 1) + "\"\r\n";
        }
        reply += kOk;
        return true;
    }
    std::string type;
    std::map<std::string, std::string> entries;
    if (op != Op::Set || !ParseBandCommand(argument, type, entries)) {
        reply = kError;
        return true;
    }
    // New entries are merged in; masks not named keep their old values in this profile.
    for (const auto& entry : entries) kv[entryPrefix + type + "." + entry.first] = entry.second;
    store.WriteKv(kSarTablesFile, kv);
    reply = kOk;
    return true;
}

// A plain value that a write sets and a query shows ("<tag><value>").
bool HandleValue(SimStore& store, const std::string& command, size_t nameLength, const std::string& key,
                 const std::string& replyTag, std::string& reply)
{
    std::string argument;
    const Op op = Split(command, nameLength, argument);
    auto kv = store.ReadKv(kSarTablesFile);
    if (op == Op::Query) {
        // An unset value is shown as the bare tag, still followed by OK.
        reply = "\r\n" + replyTag + (kv.count(key) ? kv[key] : std::string()) + "\r\n" + kOk;
        return true;
    }
    if (op != Op::Set || argument.empty()) {
        reply = kError;
        return true;
    }
    kv[key] = argument;
    store.WriteKv(kSarTablesFile, kv);
    reply = kOk;
    return true;
}

bool HandleGpo(SimStore& store, const std::string& command, size_t nameLength, std::string& reply)
{
    std::string argument;
    const Op op = Split(command, nameLength, argument);
    auto kv = store.ReadKv(kSarTablesFile);
    if (op == Op::Query) {
        reply = "\r\n";
        // Each table is stored as the whole write argument, table number included, and the query
        // echoes it back.
        for (const char* table : {"ant.gpo.0", "ant.gpo.1"}) {
            if (kv.count(table)) reply += "+GTANTGPOCFG: " + kv[table] + "\r\n";
        }
        reply += kOk;
        return true;
    }
    const size_t comma = argument.find(',');
    // The table number is the text before the first comma, so an argument without a comma gets
    // ERROR.
    const std::string table = comma == std::string::npos ? std::string() : argument.substr(0, comma);
    if (op != Op::Set || (table != "0" && table != "1")) {
        reply = kError;
        return true;
    }
    kv["ant.gpo." + table] = argument;
    store.WriteKv(kSarTablesFile, kv);
    reply = kOk;
    return true;
}

void RegisterFamily(const char* enableName, const char* profileName, const char* tableName, const SarFamily& family)
{
    const std::string enable = enableName, profile = profileName, table = tableName;
    const std::string enableKey = std::string(family.key) + ".enable";
    // Each lambda captures its own copies of the name and key, so it outlives these locals. The
    // name length tells the handler where the argument starts.
    RegisterCommandHandler(enable, [enable, enableKey](SimStore& s, const std::string& c, std::string& r) {
        return HandleEnable(s, c, enable.size(), enableKey, r);
    });
    RegisterCommandHandler(profile, [profile, family](SimStore& s, const std::string& c, std::string& r) {
        return HandleProfile(s, c, profile.size(), family, r);
    });
    RegisterCommandHandler(table, [table, family](SimStore& s, const std::string& c, std::string& r) {
        return HandleTable(s, c, table.size(), family, r);
    });
}

void RegisterValue(const char* name, const char* key, const char* replyTag)
{
    const std::string command = name, stateKey = key, tag = replyTag;
    RegisterCommandHandler(command, [command, stateKey, tag](SimStore& s, const std::string& c, std::string& r) {
        return HandleValue(s, c, command.size(), stateKey, tag, r);
    });
}

}  // namespace

void RegisterSarTableHandlers()
{
    // AT+BODYSAR is a prefix of the other two names. The longest-prefix rule sends AT+BODYSAREN
    // and AT+BODYSARPROFILE to their own handlers and anything else starting with AT+BODYSAR to
    // the table handler. AT+GTTAS and AT+GTTASCFG split the same way.
    RegisterFamily("AT+BODYSAREN", "AT+BODYSARPROFILE", "AT+BODYSAR", SarFamily{"dpr", "+BODYSAR: "});
    RegisterFamily("AT+GTTASEN", "AT+GTTASPROFILE", "AT+GTTAS", SarFamily{"tas", "+GTTAS: "});
    RegisterValue("AT+GTTASCFG", "tas.cfg", "+GTTASCFG: ");
    RegisterValue("AT+GTANTTUNINGEN", "ant.enable", "+GTANTTUNINGEN: ");
    RegisterValue("AT+GTANTCTRLMODE", "ant.ctrlmode", "+GTANTCTRLMODE: ");
    RegisterValue("AT+GTANTTUNEMODE", "ant.tunemode", "+GTANTTUNEMODE: ");
    RegisterCommandHandler("AT+GTANTGPOCFG", [](SimStore& s, const std::string& c, std::string& r) {
        return HandleGpo(s, c, std::string("AT+GTANTGPOCFG").size(), r);
    });
}

}  // namespace hssim
