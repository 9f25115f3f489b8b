import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// Recording, in the bars and the host controls: while the other person asks
// to record, the question and its two answers; otherwise a menu to ask for a
// recording, follow and stop it, and find the last one. It keeps no state of
// its own: everything it shows is the controller's.
Item {
    id: controls
    objectName: "recordingControls"

    // In the host controls: the notice's state, so that the guest's injected
    // clicks give no consent.
    property QtObject notice: null
    // Drawn on the dark notice sheet.
    property bool dark: false

    readonly property bool asked: Tessam.recordingRequestID !== ""
    readonly property bool pending: Tessam.recordingPendingID !== ""
    readonly property string label: Tessam.recordingActive ? "Grabando"
                                                           : Tessam.recordingFinishing ? "Guardando…" : "Grabación"
    readonly property string symbol: Tessam.recordingActive ? "record.circle.fill" : "record.circle"
    readonly property color textColor: dark ? "white" : Theme.primary
    readonly property color tint: Tessam.recordingActive ? Theme.red : textColor

    implicitWidth: asked ? consentForm.implicitWidth : menuButton.implicitWidth
    implicitHeight: asked ? consentForm.implicitHeight : menuButton.implicitHeight

    // A local path as a file URL, each part escaped ("#" and "?" are path characters here).
    function folderUrl(path) {
        return "file://" + path.split("/").map(encodeURIComponent).join("/")
    }

    // One line of the menu; it takes no room while hidden.
    component Line: MenuItem {
        id: line
        property bool shown: true
        property color tint: controls.textColor
        visible: shown
        height: shown ? implicitHeight : 0
        contentItem: Label {
            text: line.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: line.tint
            opacity: line.enabled ? 1 : Theme.disabledOpacity
        }
    }

    ColumnLayout {
        id: consentForm
        objectName: "recordingConsentForm"
        visible: controls.asked
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Label {
            objectName: "recordingConsentQuestion"
            text: "¿Permitir grabar pantalla, audio y voces?"
            font.pixelSize: Theme.caption
            font.bold: true
        }
        RowLayout {
            spacing: 6
            HostConsentButton {
                id: allow
                objectName: "recordingAllowButton"
                notice: controls.notice
                text: "Permitir grabación"
                font.pixelSize: Theme.callout
                onConsented: Tessam.answerRecording(true)
                contentItem: Label {
                    text: allow.text
                    font: allow.font
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                }
                background: Rectangle {
                    implicitHeight: 24
                    radius: 5
                    color: allow.down ? Qt.darker(Theme.red, 1.2) : Theme.red
                }
            }
            PlainButton {
                objectName: "recordingDenyButton"
                text: "No permitir"
                onClicked: Tessam.answerRecording(false)
            }
        }
    }

    PlainButton {
        id: menuButton
        objectName: "recordingMenuButton"
        visible: !controls.asked
        anchors.verticalCenter: parent.verticalCenter
        text: controls.label
        palette.windowText: controls.tint
        onClicked: menu.toggle()
        contentItem: RowLayout {
            spacing: 4
            Symbol {
                objectName: "recordingMenuSymbol"
                name: controls.symbol
                tint: controls.tint
                implicitWidth: 13
                implicitHeight: 13
            }
            Label {
                text: menuButton.text
                font: menuButton.font
                color: controls.tint
            }
        }

        MenuLoader {
            id: menu
            sourceComponent: Menu {
                parent: menuButton
                objectName: "recordingMenu"
                y: menuButton.height
                width: 300

                Line {
                    objectName: "recordingWhoLine"
                    shown: Tessam.recordingActive
                    enabled: false
                    text: Tessam.recordingLocalID !== "" ? "Grabando en este equipo" : "La otra persona está grabando"
                }
                Line {
                    objectName: "recordingStopItem"
                    shown: Tessam.recordingActive
                    tint: Theme.red
                    text: "Detener grabación"
                    onTriggered: Tessam.stopRecording(true)
                }
                Line {
                    objectName: "recordingWaitingLine"
                    shown: !Tessam.recordingActive && controls.pending
                    enabled: false
                    text: "Esperando aceptación de la otra persona"
                }
                Line {
                    objectName: "recordingCancelItem"
                    shown: !Tessam.recordingActive && controls.pending
                    text: "Cancelar solicitud"
                    onTriggered: Tessam.stopRecording(true)
                }
                Line {
                    objectName: "recordingRequestItem"
                    shown: !Tessam.recordingActive && !controls.pending
                    enabled: Tessam.peerCanRecord && !Tessam.recordingFinishing
                    text: "Grabar pantalla y audio…"
                    onTriggered: Tessam.requestRecording()
                }
                Line {
                    objectName: "recordingUpdateLine"
                    shown: !Tessam.recordingActive && !controls.pending && !Tessam.peerCanRecord
                    enabled: false
                    text: "Actualiza los dos equipos para grabar con aviso."
                }
                Line {
                    objectName: "recordingShowItem"
                    shown: Tessam.recordingURL !== ""
                    text: "Mostrar grabación"
                    onTriggered: Qt.openUrlExternally(controls.folderUrl(Tessam.recordingURL))
                }
                Line {
                    objectName: "recordingMessageLine"
                    shown: Tessam.recordingMessage !== ""
                    enabled: false
                    text: Tessam.recordingMessage
                }
            }
        }
    }
}
