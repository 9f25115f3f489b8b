#pragma once

#include <exception>

namespace tessam {

// A failure of the secret store. It carries no text and never any secret:
// whoever catches it chooses what the user reads.
class VaultError : public std::exception {
public:
    enum Case {
        interactionNotAllowed,  // the store would have to ask the user, and may not
        userCanceled,           // the user dismissed the store's prompt
        unavailable,            // no secret service answers
        undecodable,            // a stored item is not what it should be
        failed,                 // any other refusal of the store
    };

    explicit VaultError(Case which) : case_(which) {}
    Case which() const { return case_; }
    bool operator==(Case other) const { return case_ == other; }
    const char* what() const noexcept override;

private:
    Case case_;
};

}  // namespace tessam
