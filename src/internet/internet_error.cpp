/*
 * Gives each internet error case a fixed name for what(); the HTTP status is left out and read
 * through status().
 */
#include "internet/internet_error.h"

namespace tessam {

const char* InternetError::what() const noexcept {
    switch (case_) {
    case server: return "server";
    case invalidInvitation: return "invalidInvitation";
    case invalidServer: return "invalidServer";
    case invalidSignal: return "invalidSignal";
    case responseTooLarge: return "responseTooLarge";
    }
    return "internet";
}

}  // namespace tessam
