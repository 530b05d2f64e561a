// Strategies: the class named by ALG_STRATESY in "nxconfig.ini", made and run once per
// configuration pass.
#pragma once

#include <string>

class CStrategyInterface {
public:
    virtual ~CStrategyInterface() {}
    virtual void ExecuteStrategy() = 0;
};

// A new strategy for the name, or null when nothing is registered under it. A name registered
// for an OEM object gives a strategy that runs that object's SetModuleConfig once.
CStrategyInterface* CreateStrategy(std::string name);

// Runs a non-null strategy once, deletes it and sets the pointer to null.
void RunStrategy(CStrategyInterface*& strategy);
