// StateSnapshot: the script, the fault injections and the settings of a state folder, parsed and
// kept in memory per process.
//
// Reading three files under the folder's lock on every command and every server call costs more
// than the modem's own response time under Wine. Writers of those files (the engine's control
// operations) bump the change stamp in the folder's shared section (SharedState.h) after each
// change; a process looks at the stamp (a memory read, no lock) and re-reads the files only when
// it differs from the one its copy was made at. A change made before a call returns is therefore
// seen by every later call of every process, as when the files were read every time.
#pragma once

#include "sim/modem/ModemEngine.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hssim {

struct StateSnapshot {
    std::map<std::string, std::string> settings;               // StateFiles::Settings
    std::vector<std::pair<std::string, std::string>> script;   // normalised command -> reply, file order
    std::vector<Fault> faults;                                  // StateFiles::Injections, file order

    std::string Setting(const std::string& key, const std::string& fallback = std::string()) const;
};

// The current state of `store`'s folder. Takes the folder's lock only when it re-reads the files:
// do not call it with the lock held.
std::shared_ptr<const StateSnapshot> LoadStateSnapshot(const SimStore& store);

}  // namespace hssim
