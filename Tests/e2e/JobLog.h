// Reading what a job list's run left in PELLWICK.LOG and on the screen.
#ifndef PELLWICK_E2E_JOBLOG_H
#define PELLWICK_E2E_JOBLOG_H

#include <string>

namespace e2e {

inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// `line` whole among the log's lines, which end in CR LF.
inline bool hasLogLine(const std::string& log, const std::string& line)
{
    return log.find("\r\n" + line + "\r\n") != std::string::npos || log.compare(0, line.size() + 2, line + "\r\n") == 0;
}

} // namespace e2e

#endif
