/*
 * Points the D-Bus system bus at a socket that does not exist, then runs a search through
 * LocalDirectory and a resolve directly on AvahiDiscovery. The callbacks store their results under
 * a mutex and wake the test through a condition variable, so they may come from another thread. A
 * table test checks the wording of AvahiFailure on its own, with no bus involved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <avahi-common/error.h>

#include "identity/local_directory.h"
#include "platform/avahi/avahi_discovery.h"
#include "platform/avahi/avahi_failure.h"

// The Avahi layer where no daemon can be reached: a search must end at once
// with the blocked-search text and our Spanish reason, Avahi's own words only
// after it, never hang until the time-out. (With daemons, the
// network-namespace tests cover it.)
namespace tessam {
namespace {

TEST(AvahiDiscovery, NoDaemonBlocksTheSearchAtOnce) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessam-test-bus", 1);
    auto discovery = AvahiDiscovery::create();
    auto directory = LocalDirectory::create(discovery, 8);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> errors;
    bool found = false;
    // Both callbacks are set before find, so a failure reported straight away is not lost.
    directory->onError = [&](const std::string& reason) {
        std::lock_guard lock(mutex);
        errors.push_back(reason);
        changed.notify_all();
    };
    directory->onFound = [&](const NetworkEndpoint&) {
        std::lock_guard lock(mutex);
        found = true;
        changed.notify_all();
    };
    const auto started = std::chrono::steady_clock::now();
    directory->find("123456789012");
    std::unique_lock lock(mutex);
    // Waiting for either outcome lets a wrong find end the wait too, instead of using up the 8
    // seconds. The predicate is tested before sleeping, so a callback that already ran during find
    // counts.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(8), [&] { return !errors.empty() || found; }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // The lock is held again since wait_for returned, so no callback can change errors or found
    // while they are read.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::string(LocalDirectory::blockedText) +
                             "el servicio Avahi no está en marcha en este equipo (Daemon not running).");
    EXPECT_FALSE(found);
}

TEST(AvahiFailure, EachKnownErrorReadsInSpanishWithAvahisWordsOnlyAfter) {
    // Some codes share a sentence: ACCESS_DENIED and NOT_PERMITTED read alike, and so do FAILURE
    // and BAD_STATE. The bracketed part still tells them apart.
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {AVAHI_ERR_NO_DAEMON, "el servicio Avahi no está en marcha en este equipo"},
        {AVAHI_ERR_DISCONNECTED, "se perdió la conexión con el servicio Avahi"},
        {AVAHI_ERR_ACCESS_DENIED, "el servicio Avahi no permite esta búsqueda"},
        {AVAHI_ERR_NOT_PERMITTED, "el servicio Avahi no permite esta búsqueda"},
        {AVAHI_ERR_NO_NETWORK, "no hay red en la que buscar"},
        {AVAHI_ERR_TIMEOUT, "el servicio Avahi no respondió a tiempo"},
        {AVAHI_ERR_NO_MEMORY, "falta memoria para la búsqueda"},
        {AVAHI_ERR_FAILURE, "el servicio Avahi no pudo hacer la búsqueda"},
        {AVAHI_ERR_BAD_STATE, "el servicio Avahi no pudo hacer la búsqueda"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AvahiFailure::describe(c.error), std::string(c.text) + " (" + avahi_strerror(c.error) + ").")
            << c.error;
    }
}

TEST(AvahiDiscovery, ResolvingWithoutADaemonFailsOrWaitsButNeverReportsAnAddress) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessam-test-bus", 1);
    auto discovery = AvahiDiscovery::create();
    std::mutex mutex;
    std::condition_variable changed;
    // Empty until the callback runs, then true for an address and false for a failure.
    std::optional<bool> resolved;
    auto resolve = discovery->resolve(ServiceEndpoint{"123456789012-x", ServiceDiscovery::lanServiceType, "local", -1},
                                      [&](std::optional<ResolvedService> result, const std::string&) {
                                          std::lock_guard lock(mutex);
                                          resolved = result.has_value();
                                          changed.notify_all();
                                      });
    std::unique_lock lock(mutex);
    // The result of the wait is ignored on purpose: silence for 500 ms is as acceptable as a
    // failure, and only a resolved address fails the check below.
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return resolved.has_value(); });
    EXPECT_NE(resolved, std::optional<bool>(true));
    // Unlocked before the reset, so that a callback waiting for the mutex can finish and not hold
    // up the release.
    lock.unlock();
    resolve.reset();  // releasing a pending resolve is safe
}

}  // namespace
}  // namespace tessam
