#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/sha256.h"
#include "transfer/transfer_file.h"

namespace tessam {

// Reads the file being sent in chunks at strictly increasing offsets, hashes
// it on the way and, at the end, proves that it did not change meanwhile.
// Not thread-safe: one owner (a DiskWorker's queue) calls it.
class TransferReader {
public:
    // Opens a regular file for transfer `id`: a final symbolic link, a folder,
    // a FIFO, a device or a name that cannot be announced throws
    // TransferIOError::invalidFile, without ever waiting for a writer.
    TransferReader(const std::string& path, const Uuid& id);
    ~TransferReader();
    TransferReader(const TransferReader&) = delete;
    TransferReader& operator=(const TransferReader&) = delete;

    const TransferFile& file() const { return file_; }
    std::uint64_t offset() const { return offset_; }

    // The next full chunk (the last one may be shorter) from `at`, which must
    // be the current offset; none at the end of the file. Throws wrongOffset,
    // changedFile when the file shrank or grew, or the platform's read error.
    std::optional<Bytes> next(std::uint64_t at);
    // Once everything was read: checks size and modification time again,
    // closes, and returns the SHA-256 as 64 lower-case hexadecimal digits.
    std::string finish();
    // Closes; never throws.
    void cancel() noexcept;

private:
    int fd_ = -1;
    TransferFile file_;
    std::uint64_t offset_ = 0;
    std::int64_t modifiedSeconds_ = 0;
    std::int64_t modifiedNanos_ = 0;
    Sha256 hash_;
};

}  // namespace tessam
