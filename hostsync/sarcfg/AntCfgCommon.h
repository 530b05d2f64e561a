// Steps shared by the two antenna tuning writers. A writer describes itself once (AntVariant: its
// log tag, band table, reply layout and bare table commands) and hands its members over as an
// AntTableMembers; what the two classes do differently (building and comparing a GPO table's
// command, the 470 class's stop after a failed query) stays in the classes.
#pragma once

#include <map>
#include <string>

#include "hostsync/sarcfg/AntGpoRules.h"
#include "hostsync/core/env/CIniFile.h"
#include "tools/IGlobalTools.h"
#include "hostsync/sarcfg/SarCfgCommon.h"

namespace AntCfgCommon {

struct AntVariant {
    SarCfgCommon::TableFileSpec file;        // "AntConfigTable_PV.ini" with the class's tag
    const AntRules::BandIndexTable* bandTable;
    bool layout470;                          // reply markers "+GTANTGPOCFG: n,0,"; a failed query stops
    std::string queryFail;                   // level-0 line of a failed "AT+GTANTGPOCFG?"
    std::string bareCommand[2];              // a table command without pairs: "0,0,0," or "0,", ...
};

// The members of one antenna object that the shared steps work on; tables 0 and 1.
struct AntTableMembers {
    CIniFile* ini;
    AntRules::StringMap* bandToIndex;
    AntRules::StringMap* paramMaps[2];
    AntRules::StringMap* indexMaps[2];
    std::string* commands[2];
    std::string* modemTexts[2];
    std::string* basic[3];  // tuning enable, control mode, tune mode
};

// Clears the maps, the table commands and the basic parameters and fills the band table.
void ResetMembers(const AntVariant& v, const AntTableMembers& m);

// Reads the two GPO sections and the three basic parameters; a refused table file (pathOk false)
// reads nothing. A basic parameter that may not stand in an AT command or that fills the read
// buffer (it may have been cut) reads as empty, with a level-0 line.
void ReadAntTables(const AntVariant& v, const AntTableMembers& m, bool pathOk);

// Sends "AT+GTANTGPOCFG?" and cuts the two table texts out of the reply. A failure is logged; in
// the 470 layout it ends the query with true, else the texts are cut from an empty reply.
bool QueryGpoTables(const AntVariant& v, const AntTableMembers& m);

// The compute step's frame: its enter line and both index -> value maps (a value that may not
// stand in an AT command is left out with a level-0 line) ...
void MapGpoValues(const AntVariant& v, const AntTableMembers& m);
// ... and, after the class has built the table commands, the emptying of each command that is
// still bare, with its do-not-need line, and the done line.
void DropBareCommands(const AntVariant& v, const AntTableMembers& m);

// One basic-parameter step (0 tuning enable, 1 control mode, 2 tune mode): enter line; empty
// value -> its empty text, 5; else sends the command and returns the code (failure text at level
// 0) or 0 with the done line.
int SendBasicParam(const AntVariant& v, const AntTableMembers& m, int which);

// Table 0's then table 1's "AT+GTANTGPOCFG = " command, each when not empty.
int SendGpoTables(const AntVariant& v, const AntTableMembers& m);

// The set sequence after the enter line (and the 470 class's query check): the compute step, the
// three basic parameters, each ending the sequence with a non-zero result, then the GPO tables
// and the done line.
template <class AntCfg>
int RunSetSequence(AntCfg& cfg, const std::string& tag)
{
    cfg.GetAntValue();
    int ret = cfg.SetANT_ENABLECmd();
    if (ret != 0) return ret;
    ret = cfg.Set_ANT_CTRLMODECmd();
    if (ret != 0) return ret;
    ret = cfg.Set_ANT_TUNEMODECmd();
    if (ret != 0) return ret;
    ret = cfg.SetAntBandCmd();
    GetLogInstance()->WriteLog(2, (tag + "SetAntCfg done.").c_str());
    return ret;
}

} // namespace AntCfgCommon
