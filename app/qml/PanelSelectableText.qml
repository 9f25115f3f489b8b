import QtQuick
import QtQuick.Layouts
import Nimbrel

// A text of the side panel that the user can select and copy; always plain text.
TextEdit {
    property bool secondary: false
    Layout.fillWidth: true
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    font.pixelSize: Theme.caption
    color: secondary ? Theme.secondary : Theme.primary
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
