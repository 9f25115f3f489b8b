import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// Shows the controller's pending notice; closing it in any way clears the notice.
Dialog {
    id: alert
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 80 : 420)
    modal: true
    title: "Estado de la llamada"
    closePolicy: Popup.CloseOnEscape

    // The controller keeps an empty text while no notice is pending.
    readonly property bool presented: !!Tessam.connectionNotice
    onPresentedChanged: presented ? open() : close()
    Component.onCompleted: if (presented) open()
    onClosed: {
        if (presented)
            Tessam.connectionNotice = ""
    }

    Label {
        objectName: "callStatusMessage"
        width: alert.availableWidth
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: alert.presented ? Tessam.connectionNotice : ""
    }

    footer: DialogButtonBox {
        Button {
            objectName: "understoodButton"
            text: "Entendido"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            onClicked: {
                Tessam.connectionNotice = ""
                Tessam.settings = true
            }
        }
    }
}
