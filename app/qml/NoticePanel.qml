import QtQuick
import QtQuick.Window
import Nimbrel

// The window of the sharing notice: frameless, above other windows, never
// taking the keyboard. Its frame is set from outside.
Window {
    id: panel
    objectName: "noticePanel"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    title: "Nimbrel Remote Tessam"

    required property QtObject notice
    required property url controlsUrl
    required property QtObject actions

    NoticeView {
        anchors.fill: parent
        notice: panel.notice
        controlsUrl: panel.controlsUrl
        actions: panel.actions
    }
}
