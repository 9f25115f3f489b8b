/*
 * Gives each case its enumerator's name as static text, so what() allocates nothing; the final
 * return covers values outside the enumeration.
 */
#include "transfer/transfer_io_error.h"

namespace tessam {

const char* TransferIOError::what() const noexcept {
    switch (case_) {
        case invalidFile: return "invalidFile";
        case wrongOffset: return "wrongOffset";
        case wrongDigest: return "wrongDigest";
        case changedFile: return "changedFile";
        case abandoned: return "abandoned";
    }
    return "TransferIOError";
}

}  // namespace tessam
