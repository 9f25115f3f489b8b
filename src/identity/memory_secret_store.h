#pragma once

#include <map>
#include <mutex>

#include "identity/secret_store.h"

namespace tessam {

// A SecretStore in memory, for tests of the code that uses the vault. It can
// play a locked keyring (silent access refused, interactive access unlocks)
// and a missing service.
class MemorySecretStore : public SecretStore {
public:
    std::optional<Bytes> read(const std::string& account, bool allowInteraction) override;
    void write(const std::string& account, ByteView data, bool allowInteraction) override;

    void setLocked(bool locked);
    void setAvailable(bool available);
    // What the store holds, without any rule applied.
    std::optional<Bytes> item(const std::string& account) const;
    std::size_t itemCount() const;

private:
    void admit(bool allowInteraction);

    mutable std::mutex mutex_;
    std::map<std::string, Bytes> items_;
    bool locked_ = false;
    bool available_ = true;
};

}  // namespace tessam
