import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Nimbrel

// The main window: the bars on top, the remote area with the side panel, and
// the footer; the setup guide as a sheet and the call-status alert.
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    title: "Nimbrel Remote Tessam"
    minimumWidth: 950
    minimumHeight: 620
    width: 1180
    height: 760
    visible: true

    // The window is in the window system's full-screen mode. Follows the
    // window system only; the buttons ask, they do not set it.
    property bool fullScreen: false

    readonly property var guideTitles: ["Bienvenido a Nimbrel", "Comparte pantalla y sonido",
        "Habla con la otra persona", "Ratón y teclado", "Listo para conectar"]

    // The key window toggles full screen; without one nothing happens.
    function toggleFullScreen() {
        if (!root.active)
            return
        if (root.visibility === Window.FullScreen)
            root.showNormal()
        else
            root.showFullScreen()
    }

    onWindowStateChanged: windowState => {
        const full = windowState === Qt.WindowFullScreen
        if (full && !root.fullScreen) {
            root.fullScreen = true
            Tessam.settings = false
            Tessam.releaseInput()
        } else if (!full && root.fullScreen) {
            root.fullScreen = false
        }
    }

    onClosing: QuitCoordinator.lastWindowClosed()

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: QuitCoordinator.requestQuit()
    }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                Permissions.refresh()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Made only in full screen, the one place it shows.
        Loader {
            active: root.fullScreen
            visible: active
            Layout.fillWidth: true
            sourceComponent: CompactHeader {
                onFullScreenAction: root.toggleFullScreen()
            }
        }
        IdBar {
            visible: !root.fullScreen
            Layout.fillWidth: true
        }
        SessionBar {
            visible: !root.fullScreen
            Layout.fillWidth: true
        }

        RowLayout {
            objectName: "middleRow"
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            RemoteArea {
                id: remoteArea
                Layout.fillWidth: true
                Layout.fillHeight: true

                // Files that need the user, over the top of the picture.
                TransferOverlay {
                    objectName: "transferOverlay"
                    anchors.top: parent.top
                    anchors.horizontalCenter: parent.horizontalCenter
                }
            }
            SidePanel {
                visible: Tessam.settings
                Layout.preferredWidth: 330
                Layout.fillHeight: true
            }
        }

        FooterBar {
            visible: !root.fullScreen
            Layout.fillWidth: true
            onFullScreenAction: root.toggleFullScreen()
        }
    }

    // The first-run setup guide, shown while the permission model asks for it.
    Popup {
        id: setupSheet
        objectName: "setupGuideSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 560
        height: 530
        padding: 0
        modal: true
        // Escape dismisses it as the window system would; only the guide's own buttons finish it.
        focus: true
        closePolicy: Popup.CloseOnEscape

        readonly property bool wanted: Permissions.wizard
        onWantedChanged: wanted ? open() : close()
        Component.onCompleted: if (wanted) open()
        onClosed: Permissions.wizard = false

        // The guide is made while the sheet shows; it keeps no state of its own.
        contentItem: Loader {
            active: setupSheet.visible
            sourceComponent: SetupGuide {
                permissions: Permissions
                active: Tessam.active
                deviceID: Tessam.deviceID
                titles: root.guideTitles
            }
        }
    }

    CallStatusAlert {
        objectName: "callStatusAlert"
    }
}
