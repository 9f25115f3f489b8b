#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/main_queue.h"
#include "base/main_timer.h"
#include "controller/clipboard.h"
#include "controller/display_catalog.h"
#include "controller/file_chooser.h"
#include "controller/input_injector.h"
#include "controller/internet_settings.h"
#include "controller/link_handles.h"
#include "controller/local_address_picker.h"
#include "controller/media_receiver_port.h"
#include "controller/microphone_capture.h"
#include "controller/path_monitor.h"
#include "controller/screen_capture.h"
#include "controller/session_log.h"
#include "controller/system_events.h"
#include "identity/secret_store.h"
#include "lan/service_discovery.h"
#include "shell/app_delegate.h"
#include "shell/sharing_notice.h"

namespace tessam {

// Everything the session controller uses of the system, so that a test can
// put its own in place of each. DesktopServices makes the real set.
struct TessamServices {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<MainTimer> mainTimer;

    // This machine's hardware seed; throws WireError::invalidInvitation.
    std::function<Bytes()> hardwareSeed;
    // The keyring behind the persistent identity and the remembered peers.
    std::shared_ptr<SecretStore> secretStore;

    std::function<std::shared_ptr<PathMonitor>(NetworkInterfaceType)> makePathMonitor;
    std::function<std::vector<LocalAddress>()> localAddresses;
    // The computer's own name, for the caller's display name.
    std::function<std::optional<std::string>()> computerName;

    std::shared_ptr<LanLinkFactory> lanLinks;
    // Where a call by ID looks for the host.
    std::shared_ptr<ServiceDiscovery> discovery;
    double directoryTimeout = 10;

    std::shared_ptr<SystemEvents> systemEvents;
    std::shared_ptr<SessionLog> sessionLog;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<DisplayCatalog> displays;
    std::shared_ptr<SharingNotice> sharingNotice;
    // Where the quit hook goes and where closing the last window learns of
    // the notice; without it nothing waits for the controller at quit.
    std::shared_ptr<AppDelegate> appDelegate;
    // Raises the application's windows when a call comes in.
    std::function<void()> bringToFront;

    // Remote input and play-out join later; without them input is not
    // injected and received media are not played.
    std::shared_ptr<InputInjector> injector;
    std::function<std::shared_ptr<MediaReceiverPort>()> makeReceiver;

    // This computer's screen with its system sound, and its microphone; a
    // fresh one for every capture. Without them nothing is captured.
    std::function<std::shared_ptr<ScreenCapture>()> makeScreenSource;
    std::function<std::shared_ptr<MicrophoneCapture>()> makeMicrophone;

    // ---- Control grants and cursor -----------------------------------------
    // Whether this process may post input here; without it a grant rests on
    // the injector alone.
    std::shared_ptr<class PermissionPlatform> permissions;
    // The host's pointer for cursor messages; without it none are sent.
    std::shared_ptr<class PointerSource> pointer;
    // The uptime the injector's priority window is measured on, in seconds;
    // the system's when unset.
    std::function<double()> uptime;

    // The host clock of media and clock messages, in seconds.
    std::function<double()> hostTime;

    // The side panel's import of the internet settings: the file dialog, and
    // the reader of the file. Without a reader every import is refused.
    std::shared_ptr<FileChooser> fileChooser;
    InternetSettingsReader readInternetSettings;

    // Files: the transfer dialogs, showing a saved file, copied files.
    // Without dialogs nothing is chosen; without the clipboard and the copy
    // command no copy is proposed to the peer.
    std::shared_ptr<class TransferDialogs> transferDialogs;
    std::shared_ptr<class FileReveal> fileReveal;
    std::shared_ptr<class CopiedFilesBoard> copiedFiles;
    std::shared_ptr<class CopyCommandSource> copyCommands;

    // Recording: the record button's folder dialog.
    // Without it the window hands the folder to recordInFolder() itself.
    std::shared_ptr<class FolderChooser> recordingFolders;

    // Gives back to the system the memory an ended session freed; without
    // it the allocator keeps it for the process. Returns at once.
    std::function<void()> releaseFreedMemory;

    // Internet calls.
    // Makes the internet links; without it internet mode neither receives nor calls.
    std::shared_ptr<class InternetLinkFactory> internetLinks;
};

}  // namespace tessam
