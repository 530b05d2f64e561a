/*
 * Holds a configuration mode with one or more AT commands, and judges a command's reply by whether
 * it reads as OK.
 */
#include "hostsync/core/params/AtContainer.h"

#include "hostsync/core/common/AtReplyVerdict.h"

AtContainer::AtContainer(int configMode, const std::vector<std::string>& commands)
    : m_iConfigMode(configMode), m_vecAtCommands(commands)
{
}

AtContainer::AtContainer(int configMode, const std::string& command)
    : m_iConfigMode(configMode), m_vecAtCommands(1, command)
{
}

std::vector<std::string> AtContainer::GetAtCommands()
{
    return m_vecAtCommands;
}

int AtContainer::CheckResponse(const std::string& reply)
{
    // 0 for an OK reply, 4 otherwise.
    return IsOkReply(reply) ? 0 : 4;
}
