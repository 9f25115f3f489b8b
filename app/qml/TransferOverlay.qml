import QtQuick
import QtQuick.Layouts
import Nimbrel

// A dark card over the top of the remote picture with the transfer panel,
// shown only while something about files needs the user: an offer, the other
// person's copied files or request, a transfer under way, or its result.
Item {
    id: overlay

    property QtObject files: Tessam.files
    readonly property bool shown: files.hasIncoming || files.clipboardNames.length > 0 || files.busy
                                  || files.requested || files.completed

    visible: shown
    implicitWidth: shown && cardLoader.item ? cardLoader.item.width + 24 : 0
    implicitHeight: shown && cardLoader.item ? cardLoader.item.height + 24 : 0

    // Made while it shows: most of the time nothing about files needs the user.
    Loader {
        id: cardLoader
        active: overlay.shown
        sourceComponent: Rectangle {
            id: card
            objectName: "transferOverlayCard"
            x: 12
            y: 12
            width: Math.min(390, Math.max(0, (overlay.parent ? overlay.parent.width : 414) - 24))
            height: content.implicitHeight + 32
            radius: 14
            color: Qt.rgba(0, 0, 0, 0.93)

            // The card is no part of the picture: its clicks and scrolling never reach the other computer.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                onWheel: wheel => wheel.accepted = true
            }

            TransferPanel {
                id: content
                objectName: "overlayTransferPanel"
                files: overlay.files
                dark: true
                x: 16
                y: 16
                width: card.width - 32
            }

            Rectangle {
                anchors.fill: parent
                radius: 12
                color: "transparent"
                border.color: Qt.rgba(1, 1, 1, 0.2)
                border.width: 1
            }
        }
    }
}
