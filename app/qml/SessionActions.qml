import QtQml
import Nimbrel

// The actions the session bar and the full-screen header share, and the
// states they read.
QtObject {
    // This computer views the other's screen (the controller's guest role).
    readonly property bool guest: Tessam.role === SessionRole.Guest
    // Swapping the screens needs the peer's support and no swap or request under way.
    readonly property bool screenSwitchEnabled: Tessam.peerCanSwitchScreen && !Tessam.screenSwitching
                                                && !Tessam.askedForScreen
    readonly property bool holdsControl: !!Tessam.controlEpoch  // empty while no control is held

    function switchScreen() {
        if (guest)
            Tessam.offerMyScreen()
        else
            Tessam.requestOtherScreen()
    }
    function toggleMicrophone() {
        Tessam.toggleMicrophone()
    }
    function grantOrRevoke() {
        if (Tessam.controlOnHost)
            Tessam.revokeControl()
        else
            Tessam.grantControl()
    }
    function requestControl() {
        Tessam.requestControl()
    }
    function switchApplication() {
        Tessam.switchRemoteApplication()
    }
    function toggleSettings() {
        Tessam.settings = !Tessam.settings
    }
    function stop() {
        Tessam.disconnect("Sesión detenida.")
    }
}
