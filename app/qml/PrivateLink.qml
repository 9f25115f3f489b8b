import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// This computer's private link. Its secret (the key of every later call) stays
// hidden until the user asks to see it; a new link starts hidden again.
ColumnLayout {
    id: privateLink
    objectName: "privateLink"
    Layout.fillWidth: true
    spacing: 4

    property bool revealed: false

    readonly property string link: Tessam.shareText
    onLinkChanged: revealed = false

    // Keeps where the link leads and hides what opens it: everything after
    // "#", or after the scheme when the link has no "#".
    function masked(text) {
        const secret = text.indexOf("#")
        const scheme = text.indexOf("://")
        const kept = secret >= 0 ? text.slice(0, secret + 1) : scheme >= 0 ? text.slice(0, scheme + 3) : ""
        return kept + "••••••••••••"
    }

    Label {
        text: "Mi enlace privado"
        font.pixelSize: Theme.caption
        font.bold: true
        color: Theme.primary
    }
    PanelSelectableText {
        objectName: "privateLinkText"
        text: privateLink.revealed ? privateLink.link : privateLink.masked(privateLink.link)
        selectByMouse: privateLink.revealed
        font.family: Theme.monospace
        wrapMode: TextEdit.WrapAnywhere
    }
    PanelButton {
        objectName: "revealLinkButton"
        text: privateLink.revealed ? "Ocultar enlace" : "Mostrar enlace"
        flat: true
        font.pixelSize: Theme.caption
        onClicked: privateLink.revealed = !privateLink.revealed
    }
}
