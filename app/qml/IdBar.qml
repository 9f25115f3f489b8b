import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// This machine's ID, to copy and give to the other person.
Rectangle {
    id: bar
    objectName: "idBar"
    color: Theme.barMaterial
    implicitHeight: row.implicitHeight + 14

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: 12

        Label {
            text: "MI ID"
            font.pixelSize: Theme.caption
            font.bold: true
            color: Theme.secondary
        }
        TextEdit {
            objectName: "deviceID"
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            text: Tessam.deviceID
            font.family: Theme.monospace
            font.pixelSize: Theme.title3
            font.bold: true
            color: Theme.primary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            objectName: "copyIdButton"
            text: "Copiar ID"
            flat: true
            onClicked: Tessam.copyDeviceID()
        }
        Item {
            Layout.fillWidth: true
        }
        Label {
            text: "Compartir tu ID no concede acceso"
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
    }
}
