// The class-name registry of the program as it is linked: the fourteen registrations made before
// main, each with its kind.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CObjectRegistry.h"

// The registry is compared as a whole, so adding, removing or renaming any registration, or
// changing its kind, fails this test until the list below is updated.
TEST(ClassRegistry, HoldsExactlyTheFourteenRegisteredClasses)
{
    // Kept in byte order of name ("CR..." before "Concrete..." because 'R' sorts before 'o'),
    // since the vector comparison also checks order.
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
    // Vector equality checks the count, the order, each name and each kind in one step.
    EXPECT_EQ(expected, CObjectRegistry::GetInstance().GetEntries());
}
