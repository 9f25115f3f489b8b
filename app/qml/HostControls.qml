import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The host's controls in the open sharing notice, while the application's
// windows are hidden: what the guest may do and the answer to its request,
// the recording message, the conversation, the picture sent, status and
// permissions, and a request for the guest's screen. Every element reads the
// controller and every action calls it. A new sheet is made each time the
// notice shows, so its groups start closed.
ColumnLayout {
    id: controls
    objectName: "hostControls"
    spacing: 16

    // The notice's state, set by the notice view.
    property QtObject notice: null

    property bool conversationOpen: false
    property bool pictureOpen: false
    property bool statusOpen: false
    // Why the accessibility button opened nothing, shown under it.
    property string accessibilityExplanation: ""

    // Every change of the voice volume goes to the play-out; the value found
    // when the sheet is made is already there.
    property bool shown: false
    Component.onCompleted: shown = true
    readonly property real voiceVolume: Tessam.voiceVolume
    onVoiceVolumeChanged: if (shown) Tessam.updatePlayback()

    component CalloutText: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: Theme.callout
    }
    component CaptionText: CalloutText {
        font.pixelSize: Theme.caption
    }
    component SheetButton: Button {
        font.pixelSize: Theme.callout
    }
    component GroupTitle: Label {
        textFormat: Text.PlainText
        font.pixelSize: Theme.callout
        font.weight: Font.DemiBold
    }

    CalloutText {
        objectName: "hostControlsTitle"
        text: Tessam.controlOnHost ? "Ratón y teclado concedidos" : "Solo pantalla y sonido"
        font.pixelSize: Theme.headline
        font.bold: true
    }

    // The answer to the guest's request, or what control stands at.
    ColumnLayout {
        objectName: "hostControlRequest"
        visible: Tessam.controlRequested
        Layout.fillWidth: true
        spacing: 8

        CalloutText {
            text: "La otra persona solicita manejar este equipo."
        }
        RowLayout {
            HostConsentButton {
                objectName: "allowControlButton"
                notice: controls.notice
                text: "Permitir control"
                highlighted: true
                font.pixelSize: Theme.callout
                onConsented: Tessam.grantControl()
            }
            SheetButton {
                objectName: "notNowControlButton"
                text: "Ahora no"
                onClicked: Tessam.revokeControl()
            }
        }
    }
    SheetButton {
        objectName: "removeControlButton"
        visible: !Tessam.controlRequested && Tessam.controlOnHost
        text: "Quitar control de ratón y teclado"
        onClicked: Tessam.revokeControl()
    }
    CaptionText {
        objectName: "controlHint"
        visible: !Tessam.controlRequested && !Tessam.controlOnHost
        text: "Podrá pedirte control desde su pantalla."
    }

    RecordingControls {
        objectName: "hostRecordingControls"
        notice: controls.notice
        dark: true
    }
    CaptionText {
        objectName: "hostRecordingMessage"
        visible: Tessam.recordingMessage !== ""
        text: Tessam.recordingMessage
    }
    TransferPanel {
        objectName: "hostTransferPanel"
        Layout.fillWidth: true
        notice: controls.notice
        dark: true
    }

    DisclosureGroup {
        objectName: "conversationGroup"
        Layout.fillWidth: true
        title: "Conversación"
        expanded: controls.conversationOpen
        onToggled: controls.conversationOpen = !controls.conversationOpen
        contentSpacing: 10
        label: GroupTitle {
            text: "Conversación"
        }

        SheetButton {
            objectName: "hostMicrophoneButton"
            text: Tessam.micOn ? "Silenciar mi micrófono" : "Activar mi micrófono"
            enabled: !Tessam.micBusy
            onClicked: Tessam.toggleMicrophone()
        }
        CaptionText {
            objectName: "hostVoiceStatus"
            text: Tessam.voiceStatus
        }
        Slider {
            objectName: "hostVoiceSlider"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: Tessam.voiceVolume
            onMoved: Tessam.voiceVolume = value
        }
    }

    DisclosureGroup {
        objectName: "pictureGroup"
        Layout.fillWidth: true
        title: "Imagen que envío"
        expanded: controls.pictureOpen
        onToggled: controls.pictureOpen = !controls.pictureOpen
        label: GroupTitle {
            text: "Imagen que envío"
        }

        QualityControl {
            objectName: "hostQualityControl"
            Layout.fillWidth: true
        }
    }

    DisclosureGroup {
        objectName: "statusGroup"
        Layout.fillWidth: true
        title: "Estado y permisos"
        expanded: controls.statusOpen
        onToggled: controls.statusOpen = !controls.statusOpen
        contentSpacing: 8
        label: GroupTitle {
            text: "Estado y permisos"
        }

        CaptionText {
            objectName: "hostStatus"
            text: Tessam.status
        }
        TextEdit {
            objectName: "hostCaptureStats"
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font.pixelSize: Theme.caption
            color: "white"
            text: Tessam.captureStats
        }
        SheetButton {
            objectName: "accessibilityButton"
            text: "Abrir permiso de ratón y teclado"
            onClicked: controls.accessibilityExplanation =
                       Permissions.openPrivacy("Privacy_Accessibility") ? "" : Permissions.message
        }
        CaptionText {
            objectName: "accessibilityExplanation"
            visible: text !== ""
            text: controls.accessibilityExplanation
        }
        CaptionText {
            objectName: "releaseChordHint"
            text: "Ctrl + Alt + Esc permite salir del control remoto en el equipo que controla."
        }
    }

    // Absent, not just disabled, while the peer cannot switch screens.
    SheetButton {
        objectName: "askForScreenButton"
        visible: Tessam.peerCanSwitchScreen
        text: "Pedir su pantalla"
        enabled: !Tessam.screenSwitching && !Tessam.askedForScreen
        onClicked: Tessam.requestOtherScreen()
    }
}
