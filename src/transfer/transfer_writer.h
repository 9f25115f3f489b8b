#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/sha256.h"
#include "transfer/transfer_file.h"

namespace tessam {

class CommitGate;

// Receives the chunks of an incoming file into a hidden partial file beside
// the destination (".nimbrel-<UUID>.partial", mode 0600), hashes them, and
// only once the sender's digest matches moves the file into place. Not
// thread-safe: one owner (a DiskWorker's queue) calls it.
class TransferWriter {
public:
    // Creates the partial file in the destination's folder. Throws
    // TransferIOError::invalidFile for an announcement that is not valid, a
    // destination that is not an absolute path to a named item, or a partial
    // file that cannot be created.
    TransferWriter(TransferFile file, std::string destination, bool overwrite);
    // Closes, and removes the partial file unless it became the destination.
    ~TransferWriter();
    TransferWriter(const TransferWriter&) = delete;
    TransferWriter& operator=(const TransferWriter&) = delete;

    const std::string& partialPath() const { return partial_; }
    const std::string& destination() const { return destination_; }

    // Written data is handed to the disk every 8 MiB, so the one flush at the
    // end of a large file does not wait for all of it.
    static constexpr std::uint64_t writebackStep = 8 << 20;

    // Appends a chunk given for offset `at`; returns the bytes written so far.
    // Throws wrongOffset for another offset, an empty chunk, one above 256 KiB
    // or beyond the announced size; the platform's write error as it is.
    std::uint64_t write(ByteView data, std::uint64_t at);
    // With the whole size written and an equal digest (lower-case hex only):
    // flushes to stable storage, closes, and moves the file into place, taking
    // the place of an existing item only when `overwrite` was given. When a
    // gate is given it is asked just before the move. Returns the destination.
    // Throws wrongDigest, abandoned, or the platform's error; the partial file
    // then stays until cancel().
    std::string finish(const std::string& digest, CommitGate* gate = nullptr);
    // Closes and removes the partial file; never throws.
    void cancel() noexcept;

private:
    TransferFile file_;
    std::string destination_;
    std::string partial_;
    bool overwrite_;
    bool placed_ = false;
    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::uint64_t writebackStarted_ = 0;  // bytes handed to the disk ahead of the flush
    Sha256 hash_;
};

}  // namespace tessam
