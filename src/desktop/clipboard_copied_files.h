#pragma once

#include <QObject>

#include "transfer/copied_files_board.h"

namespace tessam {

// The copied files on the desktop's clipboard (the X11 CLIPBOARD selection):
// the list a file manager puts there as text/uri-list, or as
// x-special/gnome-copied-files. Only local files count. Counts the
// clipboard's changes from its creation on; main thread.
class ClipboardCopiedFiles final : public QObject, public CopiedFilesBoard {
    Q_OBJECT

public:
    ClipboardCopiedFiles();

    std::uint64_t changeCount() const override { return count_; }
    std::optional<std::vector<std::string>> copiedPaths() const override;

private:
    std::uint64_t count_ = 0;
};

}  // namespace tessam
