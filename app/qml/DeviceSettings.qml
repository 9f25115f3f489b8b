import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The middle of the side panel: this computer's preparation, the connection
// settings, and the options of this computer. Shown whatever the session state.
ColumnLayout {
    Layout.fillWidth: true
    spacing: 14

    // The screen permission counts as needed while this computer is about to
    // share its screen or shares it, and the computer as in a session once a
    // call is connected or being accepted.
    PermissionsPanel {
        Layout.fillWidth: true
        needsScreen: Tessam.requestPending || (Tessam.connected && Tessam.role === SessionRole.Host)
        active: Tessam.connected || Tessam.accepting
    }

    PanelGroup {
        objectName: "connectionGroup"
        title: "Ajustes avanzados de conexión"
        content: Component {
            ColumnLayout {
                spacing: 10

                PanelButton {
                    objectName: "importSettingsButton"
                    text: "Importar configuración privada…"
                    enabled: !Tessam.active && !Tessam.busy
                    onClicked: Tessam.importInternetSettings()
                }
                // Only the flag changes; "Aplicar conexión" restarts reception.
                Switch {
                    objectName: "internetSwitch"
                    text: "Recibir llamadas por Internet"
                    font.pixelSize: Theme.body
                    checked: Tessam.internetMode
                    enabled: !Tessam.active
                    onToggled: Tessam.internetMode = checked
                }
                PanelButton {
                    objectName: "applyConnectionButton"
                    text: "Aplicar conexión"
                    enabled: !Tessam.active && !Tessam.busy
                    onClicked: Tessam.configureInternet()
                }
                PanelText {
                    text: "La app elige automáticamente la ruta directa o el servidor de apoyo. Para llamar basta el enlace privado. La configuración privada del piloto se importa en el equipo que recibe."
                    secondary: true
                }
            }
        }
    }

    PanelGroup {
        objectName: "deviceGroup"
        title: "Opciones de este equipo"
        content: Component {
            ColumnLayout {
                spacing: 10

                PrivateLink {
                    visible: Tessam.shareText !== ""
                }

                // Available whatever the session state.
                QualityControl {
                    objectName: "settingsQualityControl"
                    Layout.fillWidth: true
                }

                PanelButton {
                    objectName: "findDisplaysButton"
                    text: "Buscar pantallas"
                    enabled: !Tessam.active && !Tessam.busy
                    onClicked: Tessam.listDisplays()
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: "Pantalla al aceptar"
                        font.pixelSize: Theme.body
                        color: Theme.primary
                    }
                    ComboBox {
                        id: displayPicker
                        objectName: "displayPicker"
                        Layout.fillWidth: true
                        enabled: !Tessam.active
                        textRole: "text"
                        valueRole: "value"
                        // 0 stands for the main display, whichever it is when a call is accepted.
                        readonly property var choices: [{ text: "Pantalla principal automática", value: 0 }].concat(
                            Tessam.displays.map(display => ({
                                text: display.id + " · " + display.width + "×" + display.height,
                                value: display.id
                            })))
                        model: choices
                        currentIndex: choices.findIndex(choice => choice.value === Tessam.selected)
                        onActivated: Tessam.selected = currentValue
                    }
                }
                PanelButton {
                    objectName: "forgetPairingsButton"
                    text: "Revocar emparejamientos guardados"
                    enabled: !Tessam.active && !Tessam.busy
                    onClicked: Tessam.forgetPairings()
                }
            }
        }
    }
}
