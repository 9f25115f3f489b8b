import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The guest's playback buffer and audio/video offset. The controller keeps
// both in range and applies them once they settle, so values written here
// may come back clamped.
ColumnLayout {
    id: timing
    spacing: 14

    readonly property var bufferChoices: [80, 150, 300, 500, 1000, 2000]

    // A new buffer, from the picker or from the controller, is scheduled;
    // the one found when the block is made is not new.
    property bool shown: false
    Component.onCompleted: shown = true
    readonly property real jitter: Tessam.jitter
    onJitterChanged: if (shown) Tessam.scheduleTiming()

    function setOffset(milliseconds) {
        Tessam.offset = milliseconds
        Tessam.scheduleTiming()
    }
    function shownOffset() {
        return Number(Tessam.offset).toLocaleString(Qt.locale(), "f", 0)
    }

    PanelDivider {}

    Label {
        text: "Reproducción de edición"
        font.pixelSize: Theme.headline
        font.bold: true
        color: Theme.primary
    }
    RowLayout {
        Layout.fillWidth: true
        Label {
            text: "Búfer de edición"
            font.pixelSize: Theme.body
            color: Theme.primary
        }
        ComboBox {
            objectName: "jitterPicker"
            Layout.fillWidth: true
            model: timing.bufferChoices.map(milliseconds => ({ text: milliseconds + " ms", value: milliseconds }))
            textRole: "text"
            valueRole: "value"
            currentIndex: timing.bufferChoices.indexOf(Tessam.jitter)
            onActivated: Tessam.jitter = currentValue
        }
    }
    PanelText {
        text: "Más búfer absorbe variaciones de la red y retrasa imagen/audio. Se guarda en memoria; la voz mantiene su propio retardo."
    }

    RowLayout {
        spacing: 12

        TimingWheel {
            objectName: "timingWheel"
            implicitWidth: 82
            implicitHeight: 82
            value: Tessam.offset
            onChanged: turned => timing.setOffset(turned)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            PanelText {
                text: "Desfase AV · ms"
            }
            TextField {
                id: offsetField
                objectName: "offsetField"
                Layout.fillWidth: true
                placeholderText: "Milisegundos"
                font.pixelSize: Theme.body
                text: timing.shownOffset()
                onAccepted: {
                    try {
                        timing.setOffset(Number.fromLocaleString(Qt.locale(), text))
                    } catch (notANumber) {
                        // The offset stays as it was.
                    }
                    // Shows the offset as the controller keeps it, also
                    // when the input changed nothing, and follows it again.
                    text = Qt.binding(timing.shownOffset)
                }
            }
            PanelButton {
                objectName: "offsetZeroButton"
                text: "Volver a cero"
                onClicked: timing.setOffset(0)
            }
        }
    }
    RowLayout {
        PanelButton {
            objectName: "offsetMinusButton"
            text: "−1 ms"
            onClicked: timing.setOffset(Tessam.offset - 1)
        }
        PanelButton {
            objectName: "offsetPlusButton"
            text: "+1 ms"
            onClicked: timing.setOffset(Tessam.offset + 1)
        }
        PanelButton {
            objectName: "resyncButton"
            text: "Resincronizar"
            onClicked: Tessam.applyTiming()
        }
    }
    PanelText {
        text: "Arrastra o gira la rueda. Mayúsculas: pasos de 10 ms. Margen: ±2000 ms."
    }
    PanelText {
        text: "Positivo retrasa audio; negativo retrasa vídeo. No afecta a la conversación."
    }
}
