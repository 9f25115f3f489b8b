import QtQuick

// One of our own icons, by its symbol name ("chevron.up"), in one colour.
Item {
    id: symbol
    property string name: ""
    property color tint: "white"
    implicitWidth: 14
    implicitHeight: 14

    Image {
        objectName: "symbolImage"
        anchors.fill: parent
        // Drawn at the size it shows (Qt adds the screen's pixel ratio), so it stays sharp.
        sourceSize: Qt.size(Math.max(1, Math.ceil(symbol.width)), Math.max(1, Math.ceil(symbol.height)))
        fillMode: Image.PreserveAspectFit
        source: symbol.name === "" ? "" : "image://symbol/" + symbol.name + "/" + String(symbol.tint).substring(1)
    }
}
