import QtQuick
import Nimbrel

// A help text shown as a top-level tooltip after the pointer rests on the parent.
HoverHandler {
    id: help
    property string text: ""

    onHoveredChanged: {
        if (hovered) {
            delay.restart()
        } else {
            delay.stop()
            NativePopups.hideHelp()
        }
    }

    property Timer delay: Timer {
        interval: 700
        onTriggered: NativePopups.showHelp(help.text, help.parent.mapToGlobal(help.point.position))
    }
}
