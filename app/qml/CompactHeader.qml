import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The thin header that replaces the two top bars in full screen: the ID, the
// status lights and the session's controls as symbols, the side panel's
// button, "Desconectar" and the way out of full screen.
Rectangle {
    id: header
    objectName: "compactHeader"
    color: Theme.barMaterial
    implicitHeight: 30

    signal fullScreenAction

    SessionActions {
        id: actions
    }

    // A symbol-only button; its text is its tooltip and its accessible name.
    component HeaderButton: Button {
        id: button
        property string symbol: ""
        property string help: text
        property color tint: Theme.primary
        flat: true
        display: AbstractButton.IconOnly
        implicitWidth: 24
        implicitHeight: 22
        padding: 3
        contentItem: Symbol {
            name: button.symbol
            tint: button.tint
            opacity: button.enabled ? (button.down ? 0.6 : 1) : 0.35
        }
        Accessible.name: text
        HelpText {
            text: button.help
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        TextEdit {
            objectName: "headerDeviceID"
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            text: "ID " + Tessam.deviceID
            font.family: Theme.monospace
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.primary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        HeaderButton {
            objectName: "headerCopyButton"
            text: "Copiar ID"
            symbol: "square.on.square"
            onClicked: Tessam.copyDeviceID()
        }
        StatusLights {
            compact: true
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
        }
        Label {
            objectName: "headerControlActive"
            visible: Tessam.controlOnHost
            text: "CONTROL ACTIVO"
            font.pixelSize: 9
            font.bold: true
            color: Theme.red
        }
        Item {
            Layout.fillWidth: true
        }

        RecordingControls {
            objectName: "headerRecordingControls"
            visible: Tessam.connected
        }
        QualityMenu {
            objectName: "headerQualityMenu"
            visible: Tessam.connected
        }
        FileMenu {
            objectName: "headerFileMenu"
            visible: Tessam.connected
        }
        HeaderButton {
            objectName: "headerScreenButton"
            visible: Tessam.connected
            text: actions.guest ? "Mira mi pantalla" : "Pedir su pantalla"
            symbol: "arrow.triangle.2.circlepath"
            enabled: actions.screenSwitchEnabled
            onClicked: actions.switchScreen()
        }
        HeaderButton {
            objectName: "headerMicButton"
            visible: Tessam.connected
            text: Tessam.micOn ? "Silenciar mi micro" : "Activar mi micro"
            symbol: Tessam.micOn ? "mic.fill" : "mic.slash.fill"
            enabled: !Tessam.micBusy
            onClicked: actions.toggleMicrophone()
        }
        HeaderButton {
            objectName: "headerControlButton"
            visible: Tessam.connected
            text: actions.guest ? "Solicitar control" : (Tessam.controlOnHost ? "Revocar control" : "Conceder control")
            symbol: !actions.guest && Tessam.controlOnHost ? "hand.raised.fill" : "cursorarrow"
            enabled: !(actions.guest && actions.holdsControl)
            onClicked: actions.guest ? actions.requestControl() : actions.grantOrRevoke()
        }
        PlainButton {
            objectName: "headerSwitchAppButton"
            visible: Tessam.connected && actions.guest && actions.holdsControl
            text: "Super+⇥"
            topPadding: 2
            bottomPadding: 2
            help: "Cambiar de aplicación en el equipo remoto"
            onClicked: actions.switchApplication()
        }
        HeaderButton {
            objectName: "headerSettingsButton"
            text: "Ajustes"
            symbol: "sidebar.right"
            onClicked: actions.toggleSettings()
        }
        HeaderButton {
            objectName: "headerStopButton"
            visible: Tessam.active
            text: "Desconectar"
            symbol: "xmark.circle.fill"
            tint: Theme.red
            onClicked: actions.stop()
        }
        HeaderButton {
            objectName: "headerExitButton"
            text: "Salir de pantalla completa"
            symbol: "arrow.down.right.and.arrow.up.left"
            onClicked: header.fullScreenAction()
        }
    }
}
