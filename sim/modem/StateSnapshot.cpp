/*
 * Parses a state folder's settings, script and fault files into a read-only snapshot and keeps one
 * copy per folder in process memory. LoadStateSnapshot compares the folder's shared stamp with the
 * cached copy's stamp and returns that copy when they match. Otherwise it rereads all three files
 * under the folder lock through ReadState and stores the result with the stamp taken under that
 * same lock.
 */
#include "sim/modem/StateSnapshot.h"

#include "sim/modem/SharedState.h"

#include <cstdlib>
#include <mutex>

namespace hssim {

namespace {

// The change stamp a copy was made at: the section's instance and generation.
struct Stamp {
    uint64_t instance = 0;
    uint64_t generation = 0;
    bool operator==(const Stamp& o) const { return instance == o.instance && generation == o.generation; }
};

// Without a shared section the stamp stays 0/0, and LoadStateSnapshot then skips the cache and
// rereads the files on every call.
Stamp StampOf(const SharedState* shared)
{
    Stamp stamp;
    if (shared) {
        stamp.instance = shared->Instance();
        stamp.generation = shared->Generation();
    }
    return stamp;
}

struct CachedState {
    Stamp stamp;
    std::shared_ptr<const StateSnapshot> state;
};

std::shared_ptr<StateSnapshot> ReadState(const SimStore& store)
{
    auto state = std::make_shared<StateSnapshot>();
    state->settings = store.ReadKv(StateFiles::Settings);
    for (const std::string& line : store.ReadLines(StateFiles::Script)) {
        auto f = SplitTabs(line);
        // Script lines with fewer than two tab fields are dropped, and fields past the second are
        // ignored.
        if (f.size() >= 2) state->script.emplace_back(UnescapeBytes(f[0]), UnescapeBytes(f[1]));
    }
    for (const std::string& line : store.ReadLines(StateFiles::Injections)) {
        auto f = SplitTabs(line);
        Fault fault;
        if (f.size() < 3 || !ParseFaultKind(f[2], fault.kind)) continue;
        fault.command = UnescapeBytes(f[0]);
        // Base 0 lets strtoul take decimal, 0x hex or leading-0 octal; text that is not a number
        // gives 0.
        fault.occurrence = static_cast<unsigned>(std::strtoul(f[1].c_str(), nullptr, 0));
        std::string arg = f.size() > 3 ? UnescapeBytes(f[3]) : std::string();
        // The optional fourth field is the delay in milliseconds for a Delay fault and the reply
        // bytes for every other kind.
        if (fault.kind == FaultKind::Delay) {
            fault.delayMs = static_cast<unsigned>(std::strtoul(arg.c_str(), nullptr, 0));
        } else {
            fault.reply = arg;
        }
        state->faults.push_back(fault);
    }
    return state;
}

}  // namespace

std::string StateSnapshot::Setting(const std::string& key, const std::string& fallback) const
{
    auto it = settings.find(key);
    return it != settings.end() ? it->second : fallback;
}

std::shared_ptr<const StateSnapshot> LoadStateSnapshot(const SimStore& store)
{
    static std::mutex lock;
    static auto* cache = new std::map<std::string, CachedState>();  // per folder; never freed (threads may outlive statics)
    const std::string folder = FolderKey(store.Dir());
    SharedState* shared = SharedState::Of(store.Dir());

    Stamp stamp = StampOf(shared);
    if (shared) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = cache->find(folder);
        // A matching instance and generation mean no writer has bumped the stamp since this copy
        // was read.
        if (it != cache->end() && it->second.stamp == stamp) return it->second.state;
    }

    // Read under the folder's lock, with the stamp taken again under it: no writer is half way,
    // so the files and the stamp belong together.
    std::shared_ptr<const StateSnapshot> state;
    {
        // Guard needs a non-const SimStore, so a local store for the same folder is locked in
        // place of the const one.
        SimStore copy(store.Dir());
        SimStore::Guard guard(copy);
        stamp = StampOf(shared);
        state = ReadState(store);
    }
    std::lock_guard<std::mutex> guard(lock);
    (*cache)[folder] = CachedState{stamp, state};
    return state;
}

}  // namespace hssim
