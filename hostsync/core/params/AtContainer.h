// The AT command container that the parameter commands build: a config mode and a list of commands.
// Containers are made with new and belong to the caller, who deletes them through IAtInterface.
#pragma once

#include <string>
#include <vector>

#include "hostsync/core/params/IAtInterface.h"

class AtContainer : public IAtInterface {
public:
    AtContainer(int configMode, const std::vector<std::string>& commands);
    AtContainer(int configMode, const std::string& command);
    ~AtContainer() override = default;

    std::vector<std::string> GetAtCommands() override;

    // 0 when the reply is an OK reply (IsOkReply), 4 otherwise.
    int CheckResponse(const std::string& reply) override;

private:
    int m_iConfigMode;
    std::vector<std::string> m_vecAtCommands;
};
