#include "transfer/file_placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessam {
namespace {

[[noreturn]] void fail(int error) { throw std::system_error(error, std::generic_category()); }

// The file system does not know the operation, as opposed to refusing it for this item.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

}  // namespace

void FilePlacement::renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) fail(errno);
}

void FilePlacement::linkWithoutReplacing(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) fail(errno);
    // The file is in place; a second name left behind would only be a stray
    // hidden entry, so a failure here is not the move's.
    ::unlink(from.c_str());
}

void FilePlacement::reserveAndRename(const std::string& from, const std::string& to) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(errno);
    ::close(fd);
    // Only our own empty placeholder is replaced.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        fail(error);
    }
}

void FilePlacement::moveWithoutReplacing(const std::string& from, const std::string& to) {
    try {
        renameWithoutReplacing(from, to);
        return;
    } catch (const std::system_error& error) {
        if (!unsupported(error.code().value())) throw;
    }
    try {
        linkWithoutReplacing(from, to);
        return;
    } catch (const std::system_error& error) {
        // vfat and some FUSE file systems have no hard links.
        const int code = error.code().value();
        if (code != EPERM && !unsupported(code)) throw;
    }
    reserveAndRename(from, to);
}

void FilePlacement::replace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail(errno);
}

}  // namespace tessam
