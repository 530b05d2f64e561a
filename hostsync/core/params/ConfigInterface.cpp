/*
 * Maps parameter keys to config modes and builds the AT commands that one key=value pair asks for,
 * wrapped in a new AtContainer. GetConfigInterface looks the key up with GetConfigMode and calls
 * the builder for that mode; the builders append to one vector. A mode without a builder, or a
 * value that gives no command, yields null. The GNSS builder also switches the GNSS port through
 * CGnssPortSwitch and may pull SUPL commands from CGetSuplXmlInfo. The SAR table modes read their
 * file through GetSarAt, and FileInRunFolder limits every file named by a value to the run folder.
 */
#include "hostsync/core/params/ConfigInterface.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hostsync/core/params/AtContainer.h"
#include "hostsync/core/params/CGetSuplXmlInfo.h"
#include "hostsync/core/env/CGlobalFunc.h"
#include "hostsync/core/params/CGnssPortSwitch.h"
#include "tools/IGlobalTools.h"
#include "hostsync/sarcfg/SarBandKeys.h"
#include "tools/UniqueHandle.h"

namespace {

// The shared logger, taken for one operation and given back at its end.
typedef UniqueToolObject<IGlobalTools::ILog> SharedLog;

// Taken anew for each call; when it is null, Write skips the line.
SharedLog TakeSharedLog()
{
    return AcquireToolObject<SharedLog>(IID_ILog);
}

template <typename... Args>
void Write(const SharedLog& log, int level, const char* format, Args... args)
{
    if (log)
        log->WriteLog(level, format, args...);
}

// An empty text counts as all digits.
bool AllDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Base-10 conversion with out-of-range values clamped to the int range.
int ToInt(const std::string& text)
{
    // For example, "99999999999" is clamped, so the command carries 2147483647.
    long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

// Output is cut at 127 characters; the formats used here stay well inside that.
std::string Format(const char* format, int a)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), format, a);
    return buffer;
}

std::string Format(const char* format, int a, int b)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), format, a, b);
    return buffer;
}

std::string Format(const char* format, const char* a)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), format, a);
    return buffer;
}

void BuildCarrierId(SharedLog& log, const std::string& value, std::vector<std::string>& commands)
{
    Write(log, 2, "[info]Enter set factory-default carrerid.");
    // A sign, space or letter rejects the value. An empty value passes and gives AT+GTFDCAR=0.
    if (!AllDigits(value)) {
        Write(log, 0, "[Fail]set fac default carrerid . the id is not valid.");
        return;
    }
    commands.push_back(Format("AT+GTFDCAR=%d\r\n", ToInt(value)));
    Write(log, 2, "[Success]Get set fac at command success. %s", commands.back().c_str());
}

void BuildSwitchLock(SharedLog& log, const std::string& value, std::vector<std::string>& commands)
{
    Write(log, 2, "[info]Enter SwitchLock Setting.");
    std::string command;
    // "off" gives AT+GTLOCKCAR=0 and "310" gives AT+GTLOCKCAR=1,310; any other text gives no
    // command. CConfigParam has already replaced a non-off value with carrierlock or "101".
    if (value == "off") {
        command = Format("AT+GTLOCKCAR=%d\r\n", 0);
    } else if (AllDigits(value)) {
        command = Format("AT+GTLOCKCAR=%d,%d\r\n", 1, ToInt(value));
    } else {
        Write(log, 0, "[Fail]SwitchLock carrerid . the id is not valid.");
    }
    if (!command.empty()) {
        commands.push_back(command);
        Write(log, 2, "[Success]Get SwitchLock at command success. %s", command.c_str());
    }
    Write(log, 2, "[Success]Get SwitchLock at command success. %s", command.c_str());
}

void BuildSarMode(SharedLog& log, const std::string& value, std::vector<std::string>& commands)
{
    Write(log, 2, "[info]Enter set SarMode.");
    // Each bit adds one command in a fixed order: 1 gives BODYSAREN=1, 2 gives BODYSAREN=0, 4
    // gives GTTASEN=1 and 8 gives GTTASEN=0. For example, "5" gives AT+BODYSAREN=1 then
    // AT+GTTASEN=1. A non-numeric value reads as 0 and gives nothing.
    const int bits = ToInt(value);
    std::string last;
    if (bits & 1)
        commands.push_back(last = Format("AT+BODYSAREN=%s\r\n", "1"));
    if (bits & 2)
        commands.push_back(last = Format("AT+BODYSAREN=%s\r\n", "0"));
    if (bits & 4)
        commands.push_back(last = "AT+GTTASEN=1\r\n");
    if (bits & 8)
        commands.push_back(last = "AT+GTTASEN=0\r\n");
    Write(log, 2, "[Success]Get SarMode at command success. %s", last.c_str());
}

void BuildSetMode(SharedLog& log, const std::string& value, std::vector<std::string>& commands)
{
    Write(log, 2, "[info]Enter SetMode Setting.");
    // Only exactly "0" gives 0; any other text, empty included, gives 1. The store command always
    // follows the setting.
    const int flag = value == "0" ? 0 : 1;
    commands.push_back(Format("at@nvm:fix_cps.uta.uta_self_initialisation_enable_disable=%d\r\n", flag));
    Write(log, 2, "[Success]Get SetMode at command success. %s", commands.back().c_str());
    commands.push_back("at@nvm:store_nvm_sync(fix_cps)\r\n");
}

// A settings file named by a parameter value (the SUPL settings file of a GNSS value, which the
// settings getter hands on in double quotes; a SAR table file): only a file directly in the run
// folder is read, named by its plain file name or by the run folder's path followed by one (letter
// case ignored, as the splitter lower-cases values). One pair of enclosing double quotes is taken
// off. False for any other value: nothing is to be read.
bool FileInRunFolder(const std::string& value, std::string& path)
{
    std::string name = value;
    // For example, "\"supl.xml\"" becomes supl.xml; only one outer pair of quotes is removed.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    std::string runDir;
    CGlobalFunc::GetRunDir(runDir);
    // Without a run folder, every value is refused.
    if (runDir.empty())
        return false;
    // The prefix must match the whole run folder text, and something must follow it. With run
    // folder R, the value R + "supl.xml" becomes "supl.xml".
    if (name.size() > runDir.size() && _strnicmp(name.c_str(), runDir.c_str(), runDir.size()) == 0)
        name = name.substr(runDir.size());
    // After stripping, a subfolder, drive or other path part refuses the value.
    if (!CGlobalFunc::IsPlainFileName(name))
        return false;
    path = runDir + name;
    return true;
}

void BuildGnss(SharedLog& log, const std::string& value, std::vector<std::string>& commands)
{
    Write(log, 2, "[info]Enter set GPS function.");
    CGnssPortSwitch portSwitch;
    if (value == "on") {
        // The port switch result is ignored, so the commands are built even when no GNSS key was
        // found.
        portSwitch.SetGNSSPortEnable(true);
        // "on" gives xlcsswitch=0 followed by xlcsswitch=1,1; "off" gives only xlcsswitch=0.
        commands.push_back(Format("AT+xlcsswitch=%d\r\n", 0));
        Write(log, 2, "[Success]Get GPS(standlone) at command success. %s", commands.back().c_str());
        commands.push_back(Format("AT+xlcsswitch=%d,%d\r\n", 1, 1));
        Write(log, 2, "[Success]Get GPS(standlone) at command success. %s", commands.back().c_str());
    } else if (value == "off") {
        Write(log, 2, "Disable GPS, close GNSS port in DM.");
        portSwitch.SetGNSSPortEnable(false);
        commands.push_back(Format("AT+xlcsswitch=%d\r\n", 0));
        Write(log, 2, "[Success]Get GPS(off) at command success. %s", commands.back().c_str());
    } else {
        // Any other value names a SUPL settings file; the settings getter hands it on in quotes.
        portSwitch.SetGNSSPortEnable(true);
        // Any other value, empty included, takes this path. The SUPL commands are appended after
        // xlcsswitch=1,2.
        commands.push_back(Format("AT+xlcsswitch=%d,%d\r\n", 1, 2));
        Write(log, 2, "[Success]Get GPS(+agps+supl) at command success. %s", commands.back().c_str());
        Write(log, 2, "[Success]Get GPS(+agps+supl) str_xmlPath: %s", value.c_str());
        std::string path;
        // If the path is refused, only the switch command remains.
        if (FileInRunFolder(value, path)) {
            std::list<std::string> suplCommands;
            CGetSuplXmlInfo::GetSuplInfo(path, suplCommands);
            commands.insert(commands.end(), suplCommands.begin(), suplCommands.end());
        } else {
            Write(log, 0, "[Fail]Get GPS(+agps+supl) the settings file is not in the run folder: %s", value.c_str());
        }
        // commands starts empty in GetConfigInterface, so this logs only this parameter's
        // commands.
        for (const std::string& command : commands)
            Write(log, 2, "[Success]Get set GPS(+agps+supl) at command success. %s", command.c_str());
    }
}

} // namespace

int GetConfigMode(const std::string& key)
{
    SharedLog log = TakeSharedLog();
    Write(log, 2, "[Success]Get Config Mode, Mode is %s", key.c_str());
    // Keys are matched exactly as listed, "gnns" included. The agps, nmeacom and supl modes have
    // no builder, so their keys yield null.
    static const struct {
        const char* key;
        int mode;
    } kModes[] = {
        {"gnns", CONFIG_MODE_GNSS},
        {"agps", CONFIG_MODE_AGPS},
        {"nmeacom", CONFIG_MODE_NMEACOM},
        {"carrierid", CONFIG_MODE_CARRIERID},
        {"bodysattable", CONFIG_MODE_BODYSAR_TABLE},
        {"rtsattable", CONFIG_MODE_RTSAR_TABLE},
        {"supl", CONFIG_MODE_SUPL},
        {"switchlock", CONFIG_MODE_SWITCHLOCK},
        {"sarmode", CONFIG_MODE_SARMODE},
        {"setmode", CONFIG_MODE_SETMODE},
    };
    for (const auto& entry : kModes) {
        if (key == entry.key)
            return entry.mode;
    }
    return CONFIG_MODE_UNKNOWN;
}

IAtInterface* GetConfigInterface(std::string key, std::string& value)
{
    SharedLog log = TakeSharedLog();
    Write(log, 2, "[info]GetConfigInterface enter >>");
    // Unknown keys and modes without a builder fall to the default case below.
    const int mode = GetConfigMode(key);

    std::vector<std::string> commands;
    switch (mode) {
    case CONFIG_MODE_GNSS:
        BuildGnss(log, value, commands);
        break;
    case CONFIG_MODE_CARRIERID:
        BuildCarrierId(log, value, commands);
        break;
    case CONFIG_MODE_BODYSAR_TABLE:
    case CONFIG_MODE_RTSAR_TABLE: {
        const bool bodySar = mode == CONFIG_MODE_BODYSAR_TABLE;
        Write(log, 2, bodySar ? "[info]Enter set BODYSAR." : "[info]Enter set RTSAR.");
        std::list<std::string> tableCommands;
        // The value is the table file's name, which GetSarAt checks against the run folder.
        GetSarAt(bodySar, value, tableCommands);
        commands.assign(tableCommands.begin(), tableCommands.end());
        break;
    }
    case CONFIG_MODE_SWITCHLOCK:
        BuildSwitchLock(log, value, commands);
        break;
    case CONFIG_MODE_SARMODE:
        BuildSarMode(log, value, commands);
        break;
    case CONFIG_MODE_SETMODE:
        BuildSetMode(log, value, commands);
        break;
    default:
        Write(log, 2, "[Fail]unvalid command param. ");
        break;
    }

    IAtInterface* result = nullptr;
    // A container is made only when there are commands; a null result leaves nothing to free.
    if (!commands.empty())
        result = new AtContainer(mode, commands);
    Write(log, 2, "[info]GetConfigInterface Done << \r\n");
    return result;
}

void GetSarAt(bool bodySar, std::string iniPath, std::list<std::string>& out)
{
    SharedLog log = TakeSharedLog();
    const char* name = bodySar ? "BodySar" : "RTSAR";
    Write(log, 2, "[Info]GetSarAt(%s) enter ", name);

    std::string path;
    if (!FileInRunFolder(iniPath, path)) {
        Write(log, 0, "[Fail]GetSarAt(%s) the table file is not in the run folder: %s", name, iniPath.c_str());
        Write(log, 2, "[Info] GetSarAt done. ");
        return;
    }
    for (const auto& pair : CGlobalFunc::ReadSectionPairs("Parameter", path, 8092)) {
        const std::string& key = pair.first;
        const std::string& value = pair.second;
        // A table value goes into the command line as it stands: a line end, ';' or quote would
        // end or chain the command.
        if (!SarRules::IsSafeAtValue(value)) {
            Write(log, 0, "[Fail]GetSarAt(%s) %s skipped: value not allowed in an AT command.", name, key.c_str());
            continue;
        }
        // Body SAR ignores the key, so every pair gives AT+BODYSAR=value. For TAS, the key "at0"
        // with value "1,2" gives AT+GTTASCFG=1,2 and any other key gives AT+GTTAS; the key match
        // is case-sensitive.
        std::string command;
        if (bodySar)
            command = "AT+BODYSAR=" + value + "\r\n";
        else if (key == "at0")
            command = "AT+GTTASCFG=" + value + "\r\n";
        else
            command = "AT+GTTAS=" + value + "\r\n";
        out.push_back(command);
        Write(log, 2, "[Info]Get set %s at command success. %s", bodySar ? "BodySar" : "TAS", command.c_str());
    }
    Write(log, 2, "[Info] GetSarAt done. ");
}

std::string GetRunFilePath(std::string fileName)
{
    std::string folder;
    CGlobalFunc::GetRunDir(folder);
    // No separator is added, so the joined path depends on how the run folder text ends.
    return folder + fileName;
}

std::string GetEmptyFilePath(std::string)
{
    // The argument is ignored.
    return std::string();
}
