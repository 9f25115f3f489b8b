/*
 * Opens the file once and serves its size, bytes and final check from that one descriptor, so a
 * rename of the path midway changes nothing. Calls go in order: next() until it returns none, then
 * finish(); cancel() may come at any point. The hash and offset advance together, only after a
 * chunk passed its checks.
 */
#include "transfer/transfer_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "transfer/file_chunk.h"
#include "transfer/transfer_io_error.h"

namespace tessam {
namespace {

// Empty for a path that ends in "/", which no regular file has.
std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

TransferReader::TransferReader(const std::string& path, const Uuid& id) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for
    // one; the descriptor goes back to blocking once it is known to be a file.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw TransferIOError(TransferIOError::invalidFile);
    struct stat status {};
    const bool regular = ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0;
    const int flags = regular ? ::fcntl(fd_, F_GETFL) : -1;
    file_ = TransferFile{id, lastComponent(path), static_cast<std::uint64_t>(regular ? status.st_size : 0)};
    if (!regular || flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0 || !file_.isValid()) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        cancel();
        throw TransferIOError(TransferIOError::invalidFile);
    }
    modifiedSeconds_ = status.st_mtim.tv_sec;
    modifiedNanos_ = status.st_mtim.tv_nsec;
}

TransferReader::~TransferReader() { cancel(); }

std::optional<Bytes> TransferReader::next(std::uint64_t at) {
    if (fd_ < 0 || at != offset_) throw TransferIOError(TransferIOError::wrongOffset);
    Bytes chunk(FileChunk::maximumBytes);
    std::size_t filled = 0;
    // read() may return less than asked before the end, so the loop fills the chunk; only a count
    // of 0 means the end.
    while (filled < chunk.size()) {
        const ssize_t count = ::read(fd_, chunk.data() + filled, chunk.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled == 0) {
        if (offset_ == file_.size) return std::nullopt;
        throw TransferIOError(TransferIOError::changedFile);  // it shrank
    }
    // With size 100 and offset 90, reading 20 bytes means the file grew, and nothing of them is
    // hashed. Testing offset_ first keeps the subtraction from wrapping.
    if (offset_ > file_.size || filled > file_.size - offset_) throw TransferIOError(TransferIOError::changedFile);
    chunk.resize(filled);
    hash_.update(chunk);
    offset_ += filled;
    return chunk;
}

std::string TransferReader::finish() {
    if (fd_ < 0 || offset_ != file_.size) throw TransferIOError(TransferIOError::changedFile);
    struct stat status {};
    // Catches a rewrite that kept the length, through the modification time, and growth after the
    // last read, through the size.
    if (::fstat(fd_, &status) != 0 || status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) != offset_ ||
        status.st_mtim.tv_sec != modifiedSeconds_ || status.st_mtim.tv_nsec != modifiedNanos_) {
        throw TransferIOError(TransferIOError::changedFile);
    }
    const int fd = fd_;
    // Cleared before the close, so the destructor does not close the same number again if it
    // fails; by then it could belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category());
    return Sha256::hex(hash_.finish());
}

void TransferReader::cancel() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call harmless, as when the destructor follows an explicit cancel().
    fd_ = -1;
}

}  // namespace tessam
