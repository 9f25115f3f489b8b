import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The local light, the session light and, while either computer records, "Grabando".
RowLayout {
    id: lights

    property bool compact: false
    // Starts the names of the parts, so that both bars' lights can be told apart.
    property string prefix: compact ? "header" : "bar"

    readonly property int dot: compact ? 8 : 10
    readonly property int fontSize: compact ? 10 : 11
    readonly property color grey: "#8e8e93"

    spacing: compact ? 10 : 16

    RowLayout {
        objectName: lights.prefix + "LocalLight"
        spacing: 5
        Rectangle {
            objectName: lights.prefix + "LocalDot"
            implicitWidth: lights.dot
            implicitHeight: lights.dot
            radius: lights.dot / 2
            color: Tessam.networkAvailable && Tessam.identityReady ? Theme.green : Theme.orange
        }
        Label {
            objectName: lights.prefix + "LocalLabel"
            text: Tessam.localLabel
            textFormat: Text.PlainText
            font.pixelSize: lights.fontSize
            font.weight: Font.DemiBold
        }
        HelpText {
            objectName: lights.prefix + "LocalHelp"
            text: "Estado local: red Wi-Fi o Ethernet disponible y emparejamiento cargado. No indica una sesión con otro equipo."
        }
    }

    RowLayout {
        objectName: lights.prefix + "SessionLight"
        spacing: 5
        Layout.fillWidth: true
        Rectangle {
            objectName: lights.prefix + "SessionDot"
            implicitWidth: lights.dot
            implicitHeight: lights.dot
            radius: lights.dot / 2
            color: Tessam.connected ? Theme.green : Tessam.sessionPending ? Theme.orange : lights.grey
        }
        Label {
            id: sessionLabel
            objectName: lights.prefix + "SessionLabel"
            Layout.fillWidth: true
            Layout.maximumWidth: 260
            text: Tessam.sessionLabel
            textFormat: Text.PlainText
            font.pixelSize: lights.fontSize
            font.weight: Font.DemiBold
            // Short of room the bar's label goes onto a second line, between
            // words; narrower than its longest word it keeps both ends and
            // drops the middle. The full-screen header keeps one line.
            readonly property bool wraps: !lights.compact && width >= longestWord
            wrapMode: wraps ? Text.WordWrap : Text.NoWrap
            maximumLineCount: wraps ? 2 : 1
            elide: lights.compact ? Text.ElideRight : wraps ? Text.ElideRight : Text.ElideMiddle

            readonly property real longestWord: Math.max(0, ...text.split(/\s+/).map(
                word => wordMetrics.advanceWidth(word)))
            FontMetrics {
                id: wordMetrics
                font: sessionLabel.font
            }
        }
        HelpText {
            objectName: lights.prefix + "SessionHelp"
            // A label cut short is read whole here, above the status.
            text: sessionLabel.truncated ? Tessam.sessionLabel + "\n" + Tessam.status : Tessam.status
        }
    }

    RowLayout {
        objectName: lights.prefix + "RecordingMark"
        visible: Tessam.recordingActive
        spacing: 4
        Symbol {
            name: "record.circle.fill"
            tint: Theme.red
            implicitWidth: lights.fontSize + 2
            implicitHeight: lights.fontSize + 2
        }
        Label {
            text: "Grabando"
            color: Theme.red
            font.pixelSize: lights.fontSize
            font.weight: Font.DemiBold
        }
    }
}
