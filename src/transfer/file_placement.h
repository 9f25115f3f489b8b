#pragma once

#include <string>

namespace tessam {

// Moves a finished file to its final name. Every way here except replace()
// fails with EEXIST rather than take the place of an item that is already
// there; errors are thrown as std::system_error.
class FilePlacement {
public:
    // renameat2 with RENAME_NOREPLACE, then, on file systems that refuse the
    // flag, a hard link and unlink, then, where there are no hard links, an
    // exclusively created placeholder that the rename replaces.
    static void moveWithoutReplacing(const std::string& from, const std::string& to);
    // Takes the place of whatever is at `to` (the user chose that very name).
    static void replace(const std::string& from, const std::string& to);

    // The single steps, one per kind of file system.
    static void renameWithoutReplacing(const std::string& from, const std::string& to);
    static void linkWithoutReplacing(const std::string& from, const std::string& to);
    static void reserveAndRename(const std::string& from, const std::string& to);
};

}  // namespace tessam
