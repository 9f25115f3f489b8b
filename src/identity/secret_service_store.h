#pragma once

#include <string>

#include "identity/secret_store.h"

namespace tessam {

// SecretStore over the freedesktop Secret Service (gnome-keyring, KeePassXC)
// through libsecret. Items carry the attributes "service" and "account"; new
// items go to `collection`: an alias ("default", the user's default keyring)
// or a collection's D-Bus object path.
// Without interaction every call runs on a service whose prompts fail at
// once, and a locked collection or item is refused before anything is asked
// of it; with interaction the service may unlock (and show its prompt).
class SecretServiceStore : public SecretStore {
public:
    explicit SecretServiceStore(std::string service, std::string collection = "default");

    std::optional<Bytes> read(const std::string& account, bool allowInteraction) override;
    void write(const std::string& account, ByteView data, bool allowInteraction) override;

    const std::string& service() const { return service_; }

private:
    std::string service_;
    std::string collection_;
};

}  // namespace tessam
