#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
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

constexpr const char* connectionFailed = "Conexión fallida. Comprueba invitación, red y permisos. ";
constexpr const char* addressRefused =
    "Se ha rechazado una dirección de red no admitida. Esta prueba utiliza IPv4 local.";
constexpr const char* tlsUnfinished = "No se pudo completar la conexión cifrada. Revisa red e invitación.";

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::size_t reports(const LinkRecorder::Events& events, const std::string& prefix) {
    return std::count_if(events.statuses.begin(), events.statuses.end(),
                         [&](const std::string& status) { return status.rfind(prefix, 0) == 0; });
}

// TCP connections to the host that never send a byte. Each notices when the
// host drops it; a re-opening one then comes straight back.
class SilentConnections {
public:
    SilentConnections(std::uint16_t port, std::size_t count, bool reopen)
        : port_(port), reopen_(reopen), work_(asio::make_work_guard(io_)) {
        for (std::size_t i = 0; i < count; ++i) connections_.emplace_back(io_);
        thread_ = std::thread([this] { io_.run(); });
        asio::post(io_, [this] {
            for (auto& connection : connections_) open(connection);
        });
    }
    ~SilentConnections() {
        work_.reset();
        io_.stop();
        thread_.join();
    }

    bool waitForOpened(std::size_t count, double seconds = 10) const { return waitFor(opened_, count, seconds); }
    bool waitForDropped(std::size_t count, double seconds = 10) const { return waitFor(dropped_, count, seconds); }

private:
    struct Connection {
        explicit Connection(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        std::array<char, 1> byte{};
    };

    void open(Connection& connection) {
        std::error_code error;
        connection.socket.connect({asio::ip::address_v4::loopback(), port_}, error);
        if (error) return;
        count(opened_);
        // Nothing ever comes: the read ends when the host closes the connection.
        connection.socket.async_read_some(asio::buffer(connection.byte),
                                          [this, &connection](std::error_code, std::size_t) {
                                              std::error_code ignored;
                                              connection.socket.close(ignored);
                                              count(dropped_);
                                              if (reopen_) open(connection);
                                          });
    }
    void count(std::size_t& counter) {
        {
            std::lock_guard lock(mutex_);
            ++counter;
        }
        changed_.notify_all();
    }
    bool waitFor(const std::size_t& counter, std::size_t count, double seconds) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return counter >= count; });
    }

    const std::uint16_t port_;
    const bool reopen_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::list<Connection> connections_;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t opened_ = 0;
    std::size_t dropped_ = 0;
};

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

struct SilentCase {
    const char* label;
    std::size_t silent;
    bool reopen;
    double tlsDeadline;
    std::size_t expiriesFirst;  // deadlines the silent ones run out before the caller comes
};

void admitBesideSilentConnections(const SilentCase& c) {
    SCOPED_TRACE(c.label);
    auto environment = fastEnvironment();
    environment.timing.tlsDeadline = c.tlsDeadline;
    HostWithRawGuest fixture(environment);
    ASSERT_TRUE(fixture.listen());
    const auto port = fixture.events.port();
    auto silent = std::make_unique<SilentConnections>(port, c.silent, c.reopen);
    ASSERT_TRUE(fixture.events.waitFor([&](auto& e) { return reports(e, tlsUnfinished) >= c.expiriesFirst; }));
    // The host has them, or has them queued ahead of the caller.
    ASSERT_TRUE(silent->waitForOpened(c.silent + c.expiriesFirst));

    ASSERT_FALSE(fixture.peer.connect(port));
    fixture.peer.startReading();
    ASSERT_TRUE(fixture.hello("Invitado", 1.0));
    if (!c.reopen) {
        EXPECT_TRUE(silent->waitForDropped(c.silent));
    }
    silent.reset();
    EXPECT_TRUE(fixture.approveRequest());
    EXPECT_TRUE(fixture.events.events().closedReasons.empty());
}

// Silent connections, however many and however often re-opened, only wait
// beside the caller with the key: it is asked about at once and, once it is
// in, they are closed.
TEST(LanHostAdmission, SilentConnectionsDoNotKeepTheCallerWithTheKeyOut) {
    for (const auto& c : {SilentCase{"ten held open", 10, false, LANLinkTiming{}.tlsDeadline, 0},
                          SilentCase{"one re-opened after each deadline", 1, true, 0.25, 2}}) {
        admitBesideSilentConnections(c);
    }
}

// The caller waits in the backlog while the host has no descriptor to take
// it with, and gets in once one is free.
TEST(LanHostAdmission, RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingIt) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers test whether memory is readable through a pipe; with no
    // descriptor left they report every virtual call as a bad object.
    GTEST_SKIP() << "needs descriptors the sanitizers' own checks use";
#endif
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

// Keeps the host's queue standing still from its onListening until opened.
class QueueHold {
public:
    QueueHold() : released_(promise_.get_future().share()) {}
    ~QueueHold() { release(); }

    void holdOnListening(LANLink& link) {
        link.onListening = [listening = listening_, released = released_](std::uint16_t port) {
            listening->set_value(port);
            released.wait();
        };
    }
    std::uint16_t port() { return listening_->get_future().get(); }
    void release() {
        if (std::exchange(releasedOnce_, true)) return;
        promise_.set_value();
    }

private:
    std::shared_ptr<std::promise<std::uint16_t>> listening_ = std::make_shared<std::promise<std::uint16_t>>();
    std::promise<void> promise_;
    std::shared_future<void> released_;
    bool releasedOnce_ = false;
};

// A caller that is gone before the host looks at it failed to connect; where
// it came from cannot be known and is not what went wrong.
TEST(LanHostAdmission, CallerThatResetsAtOnceIsAFailedConnection) {
    HostWithRawGuest fixture;
    QueueHold hold;
    hold.holdOnListening(*fixture.host);
    fixture.host->listen(0);
    const auto port = hold.port();
    {
        asio::io_context io;
        asio::ip::tcp::socket quitter(io);
        quitter.connect({asio::ip::address_v4::loopback(), port});
        quitter.set_option(asio::socket_base::linger(true, 0));
        quitter.close();
    }
    sleepFor(0.05);  // the reset reaches the host's end of the connection
    hold.release();

    ASSERT_TRUE(fixture.events.waitFor([](auto& e) { return reports(e, connectionFailed) > 0; }));
    auto events = fixture.events.events();
    EXPECT_EQ(reports(events, addressRefused), 0u);
    EXPECT_TRUE(events.closedReasons.empty());
    ASSERT_FALSE(fixture.peer.connect(port));
    fixture.peer.startReading();
    ASSERT_TRUE(fixture.hello());
    EXPECT_TRUE(fixture.approveRequest());
}

}  // namespace
}  // namespace tessam::test
