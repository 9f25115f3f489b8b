#pragma once

#include <gtest/gtest.h>

#include "identity/vault_error.h"

namespace tessam {

// The VaultError case an operation throws; a test failure when it throws none.
template <typename F>
VaultError::Case vaultFailure(F&& operation) {
    try {
        operation();
    } catch (const VaultError& error) {
        return error.which();
    }
    ADD_FAILURE() << "no VaultError";
    return VaultError::failed;
}

}  // namespace tessam
