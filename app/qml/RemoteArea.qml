import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// Where the other person's screen is shown and the mouse and keys go to it;
// until its first picture, a placeholder that says what to do.
Item {
    id: area
    objectName: "remoteArea"
    clip: true

    RemoteCanvas {
        id: canvas
        objectName: "remoteCanvas"
        anchors.fill: parent
        image: Tessam.image
        epoch: Tessam.controlEpoch
        remoteCursor: Tessam.remoteCursor
        onSend: input => Tessam.sendInput(input)
        onKeyboardStatus: text => Tessam.keyboardNotice = text
    }

    // Takes no input: clicks and scrolling reach the canvas beneath.
    ColumnLayout {
        objectName: "remotePlaceholder"
        visible: !canvas.hasImage
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 40)
        spacing: 12
        opacity: 0.8

        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: "display.2"
            tint: "white"
            implicitWidth: 52
            implicitHeight: 52
        }
        Label {
            objectName: "placeholderTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: area.width - 40
            text: Tessam.connected ? "Esperando pantalla…" : "Tu espacio de trabajo remoto"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: Theme.title2
            color: "white"
        }
        Label {
            objectName: "placeholderHint"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: area.width - 40
            text: Tessam.connected ? "La pantalla aparecerá cuando el emisor autorice la captura."
                                   : "Introduce el ID o enlace de la otra persona y pulsa Llamar."
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: Theme.callout
            color: "white"
        }
    }
}
