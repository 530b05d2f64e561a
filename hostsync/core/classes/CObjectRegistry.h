// The class-name registry: turns a class name read from "nxconfig.ini" into a new object.
//
// One process-wide map serves the OEM-object classes and the strategy classes. Each name is
// registered with its kind, so a name is only ever made into an object of its own kind: an OEM
// object is never handed out where a strategy is wanted and the other way round.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// The two kinds of class that the registry makes.
enum class ObjectKind {
    OemObject,   // derived from COemObj
    Strategy     // derived from CStrategyInterface
};

// Allocates and constructs one object and returns it as an untyped pointer to its kind's base
// class (COemObj* or CStrategyInterface*); the caller owns the object.
using ObjectCreator = void* (*)();

class CObjectRegistry {
public:
    // The registry, made on the first call (the first registration, before main).
    static CObjectRegistry& GetInstance();

    // Adds the pair; a name already present keeps its first creator and kind.
    void RegisterCreator(std::string name, ObjectCreator creator, ObjectKind kind);

    // A new object of the name's creator, or null when the name is not registered with this kind
    // (the empty name included). The pointer points to the kind's base class.
    void* CreateObject(std::string name, ObjectKind kind) const;

    // True and kind set when the name is registered.
    bool GetKind(const std::string& name, ObjectKind& kind) const;

    // Every registered name with its kind, in name order.
    std::vector<std::pair<std::string, ObjectKind>> GetEntries() const;

    CObjectRegistry(const CObjectRegistry&) = delete;
    CObjectRegistry& operator=(const CObjectRegistry&) = delete;

private:
    CObjectRegistry() = default;

    struct Entry {
        ObjectCreator creator;
        ObjectKind kind;
    };
    std::map<std::string, Entry> m_creators;
};

// A registration made by constructing an object at namespace scope: static initialisation.
class CObjectRegistrar {
public:
    CObjectRegistrar(std::string name, ObjectCreator creator, ObjectKind kind);
};
