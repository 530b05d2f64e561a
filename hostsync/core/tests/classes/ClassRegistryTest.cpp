// The class-name registry of the program as it is linked: the fourteen registrations made before
// main, each with its kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostsync/core/classes/CObjectRegistry.h"
#include "hostsync/core/classes/CStrategyInterface.h"
#include "hostsync/core/classes/OemObjects.h"

// The whole entry list is compared as a vector, so order counts as well as content. The expected
// names run in byte order: every "CR4…" name sorts before every "Con…" name because 'R' (0x52) is
// below 'o' (0x6F).
TEST(ClassRegistry, HoldsExactlyTheFourteenRegisteredClasses)
{
    const std::vector<std::pair<std::string, ObjectKind>> expected = {
        {"CR450BraskObj", ObjectKind::OemObject},
        {"CR450CarvellObj", ObjectKind::OemObject},
        {"CR450OakumObj", ObjectKind::OemObject},
        {"CR450SlatebookObj", ObjectKind::OemObject},
        {"CR470BraskObj", ObjectKind::OemObject},
        {"CR470CarvellObj", ObjectKind::OemObject},
        {"CR470OakumObj", ObjectKind::OemObject},
        {"CR470SlatebookObj", ObjectKind::OemObject},
        {"ConcreteStrategyBraskR450", ObjectKind::Strategy},
        {"ConcreteStrategyBraskR470", ObjectKind::Strategy},
        {"ConcreteStrategyOakumR450", ObjectKind::Strategy},
        {"ConcreteStrategyOakumR470", ObjectKind::Strategy},
        {"ConcreteStrategySlateBookR450", ObjectKind::Strategy},
        {"ConcreteStrategySlateBookR470", ObjectKind::Strategy},
    };
    EXPECT_EQ(expected, CObjectRegistry::GetInstance().GetEntries());
}

namespace {

// A strategy that does nothing, used only as a second creator for a name that is already
// registered.
class CLateStrategy : public CStrategyInterface {
public:
    void ExecuteStrategy() override {}
};

void* CreateLateStrategy()
{
    // The object becomes a CStrategyInterface* before it becomes void*, so a caller that casts the
    // void* back to that base gets the right address.
    return static_cast<CStrategyInterface*>(new CLateStrategy);
}

} // namespace

// A name registered again keeps its first creator and kind; the registry is unchanged.
TEST(ClassRegistry, FirstRegistrationOfANameStays)
{
    CObjectRegistry& registry = CObjectRegistry::GetInstance();
    const auto before = registry.GetEntries();
    // Tries to take over an existing OEM object name with another creator and another kind; the
    // assertions below expect the registry to ignore it.
    registry.RegisterCreator("CR470BraskObj", &CreateLateStrategy, ObjectKind::Strategy);

    EXPECT_EQ(before, registry.GetEntries());
    // A request for the name under the kind that was tried second gives null, so the kind recorded
    // first is the one that must match.
    EXPECT_EQ(nullptr, registry.CreateObject("CR470BraskObj", ObjectKind::Strategy));
    std::unique_ptr<COemObj> object(
        static_cast<COemObj*>(registry.CreateObject("CR470BraskObj", ObjectKind::OemObject)));
    // The first creator still makes a CR470BraskObj, not the late strategy.
    EXPECT_NE(nullptr, dynamic_cast<CR470BraskObj*>(object.get()));
}
