import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// A section that opens and closes under its header. It never changes
// `expanded` itself: a click on the header says `toggled`, and the owner
// decides, so the open state can live in a model.
ColumnLayout {
    id: group

    property bool expanded: false
    // What the header shows after the disclosure mark.
    property alias label: labelRow.data
    // The header's name for assistive technology.
    property string title: ""
    default property alias content: body.data
    property alias contentSpacing: body.spacing
    property real contentTopMargin: 8

    signal toggled()

    spacing: 0

    AbstractButton {
        id: header
        objectName: group.objectName === "" ? "" : group.objectName + "Header"
        Layout.fillWidth: true
        Accessible.role: Accessible.Button
        Accessible.name: group.title
        padding: 2
        onClicked: group.toggled()

        contentItem: RowLayout {
            spacing: 6
            // The chevron points right while closed and down while open.
            Symbol {
                name: "chevron.up"
                tint: Theme.secondary
                implicitWidth: 10
                implicitHeight: 10
                rotation: group.expanded ? 180 : 90
            }
            RowLayout {
                id: labelRow
                Layout.fillWidth: true
                spacing: 6
            }
        }
    }

    ColumnLayout {
        id: body
        visible: group.expanded
        Layout.fillWidth: true
        Layout.topMargin: group.contentTopMargin
        Layout.leftMargin: 16
    }
}
