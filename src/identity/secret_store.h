#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"

namespace tessam {

// Secret items of one service, named by account. Without interaction a store
// never asks the user: where it would have to (a locked keyring), it throws
// VaultError::interactionNotAllowed at once. Secrets stay in the store, never
// in a plain file or a log.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's bytes, or none when there is no such item. Throws VaultError.
    virtual std::optional<Bytes> read(const std::string& account, bool allowInteraction) = 0;
    // Creates the item or replaces its bytes. Throws VaultError.
    virtual void write(const std::string& account, ByteView data, bool allowInteraction) = 0;
};

}  // namespace tessam
