#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "identity/identity_vault.h"
#include "identity/secret_service_store.h"
#include "identity/vault_error.h"

extern char** environ;

namespace tessam {
namespace {

// Without a session bus (a headless or remote login) every access reports the
// store as unavailable rather than failing some other way or waiting. The bus
// address is read once per process, so the check runs in a child of its own.
TEST(SecretServiceAbsent, EveryAccessIsUnavailable) {
    if (std::getenv("TESSAM_VAULT_NO_BUS_CHILD")) {
        IdentityVault vault(std::make_shared<SecretServiceStore>("tessam.test.absent"),
                            [] { return Bytes(32, 1); });
        auto failure = [](auto&& operation) {
            try {
                operation();
            } catch (const VaultError& error) {
                return error.which();
            }
            return VaultError::failed;
        };
        EXPECT_EQ(failure([&] { vault.load(true); }), VaultError::unavailable);
        EXPECT_EQ(failure([&] { vault.load(false); }), VaultError::unavailable);
        EXPECT_EQ(failure([&] { vault.rememberedKey("012345678901"); }), VaultError::unavailable);
        EXPECT_EQ(failure([&] { vault.remember("012345678901", Bytes(32, 2)); }), VaultError::unavailable);
        return;
    }

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("DISPLAY=")) continue;
        environment.push_back(entry);
    }
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tessam-no-bus");
    environment.push_back("TESSAM_VAULT_NO_BUS_CHILD=1");
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=SecretServiceAbsent.EveryAccessIsUnavailable";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (its output is above)";
}

}  // namespace
}  // namespace tessam
