import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The content of the sharing notice: the bar, the pulsing dot, or the sheet
// with the host controls under the bar.
Item {
    id: view

    required property QtObject notice
    required property url controlsUrl
    required property QtObject actions

    readonly property real cardWidth: notice.expanded ? 288 : notice.compact ? 18 : 240

    Rectangle {
        id: card
        objectName: "noticeCard"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: view.cardWidth
        color: Qt.rgba(0, 0, 0, 0.93)
        radius: view.notice.compact ? 9 : 12
        border.color: Qt.rgba(1, 1, 1, 0.2)
        border.width: 1
        clip: true

        palette.buttonText: "white"
        palette.windowText: "white"
        palette.text: "white"
        palette.button: "#3a3a3c"
        palette.base: "#1c1c1e"
        palette.window: "#1c1c1e"

        HoverHandler {
            onHoveredChanged: view.notice.pointerInside(hovered)
        }
        // Dragging the background moves the panel.
        DragHandler {
            target: null
            onActiveChanged: if (active) view.Window.window.startSystemMove()
        }

        // The dot.
        Item {
            id: dot
            objectName: "noticeDot"
            visible: view.notice.compact
            anchors.fill: parent

            property real seconds: Date.now() / 1000 - 978307200  // since 1 January 2001

            Accessible.role: Accessible.Button
            Accessible.name: "Remoto activo. Abrir controles"
            Accessible.onPressAction: view.notice.toggleControls()

            Rectangle {
                objectName: "noticeDotLight"
                anchors.centerIn: parent
                width: 6
                height: 6
                radius: 3
                color: Theme.green
                opacity: 0.75 + 0.25 * Math.sin(2 * Math.PI * dot.seconds / 3)
            }
            Timer {
                interval: 150
                repeat: true
                running: dot.visible
                onTriggered: dot.seconds = Date.now() / 1000 - 978307200
            }
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onTapped: view.notice.toggleControls()
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: eventPoint => {
                    const choice = NativePopups.menu(["Abrir controles", "Detener sesión"],
                                                     dot.mapToGlobal(eventPoint.position))
                    if (choice === 0)
                        view.notice.toggleControls()
                    else if (choice === 1)
                        view.actions.stop()
                }
            }
            HelpText {
                text: "Remoto activo · abrir controles"
            }
        }

        // The bar, and the sheet under it.
        ColumnLayout {
            visible: !view.notice.compact
            anchors.fill: parent
            spacing: 0

            RowLayout {
                objectName: "noticeBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 30
                Layout.maximumHeight: 30
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                spacing: 8

                Rectangle {
                    objectName: "noticeBarLight"
                    width: 7
                    height: 7
                    radius: 3.5
                    color: view.notice.recording ? Theme.red : Theme.green
                }
                // Takes the free width, so the buttons always stay inside the bar.
                Label {
                    objectName: "noticeBarText"
                    Layout.fillWidth: true
                    text: view.notice.recording ? "Grabando · Remoto activo" : "Remoto activo"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: "white"
                }
                AbstractButton {
                    id: toggle
                    objectName: "noticeToggle"
                    implicitWidth: 20
                    implicitHeight: 20
                    Accessible.name: view.notice.expanded ? "Recoger controles" : "Abrir controles"
                    contentItem: Symbol {
                        name: view.notice.expanded ? "chevron.up" : "slider.horizontal.3"
                        opacity: toggle.pressed ? 0.6 : 1
                    }
                    onClicked: view.notice.toggleControls()
                    HelpText {
                        text: view.notice.expanded ? "Recoger controles" : "Abrir controles"
                    }
                }
                Button {
                    id: stop
                    objectName: "noticeStop"
                    text: "Detener"
                    font.pixelSize: Theme.caption
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 3
                    bottomPadding: 3
                    onClicked: view.actions.stop()
                    background: Rectangle {
                        radius: 5
                        color: stop.down ? "#5a5a5e" : "#3a3a3c"
                    }
                }
            }

            Rectangle {
                visible: view.notice.expanded
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Qt.rgba(1, 1, 1, 0.2)
            }

            ScrollView {
                id: scroll
                objectName: "noticeControls"
                visible: view.notice.expanded
                Layout.fillWidth: true
                Layout.fillHeight: true
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                contentWidth: availableWidth
                padding: 12

                Loader {
                    objectName: "noticeControlsLoader"
                    width: scroll.availableWidth
                    active: view.notice.expanded && view.controlsUrl.toString() !== ""
                    source: view.controlsUrl
                    // The controls' consent buttons ask the notice where a press came from.
                    onLoaded: if ("notice" in item) item.notice = view.notice
                }
            }
        }
    }
}
