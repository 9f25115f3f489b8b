/*
 * Streams a file to disk strictly in order under a temporary name and publishes it under its real
 * name as the very last step. The constructor opens the temporary file, write() extends the file,
 * the running hash and the offset together, and finish() checks size and digest before it flushes,
 * closes, asks the gate and moves. The descriptor and the placed flag tell cancel() what is left
 * to clean up. A throw from write() or finish() removes nothing by itself; the destructor does it
 * through cancel().
 */
#include "transfer/transfer_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "transfer/commit_gate.h"
#include "transfer/file_chunk.h"
#include "transfer/file_placement.h"
#include "transfer/transfer_io_error.h"

namespace tessam {
namespace {

// Reads errno at the moment of the throw, so it must directly follow the failed call, before
// another call can change errno.
[[noreturn]] void fail() { throw std::system_error(errno, std::generic_category()); }

// lstat does not follow links, so even a dangling symbolic link counts as an existing item. A
// failed lookup of any kind reads as "not there", which leads finish() to the move without
// replacing.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

TransferWriter::TransferWriter(TransferFile file, std::string destination, bool overwrite)
    : file_(std::move(file)), destination_(std::move(destination)), overwrite_(overwrite) {
    // For "/home/a/x.txt" the last slash is at 7 and the name is "x.txt"; "/home/a/" is refused
    // because its slash is the last character.
    const auto slash = destination_.rfind('/');
    if (!file_.isValid() || destination_.empty() || destination_[0] != '/' || slash == destination_.size() - 1) {
        throw TransferIOError(TransferIOError::invalidFile);
    }
    const auto name = destination_.substr(slash + 1);
    if (name == "." || name == "..") throw TransferIOError(TransferIOError::invalidFile);
    // Staying in the destination's folder keeps both names on one file system, so the final step
    // can be a move instead of a second copy.
    partial_ = destination_.substr(0, slash + 1) + ".nimbrel-" + Uuid::random().string() + ".partial";
    // O_EXCL makes the open fail if the name exists, so the writer never adopts or truncates a
    // file it did not create. Every throw in this constructor comes before a descriptor is held,
    // which matters because the destructor does not run for a half-built object.
    fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw TransferIOError(TransferIOError::invalidFile);
    // Whatever the umask, never more than the owner's read and write: a
    // received script or launcher is never runnable.
    ::fchmod(fd_, 0600);
}

TransferWriter::~TransferWriter() { cancel(); }

std::uint64_t TransferWriter::write(ByteView data, std::uint64_t at) {
    // The offset is compared with the size before the subtraction, which could otherwise wrap.
    // With size 10 and offset 8, a chunk of 3 is refused because only 2 remain. A writer already
    // closed also answers wrongOffset.
    if (fd_ < 0 || at != offset_ || data.empty() || data.size() > FileChunk::maximumBytes || offset_ > file_.size ||
        data.size() > file_.size - offset_) {
        throw TransferIOError(TransferIOError::wrongOffset);
    }
    std::size_t done = 0;
    // One write call may take only part of the data or be interrupted by a signal, so the loop
    // goes on from the bytes already accepted.
    while (done < data.size()) {
        const ssize_t count = ::write(fd_, data.data() + done, data.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        done += static_cast<std::size_t>(count);
    }
    // Moved on only after the whole chunk is written, so the hash and the offset describe the same
    // bytes.
    hash_.update(data);
    offset_ += data.size();
    // With full chunks of 256 KiB this happens on every 32nd chunk.
    if (offset_ - writebackStarted_ >= writebackStep) {
        // Only starts the writing back; the flush in finish() still decides.
        ::sync_file_range(fd_, static_cast<off_t>(writebackStarted_), static_cast<off_t>(offset_ - writebackStarted_),
                          SYNC_FILE_RANGE_WRITE);
        writebackStarted_ = offset_;
    }
    return offset_;
}

std::string TransferWriter::finish(const std::string& digest, CommitGate* gate) {
    if (offset_ != file_.size) throw TransferIOError(TransferIOError::wrongDigest);
    if (Sha256::hex(hash_.finish()) != digest) throw TransferIOError(TransferIOError::wrongDigest);
    if (fd_ >= 0) {
        // Flushed before the move, so the final name does not appear ahead of the data it stands
        // for.
        if (::fsync(fd_) != 0) fail();
        // The member is cleared before closing: if close reports an error, cancel() must not close
        // the same number again, as it may by then belong to another file.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail();
    }
    // Asked once everything that can be checked beforehand has passed. After a yes, the gate hears
    // exactly one outcome, commitFailed() or committed().
    if (gate && !gate->beginCommit()) throw TransferIOError(TransferIOError::abandoned);
    try {
        if (overwrite_ && exists(destination_)) {
            FilePlacement::replace(partial_, destination_);
        } else {
            FilePlacement::moveWithoutReplacing(partial_, destination_);
        }
    } catch (...) {
        if (gate) gate->commitFailed();
        throw;
    }
    // Set before the gate is told, so that cancel() no longer unlinks the partial path from here
    // on.
    placed_ = true;
    if (gate) gate->committed();
    return destination_;
}

// Can be called repeatedly: the first call resets the descriptor and empties the path, so the
// later one from the destructor does nothing.
void TransferWriter::cancel() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!placed_ && !partial_.empty()) ::unlink(partial_.c_str());
    partial_.clear();
}

}  // namespace tessam
