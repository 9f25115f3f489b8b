import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// A line of the side panel: wraps, fills the column's width, and shows its
// text as plain text, whatever it holds.
Label {
    property bool secondary: false
    Layout.fillWidth: true
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    font.pixelSize: Theme.caption
    color: secondary ? Theme.secondary : Theme.primary
}
