/*
 * Wraps each carrier-switch and version query as one AT command sent over an MBIM channel taken
 * from the tools factory. Each public function holds the OEM lock, opens the channel, sends its
 * command and checks the reply with IsOkReply before parsing it. Parsing works on the reply text:
 * it cuts out the part after a prefix or inside quotes, splits it at dots or commas, and reads
 * leading digits. The version checks compare only the tail parts of a version, ignoring case. The
 * channel is released before the reply is parsed, or by its owner when a function returns early.
 */
#include "hostsync/core/carrier/OemApi.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "hostsync/core/common/AtReplyVerdict.h"
#include "tools/IGlobalTools.h"
#include "tools/OemLock.h"
#include "tools/UniqueHandle.h"

namespace {

// The size of the buffer each command is formatted into; snprintf cuts longer text and keeps the
// terminator.
constexpr size_t kCommandSize = 260;

// Arguments that are left out default to empty text, so a format with fewer or more %s than given
// still reads valid strings; every line is written at level 2.
void Log(const char* format, const char* a = "", const char* b = "", const char* c = "")
{
    GetLogInstance()->WriteLog(2, format, a, b, c);
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A null pointer reads as empty text, so callers can log and compare it without checking for null.
std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// Keeps digits and any character listed in keep, in order: "+GTX: 1, 23\r" with keep "," gives
// "1,23", and with null keep gives "123".
std::string KeepOnly(const std::string& text, const char* keep)
{
    std::string out;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) || (keep != nullptr && std::strchr(keep, c) != nullptr))
            out += c;
    }
    return out;
}

// Reads the leading decimal digits of text; an empty text reads 0, a too large number INT_MAX.
int ReadNumber(const std::string& text)
{
    long long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        // "12a3" reads 12: the loop stops at the first non-digit. The check after each step keeps
        // the long long from growing past INT_MAX.
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

// The text between the first and the last double quote, or the whole text without two of them.
std::string Quoted(const std::string& reply)
{
    size_t first = reply.find('"');
    size_t last = reply.rfind('"');
    // A reply with a single quote has first == last, so it is returned whole; "x \"1.2.3\" y"
    // gives 1.2.3.
    if (first == std::string::npos || last == first)
        return reply;
    return reply.substr(first + 1, last - first - 1);
}

// Removes up to count leading dot-separated parts: "A.B.C.D" with 2 gives "C.D". Once no dot is
// left the text stays as it is, so "A.B" with 3 gives "B".
std::string DropParts(std::string text, int count)
{
    for (int i = 0; i < count; ++i) {
        size_t dot = text.find('.');
        if (dot != std::string::npos)
            text = text.substr(dot + 1);
    }
    return text;
}

// Joins the parts from index first with dots: {A,B,C,D} from 2 gives "C.D", and a first past the
// end gives empty text.
std::string JoinFrom(const std::vector<std::string>& parts, size_t first)
{
    std::string out;
    for (size_t i = first; i < parts.size(); ++i) {
        if (i > first)
            out += ".";
        out += parts[i];
    }
    return out;
}

// A channel object from the tools factory, closed (and so deleted) when its owner goes.
UniqueMbimChannel TakeChannel()
{
    return AcquireToolObject<UniqueMbimChannel>(IID_IMbimChannel);
}

bool OpenChannel(const UniqueMbimChannel& channel)
{
    // OpenMbimChannel reports success as 0.
    return channel->OpenMbimChannel() == 0;
}

bool Execute(const UniqueMbimChannel& channel, const char* command, std::string* reply)
{
    // The length passed excludes the terminator. A return of 0 means the command went through, not
    // that the modem accepted it; callers check that with IsOkReply.
    return channel->ExecuteCmd(command, static_cast<int>(std::strlen(command)), reply, nullptr, AT_DEVICE_SERVICE_ID,
                               1) == 0;
}

struct SwitchKind {
    const char* query;
    const char* prefix;
};

// Types 1 to 4 select kinds[type - 1], so type 2 uses the GTMSELCAR query and prefix. Any other
// type gets null, so the restore kind has nothing to read.
const SwitchKind* KindOf(int type)
{
    static const SwitchKind kinds[] = {
        {"AT+GTLOCKCAR?\r\n", "+GTLOCKCAR:"},
        {"AT+GTMSELCAR?\r\n", "+GTMSELCAR:"},
        {"AT+GTASELCAR?\r\n", "+GTASELCAR:"},
        {"AT+GTFDCAR?\r\n", "+GTFDCAR:"},
    };
    return (type >= 1 && type <= 4) ? &kinds[type - 1] : nullptr;
}

} // namespace

// Reads the installed firmware and customer-package versions and compares them with the new ones,
// each as text without regard to case.
OemFlashCheckResult OEM_Check_If_FlashCurrentCarrier(const char* newModemFlsVersion, const char* newNvmVersion)
{
    OemLockHold lock;
    const std::string newModem = Text(newModemFlsVersion);
    const std::string newNvm = Text(newNvmVersion);
    Log("[Info-OEM] OEM_Check_If_FlashCurrentCarrier,newModemFlsVersion: %s ,newNvmVersion: %s.", newModem.c_str(),
        newNvm.c_str());
    // Result stays false unless both installed versions are read, and then both flash flags stay
    // false too.
    OemFlashCheckResult result = {false, false, false};
    std::string modemVersion;
    // Replaced by its tail only once a reply has been parsed; if no reply is parsed, modemVersion
    // stays empty and the comparison below is skipped.
    std::string modemVersionNew = newModem;
    std::string nvmVersion;

    UniqueMbimChannel channel = TakeChannel();
    if (channel) {
        if (!OpenChannel(channel)) {
            Log("[Info-OEM][Error]OpenMbimChannel Fail.");
        } else {
            std::vector<std::string> parts;
            std::string reply;
            if (!Execute(channel, " AT+GTMCFWVER?\r\n", &reply)) {
                Log("[Info-OEM][Error]ExecuteCmd AT+GTMCFWVER Error.");
            } else {
                Log("[Info-OEM]ExecuteCmd AT+GTMCFWVER done. Response Data is: %s", reply.c_str());
                if (IsOkReply(reply)) {
                    SplitVersion(Quoted(reply), parts);
                    // Firmware versions are compared from their third part on: a quoted reply
                    // "A.B.C.D" gives "C.D", and a new "X.Y.C.D" also gives "C.D", so
                    // FlashModemImage is false.
                    modemVersion = JoinFrom(parts, 2);
                    modemVersionNew = DropParts(newModem, 2);
                    Log("[Info-OEM]FWImage comparing str_modemVersion part is:%s , str_modemVersionNew part is:%s",
                        modemVersion.c_str(), modemVersionNew.c_str());
                } else {
                    // When the first reply is not OK, ati8 is asked instead, and its version is
                    // compared from the fourth part on, on both sides.
                    std::string oldReply;
                    if (!Execute(channel, "ati8\r\n", &oldReply)) {
                        Log("[Info-OEM][Error]ExecuteCmd ati8 Error.");
                    } else {
                        Log("[Info-OEM][Success]ExecuteCmd ati8 Success. Response Data is: %s", oldReply.c_str());
                        parts.clear();
                        SplitVersion(Quoted(oldReply), parts);
                        modemVersion = JoinFrom(parts, 3);
                        modemVersionNew = DropParts(newModem, 3);
                        Log("[Info-OEM]FWImage(old) comparing str_modemVersion part is:%s, str_modemVersionNew part "
                            "is:%s",
                            modemVersion.c_str(), modemVersionNew.c_str());
                    }
                }
            }

            // Runs whether or not the firmware query succeeded; only both results together set
            // Result.
            std::string packReply;
            if (!Execute(channel, "AT+GTCUSTPACKVER?\r\n", &packReply)) {
                Log("[Info-OEM][Error]ExecuteCmd GTCUSTPACKVER Error.");
            } else {
                Log("[Info-OEM][Success]ExecuteCmd GTCUSTPACKVER Success. Response Data is: %s", packReply.c_str());
                nvmVersion = Quoted(packReply);
                parts.clear();
                SplitVersion(nvmVersion, parts);
                GetLogInstance()->WriteLog(2, "[Info-OEM]CustPack version contains %d segments",
                                           static_cast<int>(parts.size()));
                // Six or more parts: part 3 and part 5; fewer keep the quoted text whole.
                if (parts.size() >= 6)
                    nvmVersion = parts[3] + "." + parts[5];
                Log("[Info-OEM]CustPack comparing str_nvmVersion part is:%s  ,str_nvmVersionNew part is:%s",
                    nvmVersion.c_str(), newNvm.c_str());
            }
        }
        channel.reset();
    }

    // Only both non-empty installed versions decide the flags; the new versions may be empty and
    // then simply count as different.
    if (!modemVersion.empty() && !nvmVersion.empty()) {
        result.Result = true;
        result.FlashModemImage = Upper(modemVersion) != Upper(modemVersionNew);
        result.FlashNVMImage = Upper(nvmVersion) != Upper(newNvm);
    }
    Log("[Info-OEM] Result: %s, FlashModemImage: %s, FlashNVMImage: %s", result.Result ? "true" : "false",
        result.FlashModemImage ? "true" : "false", result.FlashNVMImage ? "true" : "false");
    Log("[Info-OEM] Out OEM_Check_If_FlashCurrentCarrier done.");
    return result;
}

// Returns 1 only when a reply was OK and a value could be read after the kind's prefix; otherwise
// 0, and carrierId and enabled keep their values. A null carrierId or enabled is skipped.
int OEM_GetCarrierSwitch(int type, int* carrierId, bool* enabled)
{
    OemLockHold lock;
    const SwitchKind* kind = KindOf(type);
    if (kind == nullptr)
        return 0; // no query for this kind: nothing is sent
    char command[kCommandSize];
    // The query is copied into a command buffer.
    std::snprintf(command, sizeof(command), "%s", kind->query);

    UniqueMbimChannel channel = TakeChannel();
    if (!channel) {
        Log("[Info-OEM][Error]OEM_GetCarrierSwitch::GetToolObject Error.");
        return 0;
    }
    if (!OpenChannel(channel))
        return 0;
    std::string reply;
    if (!Execute(channel, command, &reply)) {
        Log("[Info-OEM][Error]OEM_GetCarrierSwitch::Execute AT Command Error.");
        return 0;
    }
    // The channel is released before parsing; the early returns above leave this to the channel's
    // owner.
    channel.reset();

    // The one verdict decides; "\r\nOK" only marks where the value ends.
    if (!IsOkReply(reply))
        return 0;
    std::string value = GetTextBetween(Upper(reply), kind->prefix, "\r\nOK");
    if (value.empty())
        return 0;
    int number = 0;
    switch (type) {
    // Automatic selection: only the value 1 counts as enabled; carrierId is not set.
    case 3:
        number = ReadNumber(KeepOnly(value, nullptr));
        if (enabled != nullptr)
            *enabled = number == 1;
        break;
    case 2:
        number = ReadNumber(KeepOnly(value, nullptr));
        if (carrierId != nullptr)
            *carrierId = number;
        if (enabled != nullptr)
            *enabled = number != 0 && number != 65535;
        break;
    case 4:
        number = ReadNumber(KeepOnly(value, nullptr));
        if (carrierId != nullptr)
            *carrierId = number;
        break;
    // Only type 1 reaches here, as KindOf rejects every other type outside 2 to 4. "1,123" sets
    // enabled to true and carrierId to 123; a value without a comma returns 0.
    default: {
        std::string kept = KeepOnly(value, ",");
        size_t comma = kept.find(',');
        if (comma == std::string::npos)
            return 0;
        if (enabled != nullptr)
            *enabled = ReadNumber(kept.substr(0, comma)) != 0;
        if (carrierId != nullptr)
            *carrierId = ReadNumber(kept.substr(comma + 1));
        break;
    }
    }
    return 1;
}

// Types 1 to 4 send their own setting; any other type sends the restore command. carrierId is used
// only by types 1, 2 and 4, and turning off the lock sends 0 alone.
int OEM_SetCarrierSwitch(int type, unsigned carrierId, bool enable)
{
    OemLockHold lock;
    char command[kCommandSize];
    const int id = static_cast<int>(carrierId);
    switch (type) {
    case 1:
        if (enable)
            std::snprintf(command, sizeof(command), "AT+GTLOCKCAR=%d,%d\r\n", 1, id);
        else
            std::snprintf(command, sizeof(command), "AT+GTLOCKCAR=%d\r\n", 0);
        break;
    case 2:
        std::snprintf(command, sizeof(command), "AT+GTMSELCAR=%d\r\n", enable ? id : 0);
        break;
    case 3:
        std::snprintf(command, sizeof(command), "AT+GTASELCAR=%d\r\n", enable ? 1 : 0);
        break;
    case 4:
        std::snprintf(command, sizeof(command), "AT+GTFDCAR=%d\r\n", id);
        break;
    default:
        std::snprintf(command, sizeof(command), "AT+GTRSTRCAR\r\n");
        break;
    }

    UniqueMbimChannel channel = TakeChannel();
    if (!channel) {
        Log("[Info-OEM][Error]OEM_SetCarrierSwitch::GetToolObject Error.");
        return 0;
    }
    if (!OpenChannel(channel))
        return 0;
    std::string reply;
    if (!Execute(channel, command, &reply)) {
        Log("[Info-OEM][Error]OEM_SetCarrierSwitch::ExecuteCmd Happen Error.");
        return 0;
    }
    channel.reset();
    // Success rests on the reply's verdict alone; the reply text is not parsed.
    return IsOkReply(reply) ? 1 : 0;
}

// Returns -1 only when no channel, no open or no command result is had. A reply that is not OK, or
// that lacks the prefix or the "\r\nOK\r\n" end, gives empty text and so 0.
int OEM_GetCurrentCarrierId()
{
    OemLockHold lock;
    int result = -1;
    UniqueMbimChannel channel = TakeChannel();
    if (channel) {
        if (!OpenChannel(channel)) {
            Log("[Info-OEM][Error]OpenMbimChannel Fail.");
        } else {
            std::string reply;
            if (!Execute(channel, "AT+GTCURCAR?\r\n", &reply)) {
                Log("[Info-OEM][Error]Execute AT+GTCURCAR? Error.");
            } else {
                std::string upper = Upper(reply);
                std::string value;
                if (IsOkReply(reply) && upper.find("+GTCURCAR:") != std::string::npos &&
                    upper.find("\r\nOK\r\n") != std::string::npos)
                    value = GetTextBetween(upper, "+GTCURCAR:", "\r\nOK\r\n");
                // Only the digits before the first comma count: "+GTCURCAR: 5,ABC" gives 5.
                value = KeepOnly(value.substr(0, value.find(',')), nullptr);
                result = ReadNumber(value);
            }
        }
        channel.reset();
    }
    Log("[Info-OEM] Get Current CarrierId done.");
    return result;
}

bool OEM_ComparePackageVersion(const char* current, const char* newVersion)
{
    return CompareVersion(4, current, newVersion);
}

bool OEM_CompareCarrierVersion(const char* current, const char* newVersion)
{
    // With no current version, the versions always count as different.
    if (current == nullptr || *current == '\0')
        return true;
    return CompareVersion(3, current, newVersion);
}

// True means the versions differ, or the kind is neither 3 nor 4. Package versions ignore their
// first three parts: "1.2.3.4.5" and "9.9.9.4.5" both give "4.5" and so compare equal.
bool CompareVersion(int kind, const char* current, const char* newVersion)
{
    bool result = true;
    std::string now = Text(current);
    std::string coming = Text(newVersion);
    if (kind == 3) {
        Log("[Info-OEM]Carrier Ver current is:%s  ,new coming is:%s", now.c_str(), coming.c_str());
        now = Upper(now);
        coming = Upper(coming);
        if (now == coming)
            result = false;
        Log("[Info-OEM]Carrier Ver comparing current-part is:%s  ,new coming-part is:%s", now.c_str(),
            coming.c_str());
    } else if (kind == 4) {
        Log("[Info-OEM]Package Ver current is:%s  ,new coming is:%s", now.c_str(), coming.c_str());
        now = Upper(DropParts(now, 3));
        coming = Upper(DropParts(coming, 3));
        if (now == coming)
            result = false;
        Log("[Info-OEM]PackageVer comparing current-part is:%s  ,new coming-part is:%s", now.c_str(),
            coming.c_str());
    }
    return result;
}

// Appends to out without clearing it, so callers that reuse a vector clear it first;
// "1.2.3\r\n\r\nOK\r\n" adds "1", "2" and "3", upper-cased.
void SplitVersion(std::string text, std::vector<std::string>& out)
{
    text = Upper(text);
    size_t end = text.find("\r\n\r\nOK\r\n");
    if (end != std::string::npos)
        text = text.substr(0, end);
    // Only the first line break is removed; a later one stays inside a part.
    size_t lineEnd = text.find("\r\n");
    if (lineEnd != std::string::npos)
        text.erase(lineEnd, 2);
    size_t dot;
    while ((dot = text.find('.')) != std::string::npos) {
        out.push_back(text.substr(0, dot));
        text = text.substr(dot + 1);
    }
    if (!text.empty())
        out.push_back(text);
}

// Both markers are found from the start of the text, so an end marker that comes before start, or
// directly after it, gives empty text; "+A:5\r\nOK" between "+A:" and "\r\nOK" gives "5".
std::string GetTextBetween(std::string text, std::string start, std::string end)
{
    size_t s = text.find(start);
    size_t e = text.find(end);
    if (s == std::string::npos || e == std::string::npos || s + start.size() >= e)
        return std::string();
    return text.substr(s + start.size(), e - s - start.size());
}

// n counts from 1: "a,b,c" with "," and n 2 sets out to "b" and length to 1. An n of 0 or below
// fills parts and returns 0 without touching out. Returns 1 and 2 leave parts untouched.
int SplitAndPick(CSplitResult& parts, std::string text, std::string separator, int n, std::string& out, int* length)
{
    if (text.empty())
        return 1;
    if (separator.empty())
        return 2;
    parts.Clear();
    size_t at;
    while ((at = text.find(separator)) != std::string::npos) {
        parts.Append(text.substr(0, at));
        text = text.substr(at + separator.size());
    }
    parts.Append(text);
    // m_count is the number of parts Append stored; text with no separator still yields one part.
    if (parts.m_count < n)
        return 3;
    if (n > 0) {
        out = parts.m_parts[n - 1];
        if (length != nullptr)
            *length = static_cast<int>(out.size());
    }
    return 0;
}
