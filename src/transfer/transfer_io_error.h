#pragma once

#include <exception>

namespace tessam {

// What went wrong with a file being sent or received, beyond the platform's
// own errors (which travel as std::system_error). It carries no text: the
// model chooses what the user reads.
class TransferIOError : public std::exception {
public:
    enum Case {
        invalidFile,  // cannot be opened or created, not a regular file, or its announcement is not valid
        wrongOffset,  // an operation at another offset than expected, or a chunk of a bad length
        wrongDigest,  // the received bytes do not match the announced size and digest
        changedFile,  // the file being sent changed size or modification time, or ended early
        abandoned,    // the transfer was given up before its file was put in place
    };

    explicit TransferIOError(Case which) : case_(which) {}
    Case which() const { return case_; }
    bool operator==(Case other) const { return case_ == other; }
    const char* what() const noexcept override;

private:
    Case case_;
};

}  // namespace tessam
