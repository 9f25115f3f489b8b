import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The session bar of a normal window: the title, the status lights, the
// session's controls once it is approved, the side panel's button and "Desconectar".
Rectangle {
    id: bar
    objectName: "sessionBar"
    color: Theme.barMaterial
    implicitHeight: row.implicitHeight + 16

    SessionActions {
        id: actions
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 14

        Label {
            text: "NIMBREL"
            font.pixelSize: Theme.headline
            font.bold: true
        }
        // The lights give up width first: the session's text is cut short.
        StatusLights {
            compact: false
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
        }
        Item {
            Layout.fillWidth: true
        }

        QualityMenu {
            objectName: "barQualityMenu"
            visible: Tessam.connected
        }
        RecordingControls {
            objectName: "barRecordingControls"
            visible: Tessam.connected
        }
        FileMenu {
            objectName: "barFileMenu"
            visible: Tessam.connected
        }
        PlainButton {
            objectName: "barScreenButton"
            visible: Tessam.connected
            text: actions.guest ? "Mira mi pantalla" : "Pedir su pantalla"
            enabled: actions.screenSwitchEnabled
            help: "Requiere una versión compatible en ambos equipos. Solo el dueño decide mostrar su pantalla."
            onClicked: actions.switchScreen()
        }
        PlainButton {
            objectName: "barMicButton"
            visible: Tessam.connected
            text: Tessam.micOn ? "Silenciar mi micro" : "Activar mi micro"
            enabled: !Tessam.micBusy
            onClicked: actions.toggleMicrophone()
        }
        PlainButton {
            objectName: "barControlButton"
            visible: Tessam.connected
            text: actions.guest ? (actions.holdsControl ? "Control concedido" : "Solicitar control")
                                : (Tessam.controlOnHost ? "REVOCAR CONTROL" : "Conceder control")
            enabled: !(actions.guest && actions.holdsControl)
            onClicked: actions.guest ? actions.requestControl() : actions.grantOrRevoke()
        }
        PlainButton {
            objectName: "barSwitchAppButton"
            visible: Tessam.connected && actions.guest && actions.holdsControl
            text: "Super+⇥"
            help: "Cambiar de aplicación en el equipo remoto"
            onClicked: actions.switchApplication()
        }

        PlainButton {
            objectName: "barSettingsButton"
            text: Tessam.settings ? "Ocultar ajustes" : "Ajustes"
            onClicked: actions.toggleSettings()
        }
        PlainButton {
            objectName: "barStopButton"
            visible: Tessam.active
            destructive: true
            text: "Desconectar"
            onClicked: actions.stop()
        }
    }
}
