import QtQuick
import QtQuick.Controls
import Nimbrel

// A push button of the side panel, as tall as its text needs.
Button {
    implicitWidth: Math.max(implicitContentWidth + leftPadding + rightPadding, 60)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    topPadding: 5
    bottomPadding: 5
    leftPadding: 12
    rightPadding: 12
    font.pixelSize: Theme.body
}
