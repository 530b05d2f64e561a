/*
 * Splits the reply at each CR and LF, trims spaces and tabs from every line, and rejects it at the
 * first error line, even when an OK line comes earlier.
 */
#include "hostsync/core/common/AtReplyVerdict.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool StartsWith(const std::string& text, const char* head)
{
    return text.compare(0, std::char_traits<char>::length(head), head) == 0;
}

} // namespace

bool IsOkReply(const std::string& reply)
{
    bool ok = false;
    size_t start = 0;
    // The <= also walks the piece after the last CR or LF: "OK\r\n" yields "OK", "" and "", then
    // start reaches 5 and the loop ends.
    while (start <= reply.size()) {
        // Lines end at CR or LF; an empty line between CR and LF is harmless.
        size_t end = reply.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = reply.size();
        size_t first = start;
        size_t last = end;
        while (first < last && IsBlank(reply[first]))
            ++first;
        while (last > first && IsBlank(reply[last - 1]))
            --last;
        const std::string line = reply.substr(first, last - first);
        if (StartsWith(line, "ERROR") || StartsWith(line, "+CME ERROR") || StartsWith(line, "+CMS ERROR"))
            return false;
        if (line == "OK")
            ok = true;
        start = end + 1;
    }
    return ok;
}
