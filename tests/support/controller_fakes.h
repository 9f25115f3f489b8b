/*
 * Implements the controller's ports to links, displays, input, media and recording without
 * touching the network, the screen or a device. What the controller asks lands in public counters
 * and lists that a test reads; public flags and values the test sets decide what it gets back.
 * Completions take one of two paths: answered inside the call, or stored until the test calls the
 * matching finish or answer method. The recorder locks its list of packets; the other fakes take
 * no lock, so one thread at a time may use them.
 */
#pragma once

// Stand-ins for what the session controller uses of the system, for the
// controller's tests. Each records what was asked of it.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "base/uuid.h"
#include "controller/clipboard.h"
#include "controller/display_catalog.h"
#include "controller/input_injector.h"
#include "controller/link_handles.h"
#include "controller/media_receiver_port.h"
#include "controller/microphone_capture.h"
#include "controller/path_monitor.h"
#include "controller/pointer_source.h"
#include "controller/screen_capture.h"
#include "controller/session_log.h"
#include "controller/system_events.h"
#include "recording/session_recorder.h"
#include "support/fake_discovery.h"

namespace tessam {

// A scripted LAN link: the test fires its callbacks, as its queue would.
class FakeLanLink final : public SessionLink,
                          public LanLinkHandle,
                          public std::enable_shared_from_this<FakeLanLink> {
public:
    explicit FakeLanLink(LanLinkSettings settings) : settings(std::move(settings)) {}

    // LanLinkHandle
    std::shared_ptr<SessionLink> link() const override {
        // In a const method shared_from_this gives a pointer to const, so the cast restores a link
        // the controller can use. The object must already be owned by a shared_ptr, as the factory
        // below makes it, or shared_from_this throws.
        return std::const_pointer_cast<FakeLanLink>(shared_from_this());
    }
    void setOnVideoBackpressure(std::function<void()> callback) override { onVideoBackpressure = std::move(callback); }
    void setOnListening(std::function<void(std::uint16_t)> callback) override { onListening = std::move(callback); }
    void listen(std::uint16_t port) override { listenedPort = port; }
    // Each overload fills its own fields, so a test can tell a call by host and port from one by
    // discovered endpoint: the other optional stays empty.
    void connect(const std::string& host, std::uint16_t port) override {
        connectedHost = host;
        connectedPort = port;
    }
    void connect(const NetworkEndpoint& endpoint) override { connectedEndpoint = endpoint; }

    // SessionLink
    void approve() override { ++approvals; }
    void send(Packet packet) override { sent.push_back(std::move(packet)); }
    void sendFile(Packet packet) override { sentFiles.push_back(std::move(packet)); }
    void close() override {
        // Counted before the check, so the report goes out on the first close alone: two calls
        // leave closes at 2 and fire onClosedReason once. The callback runs before close returns,
        // so the owner must bear being re-entered here. If the first close was silenced by
        // reportCloseOnClose, a later one stays silent too, since the count has passed 1.
        ++closes;
        // A real link reports its end once, on its own queue.
        if (closes == 1 && reportCloseOnClose && onClosedReason) onClosedReason(closedByOwnerReason);
    }
    void enableScreenSwitching() override { ++screenSwitchingEnabled; }
    void discardPendingProgramVideo() override {}

    // Copies the packets of one kind in sending order. Those given to sendFile are kept in
    // sentFiles and are not searched.
    std::vector<Packet> sentOf(PacketKind kind) const {
        std::vector<Packet> result;
        for (const auto& packet : sent)
            if (packet.kind == kind) result.push_back(packet);
        return result;
    }

    LanLinkSettings settings;
    std::function<void()> onVideoBackpressure;
    std::function<void(std::uint16_t)> onListening;
    std::optional<std::uint16_t> listenedPort;
    std::optional<std::string> connectedHost;
    std::uint16_t connectedPort = 0;
    std::optional<NetworkEndpoint> connectedEndpoint;
    int approvals = 0;
    int closes = 0;
    int screenSwitchingEnabled = 0;
    bool reportCloseOnClose = true;
    std::vector<Packet> sent;
    std::vector<Packet> sentFiles;
};

// Keeps a shared reference to each link it makes, so a test can still inspect and fire a link
// after the controller has dropped it. The newest is last; before the first make it is null.
class FakeLanLinkFactory final : public LanLinkFactory {
public:
    std::shared_ptr<LanLinkHandle> make(const LanLinkSettings& settings) override {
        auto link = std::make_shared<FakeLanLink>(settings);
        links.push_back(link);
        return link;
    }
    std::shared_ptr<FakeLanLink> last() const { return links.empty() ? nullptr : links.back(); }
    std::vector<std::shared_ptr<FakeLanLink>> links;
};

class FakePathMonitor final : public PathMonitor {
public:
    void start(Handler handler) override { this->handler = std::move(handler); }
    // Without a handler a later report does nothing, so no path change reaches the owner after
    // cancel.
    void cancel() override { handler = nullptr; }
    void report(bool satisfied) {
        if (handler) handler(satisfied);
    }
    Handler handler;
};

class FakeSystemEvents final : public SystemEvents {
public:
    void observe(Handlers handlers) override { this->handlers = std::move(handlers); }
    Handlers handlers;
};

class FakeSessionLog final : public SessionLog {
public:
    void sessionClosed(const std::string& reason) override { lines.push_back(reason); }
    std::vector<std::string> lines;
};

class FakeClipboard final : public Clipboard {
public:
    void setText(const std::string& text, bool secret) override {
        this->text = text;
        this->secret = secret;
        ++writes;
    }
    std::optional<std::string> text;
    bool secret = false;
    int writes = 0;
};

// Answers the display listing at once, or holds it until the test answers.
class FakeDisplayCatalog final : public DisplayCatalog {
public:
    bool captureAllowed() override { return allowed; }
    void shareableDisplays(Listed done) override {
        ++listings;
        if (holdAnswers) {
            held.push_back(std::move(done));
        } else {
            answer(std::move(done));
        }
    }
    std::uint32_t mainDisplayID() override { return mainID; }
    void answerHeld() {
        // The requests are moved out before they are answered, because an answer may ask for the
        // displays again. With holdAnswers set, that request is added to held, which must not grow
        // while a loop runs over it; it then waits for the next answerHeld.
        auto pending = std::move(held);
        for (auto& done : pending) answer(std::move(done));
    }

    bool allowed = true;
    bool holdAnswers = false;
    // The one display has the same id as mainID and the same id and size as the pointer fake's
    // default layout, so the defaults agree with each other.
    std::optional<std::vector<ShareableDisplay>> list = std::vector<ShareableDisplay>{{7, 1920, 1080}};
    std::string error;
    std::uint32_t mainID = 7;
    int listings = 0;
    std::vector<Listed> held;

private:
    // Reads list and error when the answer is given, not when it was asked for, so a test may
    // change both while a request is held.
    void answer(Listed done) { done(list, error); }
};

// Hands out real epochs (UUID text, as the guest expects) and keeps every
// body it is asked to apply.
class FakeInjector final : public InputInjector {
public:
    std::optional<std::string> grant() override {
        // Counted before the refusal, so grants includes refused requests while epochs holds just
        // those handed out: two requests with the second refused leave grants at 2 and one epoch.
        ++grants;
        if (!grantable) return std::nullopt;
        epochs.push_back(Uuid::random().string());
        return epochs.back();
    }
    void revoke() override { ++revokes; }
    bool apply(const Bytes& body) override {
        applied.push_back(body);
        return accepts;
    }
    bool isCopyCommand(const Bytes&) const override { return copyCommand; }
    void setDisplayID(std::uint32_t id) override { displayID = id; }
    double localPriorityUntil() const override { return priorityUntil; }

    bool grantable = true;
    bool accepts = true;
    bool copyCommand = false;
    double priorityUntil = 0;
    int grants = 0;
    int revokes = 0;
    std::vector<Bytes> applied;
    std::vector<std::string> epochs;
    std::optional<std::uint32_t> displayID;
};

// A pointer that the test puts where it likes, over displays it lays out.
class FakePointerSource final : public PointerSource {
public:
    std::optional<DesktopPoint> position() override {
        ++reads;
        return point;
    }
    std::optional<DesktopRect> bounds(std::uint32_t displayID) override {
        auto found = displays.find(displayID);
        if (found == displays.end()) return std::nullopt;
        return found->second;
    }

    std::optional<DesktopPoint> point = DesktopPoint{0, 0};
    std::map<std::uint32_t, DesktopRect> displays = {{7, DesktopRect{0, 0, 1920, 1080}}};
    int reads = 0;
};

class FakeReceiver final : public MediaReceiverPort {
public:
    void receive(const Packet& packet) override { received.push_back(packet); }
    void configure(double jitter, double offset, float programVolume, float voiceVolume) override {
        configured = {jitter, offset, programVolume, voiceVolume};
    }
    void resetTiming() override { ++resets; }
    void stop() override { ++stops; }
    std::vector<Packet> received;
    std::optional<std::tuple<double, double, float, float>> configured;
    int resets = 0;
    int stops = 0;
};

// A screen capture whose start waits until the test answers it; the test
// also hands over packets and reports as the capture thread would.
class FakeScreenCapture final : public ScreenCapture {
public:
    void setH264Enabled(bool enabled) override { h264.push_back(enabled); }
    void requestKeyframe() override { ++keyframeRequests; }
    void setTurboContrast(double contrast) override { contrasts.push_back(contrast); }
    void start(const ShareableDisplay& display, CaptureQuality quality, bool showsCursor, Done done) override {
        ++starts;
        startedDisplay = display;
        startedQuality = quality;
        startedWithCursor = showsCursor;
        // A second start before the answer replaces this completion, so a test should answer one
        // start before it causes the next.
        pendingStart = std::move(done);
    }
    void updateQuality(CaptureQuality quality, Done done) override {
        // The request is recorded either way. Held, its outcome is the argument of finishQuality
        // and qualityError plays no part; otherwise qualityError is reported before this call
        // returns, and its empty default means success.
        qualities.push_back(quality);
        if (holdQuality) {
            pendingQuality = std::move(done);
        } else if (done) {
            done(qualityError);
        }
    }
    void updateCursorInVideo(bool shown, Done done) override {
        cursorChanges.push_back(shown);
        if (done) done(std::nullopt);
    }
    // ---- Screen switching: a stop that can wait for the test ----
    void stop(std::function<void()> done) override {
        ++stops;
        // Read once, at the call: clearing holdStop later does not release a stop already held,
        // finishStop does.
        if (holdStop) {
            pendingStop = std::move(done);
        } else if (done) {
            done();
        }
    }
    // Answers the held stop.
    void finishStop() {
        auto done = std::move(pendingStop);
        pendingStop = nullptr;
        if (done) done();
    }
    bool holdStop = false;
    std::function<void()> pendingStop;
    // ---- end of screen switching ----
    // Answers the held start.
    void finishStart(std::optional<std::string> error = std::nullopt) {
        // The completion is taken out and the field cleared before it runs, since it may lead to
        // another start that stores a new one; clearing afterwards would lose that. The nullptr is
        // needed because a moved-from std::function has no guaranteed value. With nothing pending
        // the call does nothing, so a second answer has no effect.
        auto done = std::move(pendingStart);
        pendingStart = nullptr;
        if (done) done(std::move(error));
    }
    // Answers the held quality change.
    void finishQuality(std::optional<std::string> error = std::nullopt) {
        auto done = std::move(pendingQuality);
        pendingQuality = nullptr;
        if (done) done(std::move(error));
    }

    // These lists keep the whole sequence of settings, so a test can check order and repeats as
    // well as the last value.
    std::vector<bool> h264;
    std::vector<double> contrasts;
    std::vector<CaptureQuality> qualities;
    std::vector<bool> cursorChanges;
    int keyframeRequests = 0;
    int starts = 0;
    int stops = 0;
    std::optional<ShareableDisplay> startedDisplay;
    std::optional<CaptureQuality> startedQuality;
    bool startedWithCursor = false;
    Done pendingStart;
    // Quality changes wait for finishQuality, or fail with this text.
    bool holdQuality = false;
    std::optional<std::string> qualityError;
    Done pendingQuality;
};

// A microphone whose permission answer and start wait until the test answers them.
class FakeMicrophoneCapture final : public MicrophoneCapture {
public:
    // Permission and start have separate completions, so a test can refuse the first, or grant it
    // and then fail the second.
    void authorize(std::function<void(bool)> done) override {
        ++authorizations;
        pendingAuthorization = std::move(done);
    }
    void start(std::function<void(std::optional<std::string>)> done) override {
        ++starts;
        pendingStart = std::move(done);
    }
    void stop() override { ++stops; }
    void answer(bool granted) {
        auto done = std::move(pendingAuthorization);
        pendingAuthorization = nullptr;
        if (done) done(granted);
    }
    void finishStart(std::optional<std::string> error = std::nullopt) {
        auto done = std::move(pendingStart);
        pendingStart = nullptr;
        if (done) done(std::move(error));
    }

    int authorizations = 0;
    int starts = 0;
    int stops = 0;
    std::function<void(bool)> pendingAuthorization;
    std::function<void(std::optional<std::string>)> pendingStart;
};

class FakeRecorder final : public SessionRecorder {
public:
    void ingest(const Packet& packet, Lane lane) override {
        // Guards ingested, so packets may arrive on another thread while the test reads the copy
        // that lanes returns.
        std::lock_guard lock(mutex);
        ingested.emplace_back(packet.kind, lane);
    }
    // Kept and not called: the recording stays unfinished until the test takes the completion from
    // finishes and calls it.
    void finish(Finished done) override { finishes.push_back(std::move(done)); }
    std::vector<std::pair<PacketKind, Lane>> lanes() {
        std::lock_guard lock(mutex);
        return ingested;
    }
    std::mutex mutex;
    std::vector<std::pair<PacketKind, Lane>> ingested;
    std::vector<Finished> finishes;
};

}  // namespace tessam
