import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The top of the side panel: the heading, the call box, and whether this
// computer can be called, with its private link to copy.
ColumnLayout {
    id: box
    Layout.fillWidth: true
    spacing: 14

    // The presses of "Reintentar recepción" since reception last worked, and the time of the last one.
    property int retries: 0
    property string lastRetry: ""
    readonly property bool available: Tessam.available
    onAvailableChanged: {
        if (available)
            retries = 0
    }

    Label {
        text: "Conectar"
        font.pixelSize: Theme.title2
        font.bold: true
        color: Theme.primary
    }
    PanelText {
        text: "Llama, acepta y trabaja juntos."
        secondary: true
    }
    Label {
        text: "Conectar con otra persona"
        font.pixelSize: Theme.headline
        font.bold: true
        color: Theme.primary
    }

    // Grows from two to four lines, so that a pasted link wraps instead of
    // scrolling sideways; beyond four it scrolls.
    ScrollView {
        id: targetScroll
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(Math.max(targetField.implicitHeight, lines(2)), lines(4))
        enabled: !Tessam.active && !Tessam.busy

        function lines(count) {
            return targetMetrics.lineSpacing * count + targetField.topPadding + targetField.bottomPadding
        }

        FontMetrics {
            id: targetMetrics
            font: targetField.font
        }

        TextArea {
            id: targetField
            objectName: "targetField"
            placeholderText: "ID o enlace privado del otro equipo"
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: Theme.body
            text: Tessam.target
            onTextChanged: {
                if (text !== Tessam.target)
                    Tessam.target = text
            }
            background: Rectangle {
                radius: 5
                color: targetScroll.enabled ? "white" : Theme.barMaterial
                border.width: targetField.activeFocus ? 2 : 1
                border.color: targetField.activeFocus ? Theme.secondary : Theme.separator
            }
        }
    }

    PanelButton {
        objectName: "callButton"
        text: Tessam.busy ? "Buscando…" : "Llamar"
        // trim() also drops tabs and line breaks.
        enabled: !Tessam.active && !Tessam.busy && Tessam.target.trim() !== ""
        onClicked: Tessam.call()
    }

    PanelText {
        text: "La otra persona acepta antes de mostrar su pantalla. Usa su enlace privado para emparejar. Después puedes usar su ID mientras ambas apps sigan abiertas."
        secondary: true
    }

    ColumnLayout {
        objectName: "availabilityBlock"
        visible: !Tessam.active
        Layout.fillWidth: true
        spacing: 8

        RowLayout {
            objectName: "availabilityRow"
            Layout.fillWidth: true

            Rectangle {
                objectName: "availabilityDot"
                width: 8
                height: 8
                radius: 4
                color: Tessam.available ? Theme.green : Theme.orange
            }
            PanelText {
                objectName: "availabilityText"
                text: Tessam.availabilityStatus
            }
        }
        PanelButton {
            objectName: "copyInvitationButton"
            text: "Copiar mi enlace privado"
            enabled: Tessam.shareText !== ""
            onClicked: Tessam.copyInvitation()
        }
        PanelButton {
            objectName: "retryReceptionButton"
            text: "Reintentar recepción"
            visible: !Tessam.available
            enabled: !Tessam.busy && Tessam.identityReady
            onClicked: {
                box.retries += 1
                box.lastRetry = Qt.formatTime(new Date(), "HH:mm:ss")
                Tessam.startAvailability()
            }
        }
        // The press shows even when the new attempt ends as the last one did.
        PanelText {
            objectName: "retryResultText"
            visible: !Tessam.available && box.retries > 0
            secondary: true
            text: "Reintentado a las " + box.lastRetry + " (intento " + box.retries + ")."
        }
    }
}
