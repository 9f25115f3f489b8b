#pragma once

#include "controller/folder_chooser.h"

namespace tessam {

// The desktop's folder dialog: directories only, new folders allowed, the
// question's message under the file list. Modal to the application while it
// shows; the main thread goes on meanwhile, and the folders are listed by
// Qt's file system model off the main thread.
class DialogFolderChooser final : public FolderChooser {
public:
    static constexpr const char* messageName = "folderMessage";

    void chooseFolder(const Question& question, Chosen chosen) override;
};

}  // namespace tessam
