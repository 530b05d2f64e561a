// The registered strategies. All six run the same ExecuteStrategy: make the OEM object named by
// OEM_OBJ and run its SetModuleConfig once.
#pragma once

#include "hostsync/core/classes/CStrategyInterface.h"

class ConcreteStrategyBraskR450 : public CStrategyInterface {
public:
    void ExecuteStrategy() override;
};
class ConcreteStrategyBraskR470 : public CStrategyInterface {
public:
    void ExecuteStrategy() override;
};
class ConcreteStrategyOakumR450 : public CStrategyInterface {
public:
    void ExecuteStrategy() override;
};
class ConcreteStrategyOakumR470 : public CStrategyInterface {
public:
    void ExecuteStrategy() override;
};
class ConcreteStrategySlateBookR450 : public CStrategyInterface {
public:
    void ExecuteStrategy() override;
};
class ConcreteStrategySlateBookR470 : public CStrategyInterface {
public:
    void ExecuteStrategy() override;
};
