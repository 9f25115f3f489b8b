#pragma once

#include <exception>

namespace tessam {

// The protocol error of the wire layer. It carries no text: whoever catches it
// chooses what the user reads.
class WireError : public std::exception {
public:
    enum Case { invalidPacket, invalidInvitation };

    explicit WireError(Case which) : case_(which) {}
    Case which() const { return case_; }
    bool operator==(Case other) const { return case_ == other; }
    const char* what() const noexcept override {
        return case_ == invalidPacket ? "invalidPacket" : "invalidInvitation";
    }

private:
    Case case_;
};

}  // namespace tessam
