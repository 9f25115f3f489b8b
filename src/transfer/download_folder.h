#pragma once

#include <optional>
#include <string>

namespace tessam {

// The user's download folder (XDG_DOWNLOAD_DIR, else ~/Downloads), created
// when missing; none when there is none to be had.
class DownloadFolder {
public:
    static std::optional<std::string> path();
};

}  // namespace tessam
