import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The three requests that can reach this computer, each shown while the
// controller holds it and in this order: an incoming call, the host asking
// this guest to show its screen, the guest asking this host for control.
// Each is made only while it is asked.
ColumnLayout {
    Layout.fillWidth: true
    spacing: 14

    Loader {
        active: Tessam.requestPending
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            objectName: "incomingCallPrompt"
            spacing: 8

            // The caller chose this name; it is shown as it came, never as markup.
            PanelText {
                objectName: "callerText"
                text: Tessam.peer + " te está llamando"
                font.pixelSize: Theme.headline
                font.bold: true
            }
            PanelText {
                text: "Al aceptar verá y escuchará esta pantalla. Ratón y teclado necesitan tu autorización aparte."
            }
            RowLayout {
                PanelButton {
                    objectName: "acceptButton"
                    text: Tessam.accepting ? "Preparando pantalla…" : "Aceptar"
                    enabled: !Tessam.accepting
                    highlighted: true
                    palette.dark: Theme.green
                    palette.brightText: "white"
                    // The large one: accepting is what the prompt is for.
                    font.pixelSize: Theme.title3
                    topPadding: 9
                    bottomPadding: 9
                    leftPadding: 18
                    rightPadding: 18
                    onClicked: Tessam.accept()
                }
                PanelButton {
                    objectName: "rejectButton"
                    text: "Rechazar"
                    onClicked: Tessam.disconnect("Llamada rechazada.")
                }
            }
        }
    }

    Loader {
        active: Tessam.peerRequestedScreen
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            objectName: "screenRequestPrompt"
            spacing: 8

            PanelText {
                text: "Te pide que muestres tu pantalla"
                font.pixelSize: Theme.headline
                font.bold: true
            }
            RowLayout {
                PanelButton {
                    objectName: "showMyScreenButton"
                    text: "Mostrar mi pantalla"
                    enabled: !Tessam.screenSwitching
                    onClicked: Tessam.offerMyScreen()
                }
                PanelButton {
                    objectName: "notNowButton"
                    text: "Ahora no"
                    onClicked: Tessam.declineScreenRequest()
                }
            }
        }
    }

    Loader {
        active: Tessam.controlRequested
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            objectName: "controlRequestPrompt"
            spacing: 8

            PanelText {
                text: "Solicita control de ratón y teclado."
                font.pixelSize: Theme.body
                font.bold: true
            }
            RowLayout {
                PanelButton {
                    objectName: "grantControlButton"
                    text: "Conceder"
                    onClicked: Tessam.grantControl()
                }
                PanelButton {
                    objectName: "denyControlButton"
                    text: "Denegar"
                    onClicked: Tessam.revokeControl()
                }
            }
        }
    }
}
