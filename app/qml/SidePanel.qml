import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The side panel: the call box and the requests, this computer's settings,
// and the status with the session's controls, in one scrolling column.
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

    // Made while the panel shows: hiding it discards the groups' expansion.
    Loader {
        anchors.fill: parent
        anchors.leftMargin: 1
        active: panel.visible
        sourceComponent: ScrollView {
            id: scroll
            objectName: "sidePanelScroll"
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 14

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 18
                    spacing: 14

                    CallBox {}
                    SessionPrompts {}
                    DeviceSettings {}
                    SessionStatus {}
                }
            }
        }
    }
}
