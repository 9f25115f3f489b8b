#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessam {

// The dialogs of file transfer: they show without blocking the main thread,
// and each answers once, on the main thread, with the chosen path or none
// when the user cancelled.
class TransferDialogs {
public:
    using Chosen = std::function<void(std::optional<std::string> path)>;

    virtual ~TransferDialogs() = default;
    // One existing regular file to send; folders cannot be chosen and links are not followed.
    virtual void chooseFileToSend(Chosen chosen) = 0;
    // Where a file called `name` goes; `acceptLabel` names the confirm button.
    virtual void chooseSaveName(const std::string& name, const std::string& acceptLabel, Chosen chosen) = 0;
    // A folder for several files.
    virtual void chooseFolder(const std::string& acceptLabel, Chosen chosen) = 0;
};

}  // namespace tessam
