/*
 * Rethrows a captured exception to sort it by type, giving three HTTP statuses their own user text
 * and everything else, a null pointer included, the general one.
 */
#include "internet/rendezvous_failure.h"

#include "internet/internet_error.h"

namespace tessam {

std::string RendezvousFailure::text(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const InternetError& failure) {
        if (failure == InternetError::server) {
            switch (failure.status()) {
            case 403: return refused;
            case 409: return conflict;
            case 503: return unconfigured;
            default: break;
            }
        }
    } catch (...) {
    }
    return general;
}

}  // namespace tessam
