#pragma once

#include "controller/file_chooser.h"

namespace tessam {

// The desktop's open dialog for one existing JSON file, modal to the
// application while it shows; the main thread goes on meanwhile.
class DialogFileChooser final : public FileChooser {
public:
    void chooseFile(const std::string& message, Chosen chosen) override;
};

}  // namespace tessam
