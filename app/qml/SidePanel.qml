import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The side panel. For now it holds whether this machine can receive calls;
// the call box, the prompts and the settings arrive with their own views.
Rectangle {
    id: panel
    objectName: "sidePanel"
    color: "white"

    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: Theme.separator
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 14

        RowLayout {
            objectName: "availabilityRow"
            visible: !Tessam.active
            Layout.fillWidth: true

            Rectangle {
                objectName: "availabilityDot"
                width: 8
                height: 8
                radius: 4
                color: Tessam.available ? Theme.green : Theme.orange
            }
            Label {
                objectName: "availabilityText"
                Layout.fillWidth: true
                text: Tessam.availabilityStatus
                textFormat: Text.PlainText
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
