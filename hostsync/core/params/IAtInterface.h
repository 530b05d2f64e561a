// An AT command container: the commands one parameter asks for, in sending order, and the judge of
// the modem's reply to each of them.
#pragma once

#include <string>
#include <vector>

class IAtInterface {
public:
    virtual ~IAtInterface() = default;

    // A copy of the container's commands, in sending order; each ends in "\r\n".
    virtual std::vector<std::string> GetAtCommands() = 0;

    // 0 for a good reply, another code otherwise.
    virtual int CheckResponse(const std::string& reply) = 0;
};
