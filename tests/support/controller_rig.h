/*
 * Builds a controller on fakes and drives it through whole calls from a test. The test first sets
 * the rig's fields, then start or one of the connect helpers hands them over through services and
 * creates the controller. From there the test fires callbacks on the newest scripted link and
 * pumps the queue, so that the controller's posted work runs at a known point. Values read through
 * lambdas can still change after the start; pointers and the directory timeout are copied when
 * services runs and must be set before it.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaProperty>
#include <QVariantMap>

#include "base/pumped_main_queue.h"
#include "controller/tessam.h"
#include "identity/device_identity.h"
#include "identity/memory_secret_store.h"
#include "shell/app_delegate.h"
#include "support/controller_fakes.h"
#include "support/manual_main_timer.h"
#include "support/qt_application.h"
#include "wire/invitation.h"
#include "wire/wire_error.h"

namespace tessam {

// One controller with every service faked, stepped by the test: the main
// queue runs only when pumped, timers only when advanced.
struct ControllerRig {
    explicit ControllerRig(std::string machineUuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0")
        : seed(DeviceIdentity::machineSeed(machineUuid)) {
        qtApplication();
    }
    // The controller goes first, while the rig's other members still exist: the services it holds
    // capture this rig and read its fields.
    ~ControllerRig() { tessam.reset(); }

    TessamServices services() {
        TessamServices s;
        s.mainQueue = queue;
        s.mainTimer = timer;
        // Captures the rig and reads seedFails at the time of the call, as the address, name and
        // clock lambdas below read their fields. A rig therefore must stay where it is for as long
        // as its controller lives.
        s.hardwareSeed = [this] {
            if (seedFails) throw WireError(WireError::invalidInvitation);
            return seed;
        };
        s.secretStore = store;
        s.makePathMonitor = [this](NetworkInterfaceType type) -> std::shared_ptr<PathMonitor> {
            // Any type other than wifi gets the wired monitor. Both exist from the start, so a
            // test can report a path without looking up what the controller asked for.
            return type == NetworkInterfaceType::wifi ? wifi : wired;
        };
        s.localAddresses = [this] { return addresses; };
        s.computerName = [this] { return computer; };
        s.lanLinks = realLinks ? realLinks : std::shared_ptr<LanLinkFactory>(links);
        s.discovery = discovery;
        s.directoryTimeout = directoryTimeout;
        s.systemEvents = events;
        s.sessionLog = log;
        s.clipboard = clipboard;
        s.displays = realDisplays ? realDisplays : std::shared_ptr<DisplayCatalog>(displays);
        s.sharingNotice = std::make_shared<SharingNotice>(
            noticeWindows ? noticeWindows : std::make_shared<HeadlessNoticeWindowSystem>(), timer);
        s.appDelegate = delegate;
        s.injector = injector;
        s.makeReceiver = [this] {
            // A new fake for each request, also kept in the rig, so a test reaches the one in use
            // as receivers.back(). The screen and microphone makers do the same.
            auto receiver = std::make_shared<FakeReceiver>();
            receivers.push_back(receiver);
            return receiver;
        };
        s.makeScreenSource = [this]() -> std::shared_ptr<ScreenCapture> {
            auto capture = std::make_shared<FakeScreenCapture>();
            screenCaptures.push_back(capture);
            return capture;
        };
        s.makeMicrophone = [this]() -> std::shared_ptr<MicrophoneCapture> {
            auto microphone = std::make_shared<FakeMicrophoneCapture>();
            microphones.push_back(microphone);
            return microphone;
        };
        // Placed after the fake makers so that a real one replaces them; the matching list of
        // fakes then stays empty.
        if (realScreenSources) s.makeScreenSource = realScreenSources;
        if (realMicrophones) s.makeMicrophone = realMicrophones;
        if (realReceivers) s.makeReceiver = realReceivers;
        s.hostTime = [this] { return hostTime; };
        s.releaseFreedMemory = [this] { ++memoryReleases; };
        return s;
    }

    Tessam& start() {
        // The new controller is complete before an older one is dropped. The pump then runs what
        // creation posted, so the test begins with a settled controller.
        tessam = Tessam::create(services());
        pump();
        return *tessam;
    }
    void pump() { queue->runPending(); }
    bool waitFor(const std::function<bool()>& done, double seconds = 5) { return queue->runUntil(done, seconds); }
    // Timers fire inside advance; what they post runs with the next pump.
    void advance(double seconds) {
        timer->advance(seconds);
        pump();
    }

    std::shared_ptr<FakeLanLink> link() const { return links->last(); }

    // Guest: a call by link that the host approves. Starts the controller if needed.
    std::shared_ptr<FakeLanLink> connectAsGuest() {
        auto& t = tessam ? *tessam : start();
        t.setTarget(QString::fromStdString(Invitation("10.0.0.9", 4000, Bytes(32, 0x5A)).text()));
        t.call();
        pump();
        // Taken after the pump because link() returns the newest link: read earlier, it could
        // still be one from before the call. The controller must have set its callbacks by now, as
        // the next two lines fire them.
        auto scripted = link();
        scripted->onSecureReady();
        scripted->onApproved();
        pump();
        return scripted;
    }
    // Host: "Ana" calls, this side accepts, the link approves.
    std::shared_ptr<FakeLanLink> connectAsHost() {
        auto& t = tessam ? *tessam : start();
        // No call is made on this side, so the link must already exist once the controller has
        // started; it is the one that plays the listener.
        auto scripted = link();
        scripted->onListening(52000);
        scripted->onSecureReady();
        scripted->onRequest("Ana");
        // Lets the request reach the controller before accept answers it; the pump after accept
        // likewise runs what accepting posted before the link reports approval.
        pump();
        t.accept();
        pump();
        scripted->onApproved();
        pump();
        return scripted;
    }
    // Computed from the seed alone, so a test knows the identity without starting a controller.
    std::string id() const { return DeviceIdentity{seed, {}}.id(); }

    std::shared_ptr<PumpedMainQueue> queue = std::make_shared<PumpedMainQueue>();
    std::shared_ptr<ManualMainTimer> timer = std::make_shared<ManualMainTimer>();
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    Bytes seed;
    bool seedFails = false;
    std::shared_ptr<FakeLanLinkFactory> links = std::make_shared<FakeLanLinkFactory>();
    // Real links instead of the scripted ones, when set.
    std::shared_ptr<LanLinkFactory> realLinks;
    std::shared_ptr<FakePathMonitor> wifi = std::make_shared<FakePathMonitor>();
    std::shared_ptr<FakePathMonitor> wired = std::make_shared<FakePathMonitor>();
    std::shared_ptr<FakeSystemEvents> events = std::make_shared<FakeSystemEvents>();
    std::shared_ptr<FakeSessionLog> log = std::make_shared<FakeSessionLog>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeDisplayCatalog> displays = std::make_shared<FakeDisplayCatalog>();
    std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>();
    // The application's delegate: the controller's quit hook and notice land here.
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    std::shared_ptr<test::FakeDiscovery> discovery = std::make_shared<test::FakeDiscovery>();
    double directoryTimeout = 10;
    std::vector<std::shared_ptr<FakeReceiver>> receivers;
    // The real media instead of the scripted ones, when set.
    std::function<std::shared_ptr<ScreenCapture>()> realScreenSources;
    std::function<std::shared_ptr<MicrophoneCapture>()> realMicrophones;
    std::function<std::shared_ptr<MediaReceiverPort>()> realReceivers;
    std::shared_ptr<DisplayCatalog> realDisplays;
    std::shared_ptr<NoticeWindowSystem> noticeWindows;
    std::vector<std::shared_ptr<FakeScreenCapture>> screenCaptures;
    std::vector<std::shared_ptr<FakeMicrophoneCapture>> microphones;
    std::vector<LocalAddress> addresses = {
        {"eth0", "10.0.0.5", true, false, true, false, true},
    };
    std::optional<std::string> computer = "Estudio";
    double hostTime = 1000;
    // How often the controller gave freed memory back to the system.
    int memoryReleases = 0;
    std::shared_ptr<Tessam> tessam;
};

// Every published value of the controller, by property name.
inline QVariantMap snapshot(const QObject& object) {
    QVariantMap values;
    const auto* meta = object.metaObject();
    // Starting at propertyOffset leaves out what the base classes declare, such as objectName of
    // QObject. The property named image is skipped as well, so a change in it does not show when
    // two snapshots are compared.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        auto property = meta->property(i);
        if (QByteArray(property.name()) == "image") continue;
        values.insert(QString::fromLatin1(property.name()), property.read(&object));
    }
    return values;
}

inline Packet textPacket(PacketKind kind, std::string_view text) {
    return Packet(kind, 0, SharedBytes::fromText(text));
}

inline std::string str(const QString& text) { return text.toStdString(); }

// Ends a call between two controllers on one main queue and drops both, the
// guest first, so that nothing of either outlives the test's servers.
inline void endBothControllers(ControllerRig& host, ControllerRig& guest) {
    // Either rig may have no controller. The single pump below runs the host's queue, so it serves
    // both sides just when the guest rig was given that same queue before its start; both
    // disconnects are posted work by then, and the controllers are dropped after it has run.
    if (host.tessam) host.tessam->disconnect(QString::fromUtf8(Tessam::stoppedReason));
    if (guest.tessam) guest.tessam->disconnect(QString::fromUtf8(Tessam::stoppedReason));
    host.pump();
    guest.tessam.reset();
    host.tessam.reset();
}

}  // namespace tessam
