/*
 * Gives the program its owned, viewed and shared forms of a byte sequence. The conversions between
 * text and bytes only reinterpret memory, so such a view is valid only while its source lives
 * unchanged.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessam {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view asText(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Immutable, reference-counted bytes: copies of a packet share the buffer, and
// nobody can change it, so a 1.5 MB frame crosses queues without being copied.
class SharedBytes {
public:
    SharedBytes() = default;
    // Takes over the vector's buffer when given a temporary or moved one; the view constructor
    // below has to copy.
    SharedBytes(Bytes bytes) : storage_(std::make_shared<const Bytes>(std::move(bytes))) {}
    SharedBytes(ByteView bytes) : SharedBytes(Bytes(bytes.begin(), bytes.end())) {}
    static SharedBytes fromText(std::string_view text) { return SharedBytes(asBytes(text)); }

    // A default-constructed object has no storage and reads as null with size 0, so begin and end
    // still form an empty range.
    const std::uint8_t* data() const { return storage_ ? storage_->data() : nullptr; }
    std::size_t size() const { return storage_ ? storage_->size() : 0; }
    bool empty() const { return size() == 0; }
    ByteView view() const { return {data(), size()}; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    // Needs an index below size(); there is no check, and a default-constructed object has no
    // element to read.
    std::uint8_t operator[](std::size_t index) const { return (*storage_)[index]; }
    std::string_view text() const { return asText(view()); }
    Bytes copy() const { return Bytes(begin(), end()); }

    // Compares content, not storage: an object without storage equals one holding an empty vector.
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        auto av = a.view(), bv = b.view();
        return av.size() == bv.size() && std::equal(av.begin(), av.end(), bv.begin());
    }

private:
    std::shared_ptr<const Bytes> storage_;
};

}  // namespace tessam
