#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessam {

// What the file-transfer model reads of the desktop's clipboard to propose
// copied files. Main thread only.
class CopiedFilesBoard {
public:
    virtual ~CopiedFilesBoard() = default;
    // Grows at every change of the clipboard's content.
    virtual std::uint64_t changeCount() const = 0;
    // The local paths of the copied files, in order; none when the clipboard
    // holds no list of files.
    virtual std::optional<std::vector<std::string>> copiedPaths() const = 0;
};

}  // namespace tessam
