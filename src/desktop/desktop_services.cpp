#include "desktop/desktop_services.h"

#include <QGuiApplication>
#include <QThreadPool>
#include <QWindow>

#include "base/clock.h"
#include "desktop/clipboard_copied_files.h"
#include "desktop/desktop_system_events.h"
#include "desktop/dialog_file_chooser.h"
#include "desktop/dialog_transfer_dialogs.h"
#include "desktop/file_manager_reveal.h"
#include "desktop/dialog_folder_chooser.h"
#include "desktop/gui_clipboard.h"
#include "desktop/media_receiver_playout.h"
#include "desktop/microphone_source_capture.h"
#include "desktop/network_internet_link_factory.h"
#include "desktop/network_lan_link_factory.h"
#include "desktop/raw_copy_commands.h"
#include "desktop/raw_press_filter.h"
#include "desktop/screen_display_catalog.h"
#include "desktop/screen_source_capture.h"
#include "identity/device_identity.h"
#include "identity/identity_vault.h"
#include "identity/secret_service_store.h"
#include "platform/avahi/avahi_discovery.h"
#include "platform/heap/heap_release.h"
#include "platform/host/computer_name.h"
#include "platform/journal/journal_session_log.h"
#include "platform/logind/logind_watcher.h"
#include "platform/network/netlink_path_monitor.h"
#include "platform/network/network_interfaces.h"
#include "platform/permissions/linux_permission_platform.h"
#include "platform/pulse/pulse_audio_player.h"
#include "platform/pulse/pulse_microphone_capturer.h"
#include "platform/pulse/pulse_system_sound_capturer.h"
#include "platform/x11/raw_input_monitor.h"
#include "platform/x11/remote_controller.h"
#include "platform/x11/x11_pointer_source.h"
#include "platform/x11/x11_screen_service.h"
#include "qt/qt_main_queue.h"
#include "qt/qt_main_timer.h"

namespace tessam {

namespace {

// This computer's addresses; empty when the system cannot list them.
std::vector<LocalAddress> localAddresses(const NetworkInterfaces& interfaces) {
    auto listed = interfaces.ipv4Addresses();
    if (!listed) return {};
    auto defaultInterface = interfaces.defaultRouteInterface();
    std::vector<LocalAddress> result;
    for (const auto& entry : *listed) {
        LocalAddress address;
        address.interface = entry.interface;
        address.address = entry.address;
        address.up = entry.up;
        address.loopback = entry.loopback;
        address.defaultRoute = defaultInterface == entry.interface;
        address.container = NetworkInterfaces::isContainerInterface(entry.interface);
        address.physical = interfaces.traits(entry.interface).physical;
        result.push_back(std::move(address));
    }
    return result;
}

}  // namespace

TessamServices DesktopServices::make() {
    TessamServices services;
    services.mainQueue = std::make_shared<QtMainQueue>();
    services.mainTimer = QtMainTimer::shared();
    services.hardwareSeed = [] { return DeviceIdentity::hardwareSeed(); };
    services.secretStore = std::make_shared<SecretServiceStore>(std::string(IdentityVault::service));
    services.makePathMonitor = [](NetworkInterfaceType type) -> std::shared_ptr<PathMonitor> {
        return NetlinkPathMonitor::create(type);
    };
    services.localAddresses = [] { return localAddresses(NetworkInterfaces()); };
    services.computerName = [] { return ComputerName::localizedName(); };
    auto discovery = AvahiDiscovery::create();
    services.discovery = discovery;
    LANLinkEnvironment environment;
    environment.discovery = discovery;
    services.lanLinks = std::make_shared<NetworkLanLinkFactory>(environment);
    services.systemEvents = std::make_shared<DesktopSystemEvents>();
    services.sessionLog = std::make_shared<JournalSessionLog>();
    auto screens = std::make_shared<X11ScreenService>();
    services.displays = std::make_shared<ScreenDisplayCatalog>(screens, services.mainQueue,
                                                               [] { return LinuxPermissionPlatform().preflightScreenCapture(); });
    services.makeScreenSource = [screens, queue = services.mainQueue]() -> std::shared_ptr<ScreenCapture> {
        return ScreenSourceCapture::create(ScreenSource::create(screens, PulseSystemSoundCapturer::create()), queue);
    };
    services.makeMicrophone = [queue = services.mainQueue]() -> std::shared_ptr<MicrophoneCapture> {
        return MicrophoneSourceCapture::create(MicrophoneSource::create(PulseMicrophoneCapturer::create()), queue);
    };
    services.makeReceiver = []() -> std::shared_ptr<MediaReceiverPort> {
        MediaReceiverEnvironment environment;
        environment.makePlayer = []() -> std::shared_ptr<AudioPlayer> { return PulseAudioPlayer::create(); };
        return MediaReceiverPlayout::create(MediaReceiver::create(std::move(environment)));
    };
    services.releaseFreedMemory = [] {
        // Trimming walks every arena under its lock: not on the main thread.
        QThreadPool::globalInstance()->start([] { HeapRelease::returnFreedMemory(); });
    };
    services.clipboard = std::make_shared<GuiClipboard>();
    services.sharingNotice = std::make_shared<SharingNotice>();
    // Consent in the host controls counts only the user's own presses, never the guest's injected ones.
    services.sharingNotice->setInjectedInputFilter(RawPressFilter::create(RawInputMonitor::create({}, services.mainQueue)));
    services.bringToFront = [] {
        for (auto* window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible() || window->type() != Qt::Window) continue;
            window->raise();
            window->requestActivate();
            // Window managers may refuse to hand over the focus; then at least ask for attention.
            window->alert(0);
        }
    };
    services.hostTime = recordingHostTime;
    // Remote control on the host: the guest's input through XTEST; the host's
    // own keyboard and mouse, told apart by XInput 2, take priority. A locked
    // session, as logind knows it from the screen locker, takes no remote input.
    auto sessionLock = std::make_shared<LogindWatcher>();
    sessionLock->start();
    services.injector = RemoteController::forDisplay({}, services.mainQueue, SystemClock::shared(),
                                                     [sessionLock] { return sessionLock->locked(); }, services.mainTimer);
    // Before a grant: the input permission checks; with cursor mode, the host's pointer.
    services.permissions = std::make_shared<LinuxPermissionPlatform>();
    services.pointer = std::make_shared<X11PointerSource>();
    // The internet settings: the file dialog, and the file's reader (it runs off the main thread).
    services.fileChooser = std::make_shared<DialogFileChooser>();
    services.readInternetSettings = readInternetSettingsFile;
    // Files: the transfer dialogs, showing a saved file, copied files.
    services.transferDialogs = std::make_shared<DialogTransferDialogs>();
    services.fileReveal = std::make_shared<FileManagerReveal>();
    services.copiedFiles = std::make_shared<ClipboardCopiedFiles>();
    services.copyCommands = RawCopyCommands::create(
        [queue = services.mainQueue] { return RawInputMonitor::create({}, queue); });
    // Recording: the record button's folder dialog.
    services.recordingFolders = std::make_shared<DialogFolderChooser>();
    // Internet calls: real links through the rendezvous service, one public STUN server.
    NetworkInternetLinkFactory::Options internet;
    internet.iceServers = NetworkInternetLinkFactory::stunServers(TESSAM_STUN_HOST);
    services.internetLinks = std::make_shared<NetworkInternetLinkFactory>(std::move(internet));
    return services;
}

}  // namespace tessam
