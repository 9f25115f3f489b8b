import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The quality as a compact menu of the bars: the preset in force, and the
// four presets to choose from.
PlainButton {
    id: quality
    text: "Imagen: " + Tessam.captureQuality
    // The menu does not ask whether a session runs: it shows only during one.
    enabled: !(Tessam.qualityBusy || (guest && !Tessam.peerCanSetQuality))

    readonly property bool guest: session.guest
    readonly property bool turboLocked: Tessam.connected && guest && !Tessam.peerCanTurbo
    readonly property var current: Tessam.qualityPresets.find(preset => preset.label === Tessam.captureQuality)
    help: current ? current.detail : ""

    onClicked: menu.toggle()

    SessionActions {
        id: session
    }

    component PresetItem: MenuItem {
        id: item
        required property int index
        readonly property var preset: Tessam.qualityPresets[index]
        readonly property bool current: preset.label === Tessam.captureQuality
        text: preset.label
        enabled: !(preset.label === "Turbo" && quality.turboLocked)
        onTriggered: Tessam.selectQuality(preset.label)
        contentItem: RowLayout {
            spacing: 6
            Symbol {
                objectName: "checkmark"
                name: "checkmark"
                tint: Theme.primary
                opacity: item.current ? 1 : 0
                implicitWidth: 12
                implicitHeight: 12
            }
            Label {
                Layout.fillWidth: true
                text: item.text
                textFormat: Text.PlainText
                opacity: item.enabled ? 1 : 0.4
            }
        }
    }

    MenuLoader {
        id: menu
        sourceComponent: Menu {
            parent: quality
            objectName: "qualityMenuPopup"
            y: quality.height
            PresetItem {
                objectName: "qualityItem0"
                index: 0
            }
            PresetItem {
                objectName: "qualityItem1"
                index: 1
            }
            PresetItem {
                objectName: "qualityItem2"
                index: 2
            }
            PresetItem {
                objectName: "qualityItem3"
                index: 3
            }
        }
    }
}
