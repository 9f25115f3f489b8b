/*
 * An incremental SHA-256 hash that keeps its library state behind a pointer, so that includers
 * need no OpenSSL headers.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/bytes.h"

namespace tessam {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(ByteView bytes);
    Digest finish();

    static Digest digest(ByteView bytes);
    static std::string hex(const Digest& digest);

private:
    struct Context;
    // Null after a move: such an object may only be destroyed or assigned to.
    std::unique_ptr<Context> context_;
};

}  // namespace tessam
