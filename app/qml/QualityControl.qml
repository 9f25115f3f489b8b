import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The quality picker: the four presets, the description of the one in force,
// turbo's contrast, and a note while a change is being applied.
ColumnLayout {
    id: control
    objectName: "qualityControl"
    spacing: 6

    readonly property bool guest: session.guest
    readonly property bool turboLocked: Tessam.connected && guest && !Tessam.peerCanTurbo
    readonly property bool choiceLocked: Tessam.qualityBusy || (Tessam.connected && guest && !Tessam.peerCanSetQuality)
    readonly property var current: Tessam.qualityPresets.find(preset => preset.label === Tessam.captureQuality)
    readonly property bool turbo: Tessam.captureQuality === "Turbo"
    // Grey on the light bars, dimmed white on the host's dark sheet.
    readonly property color secondaryColor: heading.color.hslLightness > 0.5 ? Qt.rgba(1, 1, 1, 0.7) : Theme.secondary

    SessionActions {
        id: session
    }

    Label {
        id: heading
        text: "Imagen"
        font.pixelSize: Theme.callout
        font.weight: Font.DemiBold
    }

    // Segments follow the controller: a choice shows once it holds.
    RowLayout {
        objectName: "qualityPicker"
        enabled: !control.choiceLocked
        spacing: 0
        Layout.fillWidth: true

        Repeater {
            model: Tessam.qualityPresets
            delegate: Button {
                required property var modelData
                required property int index
                objectName: "qualitySegment" + index
                Layout.fillWidth: true
                text: modelData.label
                font.pixelSize: Theme.caption + 1
                leftPadding: 4
                rightPadding: 4
                highlighted: modelData.label === Tessam.captureQuality
                enabled: !(modelData.label === "Turbo" && control.turboLocked)
                onClicked: Tessam.selectQuality(modelData.label)
            }
        }
    }

    Label {
        objectName: "qualityDetail"
        Layout.fillWidth: true
        text: control.current ? control.current.detail : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Theme.caption
        color: control.secondaryColor
    }

    RowLayout {
        objectName: "contrastRow"
        visible: control.turbo && !(Tessam.connected && control.guest && !Tessam.peerCanVideoOptions)
        Layout.fillWidth: true

        Label {
            text: "Contraste"
            font.pixelSize: Theme.caption
        }
        Slider {
            id: contrast
            objectName: "contrastSlider"
            Layout.fillWidth: true
            from: 0.8
            to: 1.5
            value: Tessam.turboContrast
            onMoved: Tessam.turboContrast = value
            // One request when the drag ends, not one per step.
            onPressedChanged: if (!pressed) Tessam.selectQuality("Turbo")
        }
        Button {
            objectName: "contrastNormal"
            text: "Normal"
            flat: true
            font.pixelSize: Theme.caption
            onClicked: {
                Tessam.turboContrast = 1.0
                Tessam.selectQuality("Turbo")
            }
        }
    }

    Label {
        objectName: "turboNote"
        visible: control.turbo
        Layout.fillWidth: true
        text: "Turbo también reduce el detalle y el color de la grabación de referencia. El MOV sigue a 25 fps; puede repetir cuadros si la red no permite más."
        wrapMode: Text.Wrap
        font.pixelSize: Theme.caption
        color: control.secondaryColor
    }

    Label {
        objectName: "qualityBusyNote"
        visible: Tessam.qualityBusy
        text: "Aplicando en el otro equipo…"
        font.pixelSize: Theme.caption
    }
}
