#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessam {

// Asks the user for one existing file, without blocking the main thread.
class FileChooser {
public:
    // The chosen file's path, or none when the user cancelled.
    using Chosen = std::function<void(std::optional<std::string> path)>;

    virtual ~FileChooser() = default;
    // `message` tells the user what to choose; `chosen` runs once, on the main thread.
    virtual void chooseFile(const std::string& message, Chosen chosen) = 0;
};

}  // namespace tessam
