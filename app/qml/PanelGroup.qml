import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// A collapsible group of the side panel. It starts collapsed; its content is
// made when it opens and discarded when it closes, so nothing in it outlives
// the group's expansion.
ColumnLayout {
    id: group

    property string title
    property Component content
    property bool expanded: false

    Layout.fillWidth: true
    spacing: 8

    AbstractButton {
        id: header
        objectName: group.objectName + "Header"
        Layout.fillWidth: true
        implicitHeight: headerRow.implicitHeight + 4
        text: group.title
        Accessible.role: Accessible.Button
        Accessible.name: group.title
        onClicked: group.expanded = !group.expanded

        contentItem: RowLayout {
            id: headerRow
            spacing: 6
            Label {
                // Points right while collapsed, down while open.
                text: "›"
                font.pixelSize: Theme.body
                font.bold: true
                color: Theme.secondary
                rotation: group.expanded ? 90 : 0
                Layout.preferredWidth: 10
                horizontalAlignment: Text.AlignHCenter
            }
            Label {
                text: group.title
                textFormat: Text.PlainText
                font.pixelSize: Theme.body
                color: Theme.primary
                Layout.fillWidth: true
            }
        }
    }

    Loader {
        objectName: group.objectName + "Content"
        active: group.expanded
        visible: active
        sourceComponent: group.content
        Layout.fillWidth: true
        Layout.leftMargin: 16
    }
}
