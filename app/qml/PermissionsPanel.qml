import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// "Preparación de este equipo": whether this computer is ready for a session
// (the three permissions, the identity, a verified connection) with the
// buttons to ask, check, reopen the guide and close the preparation. Its
// open state is the permission model's `expanded`.
DisclosureGroup {
    id: panel
    objectName: "permissionsPanel"

    property QtObject permissions: Permissions
    property bool identityReady: Tessam.identityReady
    property bool persistentIdentity: Tessam.persistentIdentity
    property bool networkVerified: Tessam.networkVerified
    // A call waits to be accepted, or this computer shows its screen in a session.
    property bool needsScreen: Tessam.requestPending || (Tessam.connected && Tessam.role === SessionRole.Host)
    // A session runs or a call is being accepted.
    property bool active: Tessam.connected || Tessam.accepting
    property bool unlockingKeychain: Tessam.unlockingKeychain
    property var useTemporaryIdentity: function () { Tessam.useTemporaryIdentity() }
    property var authorizeKeychain: function () { Tessam.authorizeKeychain() }

    expanded: permissions.expanded
    onToggled: permissions.expanded = !permissions.expanded
    title: "Preparación de este equipo"
    contentSpacing: 12
    contentTopMargin: 8

    label: [
        Dot {
            objectName: "permissionsHeaderDot"
            on: panel.identityReady && (!panel.needsScreen || panel.permissions.screen)
        },
        Label {
            text: "Preparación de este equipo"
            font.pixelSize: Theme.headline
            font.bold: true
            Layout.fillWidth: true
        }
    ]

    component Dot: Rectangle {
        property bool on: false
        implicitWidth: 8
        implicitHeight: 8
        radius: 4
        color: on ? Theme.green : Theme.orange
    }

    component Caption: Label {
        property bool secondary: false
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Theme.caption
        color: secondary ? Theme.secondary : Theme.primary
    }

    component PermissionRow: RowLayout {
        id: row
        property string title: ""
        property bool granted: false
        property bool working: false
        signal authorize()
        Layout.fillWidth: true

        Dot {
            on: row.granted
        }
        ColumnLayout {
            spacing: 1
            Label {
                text: row.title
                font.pixelSize: Theme.caption
            }
            Label {
                objectName: row.objectName + "State"
                text: row.granted ? "Autorizado" : "Pendiente"
                font.pixelSize: Theme.caption2
                color: Theme.secondary
            }
        }
        Item {
            Layout.fillWidth: true
        }
        Button {
            objectName: row.objectName + "Button"
            visible: !row.granted
            text: "Autorizar"
            enabled: !row.working
            onClicked: row.authorize()
        }
    }

    // Made while the panel is open; closed, only its header exists.
    Loader {
        active: panel.expanded
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: panel.contentSpacing

            Label {
                text: "Prepara este equipo una vez"
                font.pixelSize: Theme.headline
                font.bold: true
            }
            Caption {
                text: "Autoriza pantalla, voz y control para poder trabajar en ambos sentidos. La otra persona siempre debe aceptar la conexión."
            }
            PermissionRow {
                objectName: "screenPermission"
                title: "1 · Pantalla y audio"
                granted: panel.permissions.screen
                working: panel.permissions.working
                onAuthorize: panel.permissions.requestScreen()
            }
            PermissionRow {
                objectName: "microphonePermission"
                title: "2 · Micrófono"
                granted: panel.permissions.microphone
                working: panel.permissions.working
                onAuthorize: panel.permissions.requestMicrophone()
            }
            PermissionRow {
                objectName: "accessibilityPermission"
                title: "3 · Ratón, teclado y atajos Super"
                granted: panel.permissions.accessibility
                working: panel.permissions.working
                onAuthorize: panel.permissions.requestAccessibility()
            }
            Button {
                objectName: "openGuideButton"
                text: "Abrir recorrido de preparación"
                onClicked: {
                    panel.permissions.step = 0
                    panel.permissions.wizard = true
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Dot {
                    objectName: "identityDot"
                    on: panel.identityReady
                }
                Caption {
                    objectName: "identityText"
                    text: panel.persistentIdentity ? "Emparejamiento guardado en el depósito de claves"
                        : panel.identityReady ? "Enlace temporal cifrado · ID fijo" : "Identidad pendiente"
                }
            }
            Caption {
                objectName: "temporaryIdentityText"
                visible: !panel.persistentIdentity
                secondary: true
                text: "Puedes conectar sin usar el depósito de claves. Al cerrar la app cambia el enlace, no tu ID."
            }
            // Rebuilt closed whenever the identity turns temporary again.
            Loader {
                objectName: "keychainGroupLoader"
                active: !panel.persistentIdentity
                visible: active
                Layout.fillWidth: true
                sourceComponent: DisclosureGroup {
                    id: keychain
                    objectName: "keychainGroup"
                    title: "Guardar emparejamientos · opcional"
                    contentSpacing: 8
                    onToggled: keychain.expanded = !keychain.expanded
                    label: Label {
                        text: "Guardar emparejamientos · opcional"
                        font.pixelSize: Theme.caption
                        Layout.fillWidth: true
                    }

                    Button {
                        objectName: "useKeychainButton"
                        text: panel.unlockingKeychain ? "Esperando respuesta del sistema…" : "Usar depósito de claves"
                        enabled: !panel.unlockingKeychain && !panel.active
                        onClicked: panel.authorizeKeychain()
                    }
                    Caption {
                        text: "Esta opción puede pedir autorización del sistema y cambiar tu enlace. No es necesaria para la prueba."
                    }
                    Button {
                        objectName: "temporaryIdentityButton"
                        visible: panel.unlockingKeychain
                        text: "Seguir con enlace temporal"
                        enabled: !panel.active
                        onClicked: panel.useTemporaryIdentity()
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Dot {
                    objectName: "networkDot"
                    on: panel.networkVerified
                }
                Caption {
                    objectName: "networkText"
                    text: panel.networkVerified ? "Conexión con otro equipo comprobada" : "Conexión con otro equipo aún sin comprobar"
                }
            }
            Button {
                objectName: "localNetworkButton"
                text: "Abrir permisos de Red local"
                onClicked: panel.permissions.openPrivacy("Privacy_LocalNetwork")
            }
            Caption {
                secondary: true
                text: "Los avisos de Red local, cortafuegos y depósito de claves los gestiona el sistema. No se marcarán como concedidos sin comprobarlos. El permiso de control de cada sesión sigue siendo independiente."
            }
            Button {
                objectName: "checkStatesButton"
                text: "Comprobar estados"
                onClicked: panel.permissions.refresh()
            }
            Caption {
                objectName: "permissionsMessage"
                text: panel.permissions.message
            }
            Button {
                objectName: "closePreparationButton"
                text: "Cerrar preparación"
                onClicked: panel.permissions.finish()
            }
            Button {
                objectName: "restartAdviceButton"
                text: "Cómo reiniciar la app"
                enabled: !panel.active && !panel.permissions.working
                onClicked: panel.permissions.adviseRestart()
            }
            Caption {
                secondary: true
                text: "Volver a abrir no conecta ni concede control automáticamente. Si solo vas a ver, los permisos de pantalla y de ratón y teclado no son necesarios en este equipo."
            }
        }
    }
}
