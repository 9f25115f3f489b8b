#pragma once

#include <string>

namespace tessam {

// Shows a saved file to the user in the desktop's file manager.
class FileReveal {
public:
    virtual ~FileReveal() = default;
    virtual void reveal(const std::string& path) = 0;
};

}  // namespace tessam
