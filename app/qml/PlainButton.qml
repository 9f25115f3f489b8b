import QtQuick
import QtQuick.Controls
import Nimbrel

// A text button of the bars: no frame, only as wide as its text, with an
// optional tooltip.
Button {
    id: button

    // The tooltip; none when empty.
    property string help: ""
    property bool destructive: false

    flat: true
    font.pixelSize: Theme.callout
    leftPadding: 4
    rightPadding: 4
    topPadding: 4
    bottomPadding: 4
    // A flat button draws its text in the window's text colour.
    palette.windowText: destructive ? Theme.red : Theme.primary
    opacity: enabled ? 1 : Theme.disabledOpacity

    // On a dark sheet the text is light, and so must stay what lies under it.
    readonly property bool onDark: palette.windowText.hslLightness > 0.5

    background: Rectangle {
        implicitHeight: 24
        radius: 4
        color: button.down ? (button.onDark ? Qt.rgba(1, 1, 1, 0.25) : "#d4d4d8")
                           : button.hovered && button.enabled ? (button.onDark ? Qt.rgba(1, 1, 1, 0.15) : "#e2e2e6")
                                                              : "transparent"
    }

    HelpText {
        enabled: button.help !== ""
        text: button.help
    }
}
