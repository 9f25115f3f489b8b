/*
 * Draws random bytes from the kernel with getrandom, and makes keys from them.
 */
#include "base/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace tessam {

bool SecureRandom::fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            // A signal interrupted the call before it gave anything; `done` still stands, so the
            // loop asks again.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<SecureRandom::Key> SecureRandom::key() {
    Key key{};
    if (!fill(key)) return std::nullopt;
    return key;
}

}  // namespace tessam
