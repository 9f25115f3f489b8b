import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The control warning, the typing hint or the status sentence, and the full-screen button.
Rectangle {
    id: bar
    objectName: "footerBar"
    color: Theme.barMaterial
    implicitHeight: row.implicitHeight + 10

    signal fullScreenAction

    readonly property string line: Tessam.controlOnHost
        ? "CONTROL REMOTO ACTIVO · Revócalo en la barra superior"
        : !!Tessam.controlEpoch  // empty while no control is held
          ? "Ratón y teclado remotos · Haz clic en la imagen para escribir"
          : Tessam.status

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 5
        anchors.bottomMargin: 5

        Label {
            objectName: "footerText"
            Layout.fillWidth: true
            text: bar.line
            textFormat: Text.PlainText
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Button {
            objectName: "fullScreenButton"
            text: "Pantalla completa"
            flat: true
            font.pixelSize: Theme.caption
            onClicked: bar.fullScreenAction()
        }
    }
}
