/*
 * Reads a SUPL settings XML file and appends the AT commands it asks for to the caller's list.
 * GetSuplInfo loads the root through LoadRoot and then runs the readers in a fixed order: TLS use,
 * then the certificate (only when TLS is switched on), server, packet-data context and version.
 * Each reader looks up its own top-level element and appends only its own commands. One logger is
 * taken for the whole call and handed to every helper. Setting texts are checked with
 * UsableInCommand and formatted through FormatCommand, which reports a command that does not fit.
 */
#include "hostsync/core/params/CGetSuplXmlInfo.h"

#include <windows.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "hostsync/core/common/XmlFileLoader.h"
#include "tools/IGlobalTools.h"
#include "tools/UniqueHandle.h"
#include <tinyxml.h>

namespace {

// Includes the terminating null, so the longest command kept is 1023 characters.
constexpr size_t kCommandSize = 1024;

// The shared logger for one read, given back at its end; every line is written at level 2.
typedef UniqueToolObject<IGlobalTools::ILog> SuplLog;

// When the logger could not be acquired, nothing is written.
template <typename... Args>
void Write(const SuplLog& log, const char* format, Args... args)
{
    if (log)
        log->WriteLog(2, format, args...);
}

// Empty when the element or its text is missing, so callers only need to test empty().
std::string TextOf(const TiXmlElement* element)
{
    const char* text = element ? element->GetText() : nullptr;
    return text ? text : "";
}

// Looks only at the first child of that name; the result is empty when the parent is null, the
// child is missing or the child has no text.
std::string ChildText(const TiXmlElement* parent, const char* name)
{
    return TextOf(parent ? parent->FirstChildElement(name) : nullptr);
}

// A base-10 number as atoi reads it (leading number part, 0 when there is none), kept in int range.
int ReadNumber(const std::string& text)
{
    // For example, "7x" reads as 7 and "" as 0; strtol saturates an overflowing text at LONG_MAX
    // or LONG_MIN before the clamp.
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Setting texts go into AT commands as they stand: a text that could end the command, start
// another one or leave its quotes is not used. Fields outside quotes may not hold parameter or
// command separators either.
bool UsableInCommand(const std::string& text, bool quoted)
{
    // Control characters, DEL and '"' are refused everywhere. Commas and semicolons are refused
    // only outside quotes, so "a,b" passes as an address but not as a port. An empty text passes.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '"')
            return false;
        if (!quoted && (c == ',' || c == ';'))
            return false;
    }
    return true;
}

// Formats one command into a 1024-byte buffer; false when it does not fit whole.
bool FormatCommand(std::string& command, const char* format, ...)
{
    char buffer[kCommandSize];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length it would need, so a result of 1024 or more means the text was
    // cut. A negative result is an encoding failure.
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) >= sizeof buffer)
        return false;
    // command is written only on success, so a failed call leaves the previous text in place.
    command = buffer;
    return true;
}

// The settings file's root element; null (after its line) when the file does not load or has none.
const TiXmlElement* LoadRoot(TiXmlDocument& document, const std::string& path, const SuplLog& log)
{
    const TiXmlElement* root = nullptr;
    const XmlFileLoad load = LoadXmlFile(document, path);
    // A refusal is logged at level 0 in the loader's own words, in addition to the level-2 failure
    // line below.
    if (load.outcome == XmlFileLoad::Outcome::Refused && log)
        log->WriteLog(0, "%s", load.refusal.c_str());
    if (!load.Loaded()) {
        Write(log, "[Error]Load xml File fail, path=%s", path.c_str());
    } else if ((root = document.RootElement()) == nullptr) {
        // The code logged is the thread's last error at this point.
        std::string code = std::to_string(GetLastError());
        Write(log, "[Error]get RootElement fail, code=%s", code.c_str());
    }
    return root;
}

// TLS use; true when it is switched on.
bool ReadTlsEnabled(const TiXmlElement* root, const SuplLog& log, std::list<std::string>& commands)
{
    bool tlsEnabled = false;
    // Only the first element of this name is read.
    const TiXmlElement* tls = root->FirstChildElement("Supl_TLS_Enabled");
    if (tls == nullptr) {
        Write(log, "[Info] Supl_TLS_Enabled is not configed .");
    } else {
        std::string command;
        std::string text = TextOf(tls);
        // An empty text becomes -1, which the range check rejects. A text such as "2" formats a
        // command that is then not appended.
        int value = text.empty() ? -1 : ReadNumber(text);
        // The command is formatted before the check for the log line; the return is not needed
        // because an int always fits.
        FormatCommand(command, "at+GTSLPTLSEN=%d", value);
        Write(log, "[Info] Get Supl_TLS_Enabled is [%s],integer=[%d]", text.c_str(), value);
        if (value == 0 || value == 1) {
            commands.push_back(command);
            Write(log, "[Info] Get Supl_TLS_Enabled config success.cmd0=[%s]", command.c_str());
            // Only value 1 lets GetSuplInfo go on to read the certificate.
            tlsEnabled = value == 1;
        } else {
            Write(log, "[Error] Get Supl_TLS_Enabled config is invalid.");
        }
    }
    return tlsEnabled;
}

// The certificate, one command per segment.
void ReadCertificate(const TiXmlElement* root, const SuplLog& log, std::list<std::string>& commands)
{
    const TiXmlElement* cert = root->FirstChildElement("Supl_TLS_CertContent");
    if (cert == nullptr) {
        Write(log, "[Info] Supl_TLS_CertContent is not configed.");
        return;
    }
    std::string type = ChildText(cert, "cert_type");
    std::string length = ChildText(cert, "cert_length");
    const TiXmlElement* segments = cert->FirstChildElement("Cert_string");
    // All three parts are needed; if any is missing, no segment command is made and no line is
    // logged.
    if (type.empty() || length.empty() || segments == nullptr)
        return;
    std::string command;
    // Each segment gives one command, in document order. For example, content "AB12" with
    // seq_no="2", cert_length "300" and cert_type "1" gives "at+GTSLPTLC=AB12,300,2,1"; a missing
    // seq_no reads as 0.
    for (const TiXmlElement* segment = segments->FirstChildElement("segment"); segment != nullptr;
         segment = segment->NextSiblingElement("segment")) {
        std::string content = TextOf(segment);
        const char* seq = segment->Attribute("seq_no");
        // The content sits outside quotes, so commas and semicolons reject it. A rejected or
        // too-long segment is skipped while the other segments still go.
        if (!UsableInCommand(content, false)) {
            Write(log, "[Error] Supl setting not usable in an AT command: %s", "segment");
            continue;
        }
        if (!FormatCommand(command, "at+GTSLPTLC=%s,%d,%d,%d", content.c_str(), ReadNumber(length),
                           ReadNumber(seq ? seq : ""), ReadNumber(type))) {
            Write(log, "[Error] Supl command too long: %s", "segment");
            continue;
        }
        commands.push_back(command);
        Write(log, "[Info] Get Supl_Apn_Name config success.cmd1=[%s]", command.c_str());
    }
}

// The SUPL server.
void ReadServer(const TiXmlElement* root, const SuplLog& log, std::list<std::string>& commands)
{
    const TiXmlElement* server = root->FirstChildElement("SuplServer");
    if (server == nullptr) {
        Write(log, "[Error] SuplServer is not configed.");
        return;
    }
    std::string command;
    std::string type = ChildText(server, "Supl_Address_type");
    std::string address = ChildText(server, "Supl_Address");
    std::string port = ChildText(server, "Supl_Port_Number");
    bool formatted = false;
    // Only the address is quoted, so only it may hold commas. Empty texts pass, so an empty
    // SuplServer element still gives a command with empty fields.
    if (!UsableInCommand(type, false) || !UsableInCommand(address, true) || !UsableInCommand(port, false)) {
        Write(log, "[Error] Supl setting not usable in an AT command: %s", "SuplServer");
    } else {
        // The port is optional. For example, type "1", address "srv" and port "7275" give
        // AT+GTSLPSERVER=1,"srv",7275 followed by a line end; without a port the ",7275" part is
        // left out.
        if (!port.empty())
            formatted = FormatCommand(command, "AT+GTSLPSERVER=%s,\"%s\",%s\r\n", type.c_str(), address.c_str(),
                                      port.c_str());
        else
            formatted = FormatCommand(command, "AT+GTSLPSERVER=%s,\"%s\"\r\n", type.c_str(), address.c_str());
        if (!formatted)
            Write(log, "[Error] Supl command too long: %s", "SuplServer");
    }
    // formatted stays false after a rejection or an overlong command, so nothing is appended in
    // either case.
    if (formatted) {
        commands.push_back(command);
        Write(log, "[Info] Get SuplServer config success. cmd2=[%s]", command.c_str());
    }
}

// The packet-data context for SUPL.
void ReadApn(const TiXmlElement* root, const SuplLog& log, std::list<std::string>& commands)
{
    const TiXmlElement* apn = root->FirstChildElement("Supl_Apn_Name");
    if (apn == nullptr) {
        Write(log, "[Info] Supl_Apn_Name is not configed .");
        return;
    }
    std::string command;
    std::string cid = ChildText(apn, "APN_CID");
    std::string pdpType = ChildText(apn, "APN_PDP_type");
    std::string name = ChildText(apn, "APN_Port_NAME");
    // The CID is not checked because it enters the command only as a number; a missing or
    // non-numeric CID gives 0.
    if (!UsableInCommand(pdpType, true) || !UsableInCommand(name, true)) {
        Write(log, "[Error] Supl setting not usable in an AT command: %s", "Supl_Apn_Name");
    } else if (!FormatCommand(command, "at+cgdcont=%d,\"%s\",\"%s\"\r\n", ReadNumber(cid), pdpType.c_str(),
                              name.c_str())) {
        Write(log, "[Error] Supl command too long: %s", "Supl_Apn_Name");
    } else {
        commands.push_back(command);
        Write(log, "[Info] Get Supl_Apn_Name config success.cmd3=[%s]", command.c_str());
    }
}

// The SUPL version.
void ReadVersion(const TiXmlElement* root, const SuplLog& log, std::list<std::string>& commands)
{
    const TiXmlElement* version = root->FirstChildElement("Supl_Ver_Info");
    if (version == nullptr) {
        Write(log, "[Info] Supl_Ver_Info is not configed .");
        return;
    }
    std::string text = TextOf(version);
    int value = ReadNumber(text);
    Write(log, "[Info] Supl_Ver_Info is [%s],Integer=[%d]", text.c_str(), value);
    // An empty text is refused even though it would read as 0. A text with no leading number, such
    // as "v1", reads as 0 and is accepted.
    if (!text.empty() && value >= 0 && value <= 2) {
        std::string command;
        // A value from 0 to 2 always fits, so the return is not checked.
        FormatCommand(command, "at+GTSLPVER=%d\r\n", value);
        commands.push_back(command);
        Write(log, "[Info] Get Supl_Ver_Info config success.cmd4=[%s]", command.c_str());
    } else {
        Write(log, "[Info] Supl_Ver_Info is not configed or invalid.");
    }
}

} // namespace

int CGetSuplXmlInfo::GetSuplInfo(std::string path, std::list<std::string>& commands)
{
    // A null logger silences every line of this call but changes no result.
    const SuplLog log = AcquireToolObject<SuplLog>(IID_ILog);
    Write(log, "[info]GetSuplInfo enter.");

    TiXmlDocument document;
    // A file that cannot be loaded, or that has no root, skips every reader and leaves commands
    // untouched.
    if (const TiXmlElement* root = LoadRoot(document, path, log)) {
        if (ReadTlsEnabled(root, log, commands))
            ReadCertificate(root, log, commands);
        ReadServer(root, log, commands);
        ReadApn(root, log, commands);
        ReadVersion(root, log, commands);
    }

    Write(log, "[info]GetSuplInfo Done << ");
    // The result is the same whether or not anything was appended; callers must look at the list.
    return 0;
}
