/*
 * Tests the search for one host on the local network by its twelve-digit ID, with a fake discovery
 * that feeds service lists and failures by hand. A search ends in one report, a found endpoint or
 * an error text, unless it is stopped or released first. Reports arrive on the directory's own
 * queue, so Outcome collects them under a lock and the test thread waits for them. Search sets up
 * the callbacks before find runs, and its find returns once the browse has begun, so that results
 * fed afterwards have a browser to reach.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "identity/local_directory.h"
#include "support/fake_discovery.h"

namespace tessam::test {
namespace {

const std::string id = "048213907755";
const std::string hex = "0123456789abcdef0123456789abcdef";

ServiceEndpoint service(const std::string& name, int interfaceIndex = 2) {
    return {name, ServiceDiscovery::lanServiceType, "local", interfaceIndex};
}

// What one directory reported, from its queue.
struct Outcome {
    // Guards both lists, which the callbacks fill from the queue while the test thread waits or
    // counts.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ServiceEndpoint> found;
    std::vector<std::string> errors;
    bool onQueue = true;

    void attach(LocalDirectory& directory) {
        directory.onFound = [this](const NetworkEndpoint& endpoint) {
            std::lock_guard lock(mutex);
            found.push_back(std::get<ServiceEndpoint>(endpoint));
            changed.notify_all();
        };
        directory.onError = [this](const std::string& reason) {
            std::lock_guard lock(mutex);
            errors.push_back(reason);
            changed.notify_all();
        };
    }
    bool wait(double seconds = 5) {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so a report that came earlier still counts. It
        // returns at the first report; a test that must rule out a second one has to settle and
        // look again.
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return !found.empty() || !errors.empty(); });
    }
    std::size_t reports() {
        std::lock_guard lock(mutex);
        return found.size() + errors.size();
    }
};

struct Search {
    explicit Search(double timeout = 5) : directory(LocalDirectory::create(discovery, timeout)) {
        outcome.attach(*directory);
    }
    void find(const std::string& wanted = id) {
        directory->find(wanted);
        // The browse starts on another thread, so this polls for up to 200 times 5 ms, one second.
        // A failed assertion below leaves this helper, not the test that called it.
        for (int i = 0; i < 200 && discovery->browseCount() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(discovery->browseCount(), 1u);
    }
    // Must stay above the directory, which is created from it: members are initialised in the
    // order of declaration.
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<LocalDirectory> directory;
    Outcome outcome;
};

// That nothing happens cannot be awaited, so the tests give late reports 100 ms to show up before
// they count.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

TEST(LocalDirectory, FindsTheOneServiceNamedAfterTheID) {
    Search search;
    search.find();
    // Near misses. The second and fourth begin with the wanted ID, so a plain prefix test would
    // take them; the hyphen right after the twelfth digit is what decides.
    std::vector<ServiceEndpoint> others = {
        service("548213907755-" + hex),  // another ID
        service(id + "5-" + hex),        // a longer digit string
        service(id + hex),               // no hyphen
        service(id),
    };
    search.discovery->results(others);
    settle();
    EXPECT_EQ(search.outcome.reports(), 0u);
    others.push_back(service(id + "-" + hex, 3));
    search.discovery->results(others);
    ASSERT_TRUE(search.outcome.wait());
    ASSERT_EQ(search.outcome.found.size(), 1u);
    // The endpoint is passed on whole, with interface 3 as it was discovered.
    EXPECT_EQ(search.outcome.found[0], service(id + "-" + hex, 3));
    EXPECT_TRUE(search.outcome.errors.empty());
    EXPECT_EQ(search.discovery->browseCount(), 0u);  // the browser is gone
    search.discovery->results(others);
    settle();
    EXPECT_EQ(search.outcome.reports(), 1u);
}

TEST(LocalDirectory, OneNameOnTwoInterfacesIsOneHost) {
    Search search;
    search.find();
    // Copies are told apart by name, not by interface: the same name twice is one host seen over
    // two networks.
    search.discovery->results({service(id + "-" + hex, 2), service(id + "-" + hex, 5)});
    ASSERT_TRUE(search.outcome.wait());
    settle();
    EXPECT_EQ(search.outcome.found.size(), 1u);
    EXPECT_TRUE(search.outcome.errors.empty());
}

TEST(LocalDirectory, TwoNamesForOneIDAreSeveralCopies) {
    Search search;
    search.find();
    // Two different names carry the wanted ID, and choosing between them would be a guess, so
    // neither is reported. The middle one belongs to another ID and does not count.
    search.discovery->results(
        {service(id + "-" + hex), service("777777777777-" + hex), service(id + "-" + std::string(32, 'f'))});
    ASSERT_TRUE(search.outcome.wait());
    settle();
    EXPECT_EQ(search.outcome.errors, std::vector<std::string>{LocalDirectory::severalCopiesText});
    EXPECT_TRUE(search.outcome.found.empty());
}

TEST(LocalDirectory, TimeOutReportsOnceAndALateMatchIsIgnored) {
    Search search(0.2);
    search.find();
    // A non-matching service must not end the search or put off its time limit of 0.2 s.
    search.discovery->results({service(id + "9-" + hex)});
    ASSERT_TRUE(search.outcome.wait());
    EXPECT_EQ(search.outcome.errors, std::vector<std::string>{LocalDirectory::notFoundText});
    search.discovery->results({service(id + "-" + hex)});  // no browse runs any more
    search.directory->find(id);                            // a directory searches once
    settle();
    settle();
    EXPECT_EQ(search.outcome.reports(), 1u);
    EXPECT_EQ(search.discovery->browseCount(), 0u);
}

TEST(LocalDirectory, BlockedSearchEndsAtOnceWithTheDetail) {
    for (bool waiting : {true, false}) {
        Search search;
        search.find();
        if (waiting) {
            search.discovery->waiting("Daemon not running");
        } else {
            search.discovery->failed("Access denied");
        }
        // One second is well below the search's limit of five, so the report cannot be the
        // time-out.
        ASSERT_TRUE(search.outcome.wait(1));
        ASSERT_EQ(search.outcome.errors.size(), 1u);
        EXPECT_EQ(search.outcome.errors[0],
                  std::string(LocalDirectory::blockedText) + (waiting ? "Daemon not running" : "Access denied"));
        EXPECT_TRUE(search.outcome.found.empty());
    }
}

TEST(LocalDirectory, StopBeforeAnyResultReportsNothing) {
    Search search(0.2);
    search.find();
    search.directory->stop();
    settle();
    search.discovery->results({service(id + "-" + hex)});
    // Together with the settling above, these waits last 400 ms, twice the time limit, so a timer
    // left running after stop would have reported.
    settle();
    settle();
    settle();
    EXPECT_EQ(search.outcome.reports(), 0u);
    EXPECT_EQ(search.discovery->browseCount(), 0u);
}

TEST(LocalDirectory, ReleasedDirectoryNeverReports) {
    Search search(0.1);
    search.find();
    auto discovery = search.discovery;
    // Lets go of the directory while its browse and its 0.1 s timer are pending. The 200 ms below
    // outlast that timer, so both a late result and a late time-out would be seen.
    search.directory.reset();
    discovery->results({service(id + "-" + hex)});
    settle();
    settle();
    EXPECT_EQ(search.outcome.reports(), 0u);
}

}  // namespace
}  // namespace tessam::test
