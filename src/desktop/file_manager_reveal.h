#pragma once

#include "controller/file_reveal.h"

namespace tessam {

// Asks the desktop's file manager, over the session bus, to show a file
// selected in its folder (org.freedesktop.FileManager1.ShowItems); where no
// file manager answers, opens the folder with the desktop's default
// handler. Never runs a command. Main thread; it does not wait for the answer.
class FileManagerReveal final : public FileReveal {
public:
    // How long the file manager may take to answer before the folder is opened instead.
    static constexpr int answerTimeoutMs = 5000;

    void reveal(const std::string& path) override;
};

}  // namespace tessam
