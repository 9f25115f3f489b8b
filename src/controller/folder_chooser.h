#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessam {

// Asks the user for one folder, without blocking the main thread.
class FolderChooser {
public:
    struct Question {
        // The accept button's text.
        std::string prompt;
        // What the folder is for.
        std::string message;
    };
    // The chosen folder's path, or none when the user cancelled.
    using Chosen = std::function<void(std::optional<std::string> folder)>;

    virtual ~FolderChooser() = default;
    // `chosen` runs once, on the main thread.
    virtual void chooseFolder(const Question& question, Chosen chosen) = 0;
};

}  // namespace tessam
