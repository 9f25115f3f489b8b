#pragma once

#include <optional>
#include <string>

namespace tessam {

// Where a received file may go in a folder without taking another item's
// place: the announced name, else "name (2).ext" up to "name (10000).ext",
// else a random UUID with the extension.
class FreeName {
public:
    // None when `name` is not a bare, valid file name (see TransferFile), so a
    // peer's name never leads out of the folder.
    static std::optional<std::string> in(const std::string& folder, const std::string& name);

    // "a.tar.gz" splits as "a.tar" + "gz"; ".bashrc" and "README" have no extension.
    static std::pair<std::string, std::string> split(const std::string& name);
};

}  // namespace tessam
