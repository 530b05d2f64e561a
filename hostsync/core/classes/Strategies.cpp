/*
 * Turns a configured name into a strategy and runs it. CreateStrategy looks up the name's
 * registered kind: a Strategy name is made directly, an OemObject name is wrapped in
 * COemObjAsStrategy, and an unknown name gives null. Each registered strategy reads OEM_OBJ from
 * nxconfig.ini and runs that OEM object once. The caller owns the returned strategy until
 * RunStrategy executes and deletes it.
 */
#include "hostsync/core/classes/Strategies.h"

#include <memory>

#include "hostsync/core/env/CGlobalEnv.h"
#include "hostsync/core/classes/CObjectRegistry.h"
#include "hostsync/core/classes/COemObjFactory.h"
#include "hostsync/core/env/IniReaders.h"

namespace {

// Every strategy takes its OEM object from OEM_OBJ; an empty or unregistered name does nothing.
void RunConfiguredOemObj()
{
    COemObjFactory factory;
    CGlobalEnv env;

    // Zero-filled, so if nothing is written the name is empty, which the registry never turns into
    // an object.
    char name[260] = {0};
    GetOemConfigString("OEM_OBJ", name, sizeof(name), env.GetNxConfigIni().c_str());

    // The char array becomes a std::string at its first zero byte; unique_ptr deletes the object
    // after SetModuleConfig, or holds null for an unregistered name so nothing runs.
    std::unique_ptr<COemObj> object(factory.CreateOemObj(name));
    if (object)
        object->SetModuleConfig();
}

// An OEM object named where a strategy is expected: its own SetModuleConfig runs once in place of
// a strategy, without OEM_OBJ being read.
class COemObjAsStrategy : public CStrategyInterface {
public:
    // Takes ownership of the OEM object; deleting the wrapper, as RunStrategy does, deletes it
    // too.
    explicit COemObjAsStrategy(COemObj* object) : m_object(object) {}
    void ExecuteStrategy() override { m_object->SetModuleConfig(); }

private:
    std::unique_ptr<COemObj> m_object;
};

template <class T>
void* CreateStrategyObject()
{
    // Converted to CStrategyInterface* first, because CreateStrategy casts the registry's void*
    // back to that type.
    return static_cast<CStrategyInterface*>(new T);
}

} // namespace

void ConcreteStrategyBraskR450::ExecuteStrategy() { RunConfiguredOemObj(); }
void ConcreteStrategyBraskR470::ExecuteStrategy() { RunConfiguredOemObj(); }
void ConcreteStrategyOakumR450::ExecuteStrategy() { RunConfiguredOemObj(); }
void ConcreteStrategyOakumR470::ExecuteStrategy() { RunConfiguredOemObj(); }
void ConcreteStrategySlateBookR450::ExecuteStrategy() { RunConfiguredOemObj(); }
void ConcreteStrategySlateBookR470::ExecuteStrategy() { RunConfiguredOemObj(); }

CStrategyInterface* CreateStrategy(std::string name)
{
    CObjectRegistry& registry = CObjectRegistry::GetInstance();
    ObjectKind kind;
    // Example: "ConcreteStrategyOakumR450" is a Strategy and is made directly; "CR450OakumObj" is
    // an OemObject and is wrapped; "CR430OakumObj" is not registered and gives null.
    if (!registry.GetKind(name, kind))
        return nullptr;
    if (kind == ObjectKind::Strategy)
        return static_cast<CStrategyInterface*>(registry.CreateObject(name, ObjectKind::Strategy));

    COemObj* object = static_cast<COemObj*>(registry.CreateObject(name, ObjectKind::OemObject));
    if (object == nullptr)
        return nullptr;
    return new COemObjAsStrategy(object);
}

void RunStrategy(CStrategyInterface*& strategy)
{
    if (strategy == nullptr)
        return;
    strategy->ExecuteStrategy();
    delete strategy;
    // The pointer is taken by reference so the caller's copy is cleared; a second RunStrategy on
    // it does nothing.
    strategy = nullptr;
}

static CObjectRegistrar g_regBraskR450("ConcreteStrategyBraskR450", &CreateStrategyObject<ConcreteStrategyBraskR450>,
                                       ObjectKind::Strategy);
static CObjectRegistrar g_regBraskR470("ConcreteStrategyBraskR470", &CreateStrategyObject<ConcreteStrategyBraskR470>,
                                       ObjectKind::Strategy);
static CObjectRegistrar g_regOakumR450("ConcreteStrategyOakumR450", &CreateStrategyObject<ConcreteStrategyOakumR450>,
                                       ObjectKind::Strategy);
static CObjectRegistrar g_regOakumR470("ConcreteStrategyOakumR470", &CreateStrategyObject<ConcreteStrategyOakumR470>,
                                       ObjectKind::Strategy);
static CObjectRegistrar g_regSlateBookR450("ConcreteStrategySlateBookR450",
                                           &CreateStrategyObject<ConcreteStrategySlateBookR450>, ObjectKind::Strategy);
static CObjectRegistrar g_regSlateBookR470("ConcreteStrategySlateBookR470",
                                           &CreateStrategyObject<ConcreteStrategySlateBookR470>, ObjectKind::Strategy);
