import QtQuick
import QtQuick.Layouts
import Nimbrel

// A thin line across the side panel.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.separator
}
