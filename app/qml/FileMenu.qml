import QtQuick
import QtQuick.Controls
import Nimbrel

// The compact "Archivos" menu of the bars: send, ask for a file, bring the
// other person's copied files, cancel. It cannot be opened before the file
// channel is ready.
PlainButton {
    id: fileMenu

    property QtObject files: Tessam.files
    readonly property bool hasProposal: files.clipboardNames.length > 0

    text: "Archivos"
    enabled: files.ready
    onClicked: menu.toggle()

    // A hidden item takes no room in the menu.
    component FileItem: MenuItem {
        height: visible ? implicitHeight : 0
    }

    MenuLoader {
        id: menu
        sourceComponent: Menu {
            parent: fileMenu
            objectName: fileMenu.objectName + "Popup"
            y: fileMenu.height
            FileItem {
                objectName: fileMenu.objectName + "Send"
                text: "Enviar archivo…"
                enabled: !fileMenu.files.busy
                onTriggered: Tessam.chooseFileToSend()
            }
            FileItem {
                objectName: fileMenu.objectName + "Ask"
                text: "Pedir un archivo"
                onTriggered: Tessam.requestFile()
            }
            FileItem {
                objectName: fileMenu.objectName + "Bring"
                visible: fileMenu.hasProposal
                text: "Traer lo copiado a Descargas"
                enabled: !fileMenu.files.busy
                onTriggered: Tessam.bringCopiedFiles(false)
            }
            FileItem {
                objectName: fileMenu.objectName + "ChooseDestination"
                visible: fileMenu.hasProposal
                text: "Elegir destino de lo copiado…"
                enabled: !fileMenu.files.busy
                onTriggered: Tessam.bringCopiedFiles(true)
            }
            FileItem {
                objectName: fileMenu.objectName + "Cancel"
                visible: fileMenu.files.busy
                text: "Cancelar copia"
                onTriggered: Tessam.cancelFileTransfer()
            }
        }
    }
}
