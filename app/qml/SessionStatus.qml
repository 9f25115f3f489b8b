import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The bottom of the side panel: the status sentence, why the last session
// ended, and while a session is connected everything about it.
ColumnLayout {
    Layout.fillWidth: true
    spacing: 14

    PanelDivider {}
    PanelSelectableText {
        objectName: "statusText"
        text: Tessam.status
        font.pixelSize: Theme.callout
    }
    PanelSelectableText {
        objectName: "lastSessionText"
        visible: Tessam.lastSessionEvent !== ""
        text: "Última sesión: " + Tessam.lastSessionEvent
        secondary: true
    }

    // Made with each connected session, so its groups start collapsed again.
    Loader {
        objectName: "sessionSection"
        active: Tessam.connected
        visible: active
        Layout.fillWidth: true
        sourceComponent: SessionSection {}
    }
}
