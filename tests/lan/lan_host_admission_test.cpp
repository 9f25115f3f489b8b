#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "lan/host_with_raw_guest.h"
#include "lan/lan_listener.h"
#include "lan/lan_test_support.h"
#include "lan/link_recorder.h"
#include "lan/raw_peer.h"

// Who gets into a listening host: callers without the key, callers that
// vanish and a process short of descriptors must not keep out one that has it.
namespace tessam::test {
namespace {

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Every descriptor the process may still open, under a limit lowered for the
// purpose; given back, and the limit restored, when it goes.
class AllDescriptorsTaken {
public:
    AllDescriptorsTaken() {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
        lowered_ = true;
        taken_.reserve(lowered.rlim_cur);
        for (;;) {
            const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) {
                full_ = errno == EMFILE;
                return;
            }
            taken_.push_back(descriptor);
        }
    }
    ~AllDescriptorsTaken() {
        for (int descriptor : taken_) ::close(descriptor);
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    AllDescriptorsTaken(const AllDescriptorsTaken&) = delete;
    AllDescriptorsTaken& operator=(const AllDescriptorsTaken&) = delete;

    bool full() const { return full_; }

private:
    rlimit saved_{};
    bool lowered_ = false;
    bool full_ = false;
    std::vector<int> taken_;
};

// The caller waits in the backlog while the host has no descriptor to take
// it with, and gets in once one is free.
TEST(LanHostAdmission, RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingIt) {
    HostWithRawGuest fixture;
    ASSERT_TRUE(fixture.listen());
    ASSERT_FALSE(fixture.peer.open());
    {
        AllDescriptorsTaken taken;
        ASSERT_TRUE(taken.full());
        ASSERT_FALSE(fixture.peer.connect(fixture.events.port(), false));
        sleepFor(2 * LANListener::shortagePause);  // the host tries, and tries again
        auto events = fixture.events.events();
        EXPECT_TRUE(events.closedReasons.empty()) << ::testing::PrintToString(events.closedReasons);
    }
    ASSERT_FALSE(fixture.peer.handshake());
    fixture.peer.startReading();
    ASSERT_TRUE(fixture.hello());
    EXPECT_TRUE(fixture.approveRequest());
}

}  // namespace
}  // namespace tessam::test
