import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The first-run guide: a welcome, one page per permission and a summary with
// this computer's ID. The page is the permission model's `step`; the guide
// keeps no state of its own and never starts capture or the microphone.
Item {
    id: guide
    objectName: "setupGuide"

    property QtObject permissions: Permissions
    property bool active: false
    property string deviceID: ""
    property var titles: []

    readonly property int step: permissions.step

    implicitWidth: 560
    implicitHeight: 530

    // An icon and a text in one colour: green with a check when given, orange otherwise.
    component StatusLabel: RowLayout {
        id: status
        property bool granted: false
        property string text: ""
        property int pixelSize: Theme.body
        property bool bold: false
        readonly property color colour: granted ? Theme.green : Theme.orange
        spacing: 6
        Symbol {
            objectName: status.objectName === "" ? "" : status.objectName + "Icon"
            name: status.granted ? "checkmark.circle.fill" : "exclamationmark.circle"
            tint: status.colour
            implicitWidth: status.pixelSize + 3
            implicitHeight: status.pixelSize + 3
        }
        Label {
            text: status.text
            color: status.colour
            font.pixelSize: status.pixelSize
            font.bold: status.bold
        }
    }

    component Body: Label {
        property bool secondary: false
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: Theme.body
        color: secondary ? Theme.secondary : Theme.primary
    }

    // One page per permission: what it is for, its state and the button that asks for it.
    component PermissionPage: ColumnLayout {
        id: page
        property string purpose: ""
        property bool granted: false
        property string requestText: ""
        property string note: ""
        // Why it is still pending, when the system says.
        property string reason: ""
        signal request()
        spacing: 22
        Layout.fillWidth: true

        Body {
            text: page.purpose
        }
        StatusLabel {
            objectName: page.objectName + "Status"
            granted: page.granted
            text: page.granted ? "Autorizado y comprobado" : "Pendiente de autorización"
            pixelSize: Theme.headline
            bold: true
        }
        Body {
            objectName: page.objectName + "Reason"
            visible: !page.granted && page.reason !== ""
            text: page.reason
        }
        Button {
            objectName: page.objectName + "Button"
            text: page.granted ? "Comprobar permiso" : page.requestText
            onClicked: page.request()
        }
        Body {
            visible: page.note !== ""
            text: page.note
            secondary: true
            font.pixelSize: Theme.caption
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 30
        spacing: 22

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "NIMBREL REMOTE TESSAM"
                font.pixelSize: Theme.caption
                font.bold: true
                color: Theme.secondary
            }
            Item {
                Layout.fillWidth: true
            }
            Label {
                objectName: "guideCounter"
                text: (guide.step + 1) + " de 5"
                font.pixelSize: Theme.caption
            }
        }

        ProgressBar {
            objectName: "guideProgress"
            Layout.fillWidth: true
            from: 0
            to: 5
            value: guide.step + 1
        }

        Label {
            objectName: "guideTitle"
            Layout.fillWidth: true
            text: guide.titles[guide.step] ?? ""
            wrapMode: Text.Wrap
            font.pixelSize: Theme.largeTitle
            font.bold: true
        }

        // Page 0: welcome.
        ColumnLayout {
            objectName: "welcomePage"
            visible: guide.step === 0
            spacing: 22
            Layout.fillWidth: true
            Body {
                text: "Vamos a preparar este ordenador para ver, escuchar y trabajar juntos. Sigue los tres permisos del sistema y comprueba las marcas verdes al volver."
            }
            Body {
                text: "No necesitas instalar complementos. Nunca se comparte tu pantalla ni se activa el micrófono durante este recorrido."
                secondary: true
                font.pixelSize: Theme.callout
            }
        }

        PermissionPage {
            objectName: "screenPage"
            visible: guide.step === 1
            purpose: "Permite que la otra persona vea tu pantalla y escuche la edición cuando aceptes su llamada."
            granted: guide.permissions.screen
            requestText: "Autorizar pantalla y audio"
            // Linux has no privacy settings to open: what counts is the kind of session.
            note: "En Linux no hay ajustes de privacidad que activar: basta una sesión X11 (no Wayland). Si cambias de sesión, vuelve a abrir la app al terminar los pasos."
            onRequest: {
                guide.permissions.requestScreen()
                guide.permissions.refresh()
            }
        }

        PermissionPage {
            objectName: "microphonePage"
            visible: guide.step === 2
            purpose: "Activa el permiso para conversar. En cada llamada podrás encender o silenciar tu micrófono."
            granted: guide.permissions.microphone
            requestText: "Autorizar micrófono"
            reason: guide.permissions.microphoneReason
            note: "Usad auriculares para evitar eco."
            onRequest: {
                guide.permissions.requestMicrophone()
                guide.permissions.refresh()
            }
        }

        PermissionPage {
            objectName: "accessibilityPage"
            visible: guide.step === 3
            purpose: "Permite recibir ratón y teclado y enviar atajos como Super + Tab al controlar otro equipo. Este permiso no concede acceso: cada sesión tiene su propia aprobación."
            granted: guide.permissions.accessibility
            requestText: "Autorizar ratón y teclado"
            onRequest: {
                guide.permissions.requestAccessibility()
                guide.permissions.refresh()
            }
        }

        // The summary, for any other step.
        ColumnLayout {
            objectName: "summaryPage"
            visible: guide.step < 0 || guide.step > 3
            spacing: 22
            Layout.fillWidth: true

            StatusLabel {
                objectName: "summaryScreen"
                granted: guide.permissions.screen
                text: "Pantalla y audio"
            }
            StatusLabel {
                objectName: "summaryMicrophone"
                granted: guide.permissions.microphone
                text: "Micrófono"
            }
            StatusLabel {
                objectName: "summaryAccessibility"
                granted: guide.permissions.accessibility
                text: "Ratón y teclado"
            }
            Label {
                objectName: "summaryDeviceID"
                text: "Tu ID: " + guide.deviceID
                textFormat: Text.PlainText
                font.family: Theme.monospace
                font.pixelSize: Theme.title3
                font.bold: true
            }
            Body {
                objectName: "summaryReadiness"
                font.pixelSize: Theme.callout
                text: guide.permissions.ready
                    ? "Este equipo está preparado. Comparte tu enlace privado con la otra persona y acepta su llamada."
                    : "Hay permisos pendientes. Puedes seguir para ver otro equipo y completar la preparación después."
            }
            Button {
                objectName: "finishWithRestartButton"
                visible: guide.permissions.restartSuggested
                text: "Finalizar y ver cómo reiniciar"
                enabled: !guide.active && !guide.permissions.working
                onClicked: guide.permissions.adviseRestart()
            }
            Body {
                visible: guide.permissions.restartSuggested
                secondary: true
                font.pixelSize: Theme.caption
                text: "Úsalo si has cambiado de sesión durante la preparación. No reinicia el ordenador."
            }
            Body {
                secondary: true
                font.pixelSize: Theme.caption
                text: "Para conectar por Internet, comparte tu enlace privado. La disponibilidad se indica en la pantalla principal."
            }
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "guideBackButton"
                visible: guide.step >= 1
                text: "Atrás"
                onClicked: guide.permissions.step = guide.step - 1
            }
            Button {
                objectName: "guideCheckButton"
                text: "Comprobar permisos"
                onClicked: guide.permissions.refresh()
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "guideNextButton"
                highlighted: true
                text: guide.step <= 3 ? "Continuar"
                    : guide.permissions.ready ? "Empezar" : "Continuar con permisos pendientes"
                onClicked: {
                    if (guide.step <= 3) {
                        guide.permissions.refresh()
                        guide.permissions.step = guide.step + 1
                    } else {
                        guide.permissions.finish()
                    }
                }
            }
        }
    }
}
