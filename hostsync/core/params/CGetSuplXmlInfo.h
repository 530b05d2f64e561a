// Reads a SUPL settings file ("supl.xml") and turns it into the AT commands that configure the
// modem's assisted-GNSS client: TLS use and certificate, SUPL server, packet-data context for
// SUPL, and SUPL version.
#pragma once

#include <list>
#include <string>

class CGetSuplXmlInfo {
public:
    virtual ~CGetSuplXmlInfo() = default;

    // Appends the commands built from the file at path to commands, in the order TLS use,
    // certificate segments, server, packet-data context, version. A setting that is missing or
    // invalid adds nothing; so does a file that cannot be read. Always returns 0.
    static int GetSuplInfo(std::string path, std::list<std::string>& commands);
};
