#pragma once

#include <string>

namespace tessam {

// Where the controller notes the end of a session: one line per session, with
// the reason and nothing else (no names, no keys).
class SessionLog {
public:
    virtual ~SessionLog() = default;
    virtual void sessionClosed(const std::string& reason) = 0;
};

}  // namespace tessam
