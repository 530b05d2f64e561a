// The one verdict on a modem's reply to an AT command: it counts as "OK" only when one of its
// lines, blanks trimmed, is exactly "OK" and none of its lines begins with "ERROR", "+CME ERROR"
// or "+CMS ERROR". Every part of the service that judges a reply by "OK" asks this function.
#pragma once

#include <string>

bool IsOkReply(const std::string& reply);
