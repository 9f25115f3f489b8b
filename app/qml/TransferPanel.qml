import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// The file transfers of the session: the result, the other person's request,
// an offer waiting here, the other person's copied files, the progress, the
// status and the saved file, and the buttons to send or ask for a file. Every
// row follows the transfer model; the buttons call the controller.
ColumnLayout {
    id: panel

    // The file-transfer model it shows.
    property QtObject files: Tessam.files
    // Drawn on the dark card over the remote picture.
    property bool dark: false
    // In the host controls: the notice's state, so that the guest's injected
    // clicks accept nothing.
    property QtObject notice: null

    readonly property color textColor: dark ? "white" : Theme.primary
    readonly property color secondaryColor: dark ? Qt.rgba(1, 1, 1, 0.7) : Theme.secondary
    readonly property color accent: "#007aff"
    readonly property int proposalCount: files.clipboardNames.length

    // A whole percentage, as the user's locale writes numbers.
    function percent(fraction) {
        return Math.round(fraction * 100).toLocaleString(Qt.locale(), "f", 0) + " %"
    }

    spacing: 12

    // A borderless button that shows only its symbol, with a tooltip.
    component IconButton: Button {
        id: iconButton
        property string symbol
        property string help
        flat: true
        padding: 3
        implicitWidth: 22
        implicitHeight: 22
        Accessible.name: help
        contentItem: Symbol {
            name: iconButton.symbol
            tint: panel.textColor
        }
        background: Rectangle {
            radius: 4
            color: iconButton.down ? Qt.rgba(0.5, 0.5, 0.5, 0.4)
                                   : iconButton.hovered ? Qt.rgba(0.5, 0.5, 0.5, 0.2) : "transparent"
        }
        HelpText {
            enabled: iconButton.help !== ""
            text: iconButton.help
        }
    }
    // A prominent button: the row's main action.
    component MainButton: HostConsentButton {
        notice: panel.notice
        highlighted: true
        font.pixelSize: Theme.callout
        topPadding: 4
        bottomPadding: 4
        leftPadding: 10
        rightPadding: 10
    }
    component Line: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: Theme.callout
        color: panel.textColor
    }

    // 1. The header.
    RowLayout {
        Layout.fillWidth: true
        spacing: 9
        Symbol {
            objectName: "transferHeaderSymbol"
            name: panel.files.completed ? "checkmark.circle.fill" : "arrow.up.arrow.down.circle.fill"
            tint: panel.files.completed ? Theme.green : panel.accent
            implicitWidth: 18
            implicitHeight: 18
        }
        Label {
            objectName: "transferHeaderTitle"
            text: panel.files.busy ? "Transferencia en curso" : "Archivos"
            textFormat: Text.PlainText
            font.pixelSize: Theme.headline
            font.bold: true
            color: panel.textColor
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }
        IconButton {
            objectName: "transferHeaderButton"
            visible: panel.files.busy || panel.files.completed
            symbol: "xmark"
            help: panel.files.busy ? "Cancelar transferencia" : "Cerrar resultado"
            onClicked: panel.files.busy ? Tessam.cancelFileTransfer() : Tessam.dismissFileResult()
        }
    }

    // 2. The result.
    RowLayout {
        objectName: "transferResult"
        visible: panel.files.completed
        spacing: 4
        Symbol {
            name: "checkmark"
            tint: Theme.green
            implicitWidth: 10
            implicitHeight: 10
        }
        Label {
            text: "Transferencia completada"
            font.pixelSize: Theme.caption
            color: Theme.green
        }
    }

    // 3. The other person asks for a file.
    ColumnLayout {
        objectName: "transferRequest"
        visible: panel.files.requested
        Layout.fillWidth: true
        spacing: 8
        Line {
            text: "La otra persona te pide un archivo."
        }
        RowLayout {
            spacing: 8
            MainButton {
                objectName: "transferChooseButton"
                text: "Elegir archivo…"
                onConsented: Tessam.chooseFileToSend()
            }
            PlainButton {
                objectName: "transferNotNowButton"
                text: "Ahora no"
                palette.windowText: panel.textColor
                onClicked: Tessam.declineFileRequest()
            }
        }
    }

    // 4. An offer waits for this user's decision.
    ColumnLayout {
        objectName: "transferOffer"
        visible: panel.files.hasIncoming
        Layout.fillWidth: true
        spacing: 4
        Line {
            objectName: "transferOfferName"
            text: panel.files.incomingName
            font.bold: true
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Label {
            objectName: "transferOfferSize"
            text: panel.files.incomingSizeText
            textFormat: Text.PlainText
            font.pixelSize: Theme.caption
            color: panel.secondaryColor
        }
        RowLayout {
            spacing: 8
            MainButton {
                objectName: "transferSaveButton"
                text: "Guardar en Descargas"
                onConsented: Tessam.acceptFileToDownloads()
            }
            IconButton {
                id: offerMenuButton
                objectName: "transferOfferMenuButton"
                symbol: "ellipsis"
                onClicked: offerMenu.visible ? offerMenu.close() : offerMenu.open()
                Menu {
                    id: offerMenu
                    objectName: "transferOfferMenu"
                    y: offerMenuButton.height
                    MenuItem {
                        objectName: "transferChooseLocationItem"
                        text: "Elegir ubicación…"
                        onTriggered: Tessam.chooseFileDestination()
                    }
                    MenuItem {
                        objectName: "transferRejectItem"
                        text: "Rechazar"
                        palette.windowText: Theme.red
                        onTriggered: Tessam.rejectFile()
                    }
                }
            }
        }
    }

    // 5. The other person's copied files.
    ColumnLayout {
        objectName: "transferProposal"
        visible: panel.proposalCount > 0
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 3
                Line {
                    objectName: "transferProposalTitle"
                    text: panel.proposalCount === 1 ? panel.files.clipboardNames[0]
                                                    : panel.proposalCount + " archivos seleccionados"
                    font.bold: true
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Label {
                    text: "Listo para traer a este equipo"
                    font.pixelSize: Theme.caption
                    color: panel.secondaryColor
                }
            }
            Item {
                Layout.minimumWidth: 4
            }
            IconButton {
                objectName: "transferDiscardButton"
                Layout.alignment: Qt.AlignTop
                symbol: "xmark"
                help: "Descartar propuesta sin cambiar el portapapeles remoto"
                onClicked: Tessam.discardCopiedFiles()
            }
        }
        RowLayout {
            objectName: "transferProposalActions"
            enabled: !panel.files.busy
            spacing: 8
            MainButton {
                objectName: "transferBringButton"
                text: "Traer a Descargas"
                onConsented: Tessam.bringCopiedFiles(false)
            }
            IconButton {
                id: proposalMenuButton
                objectName: "transferProposalMenuButton"
                symbol: "ellipsis"
                onClicked: proposalMenu.visible ? proposalMenu.close() : proposalMenu.open()
                Menu {
                    id: proposalMenu
                    objectName: "transferProposalMenu"
                    y: proposalMenuButton.height
                    MenuItem {
                        objectName: "transferChooseDestinationItem"
                        text: "Elegir destino…"
                        onTriggered: Tessam.bringCopiedFiles(true)
                    }
                }
            }
        }
    }

    // 6. The progress of the transfer or pull under way; an offer that only
    // waits for this user has none yet, and the last transfer's is over.
    ColumnLayout {
        objectName: "transferProgressRows"
        visible: (panel.files.busy && !panel.files.hasIncoming) || panel.files.pullExpected
        Layout.fillWidth: true
        spacing: 4
        Line {
            objectName: "transferTitle"
            text: panel.files.title
            font.bold: true
            maximumLineCount: 1
            elide: Text.ElideMiddle
            wrapMode: Text.NoWrap
        }
        RowLayout {
            Layout.fillWidth: true
            ProgressBar {
                objectName: "transferProgress"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: panel.files.fraction
            }
            Label {
                objectName: "transferPercent"
                Layout.preferredWidth: 40
                horizontalAlignment: Text.AlignRight
                text: panel.percent(panel.files.fraction)
                font.pixelSize: Theme.caption
                font.family: Theme.monospace
                color: panel.textColor
            }
        }
        Label {
            objectName: "transferDetail"
            visible: panel.files.detail !== ""
            text: panel.files.detail
            textFormat: Text.PlainText
            font.pixelSize: Theme.caption2
            color: panel.secondaryColor
        }
    }

    // 7. The status line.
    Label {
        objectName: "transferMessage"
        visible: panel.files.message !== ""
        Layout.fillWidth: true
        text: panel.files.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.pixelSize: Theme.caption
        color: panel.secondaryColor
    }

    // 8. The last received file.
    PlainButton {
        objectName: "transferRevealButton"
        visible: panel.files.savedPath !== ""
        text: "Mostrar en la carpeta"
        icon.source: "image://symbol/folder/" + String(panel.textColor).substring(1)
        icon.width: 12
        icon.height: 12
        palette.windowText: panel.textColor
        onClicked: Tessam.showSavedFile()
    }

    // 9. Sending a file, or asking for one.
    RowLayout {
        objectName: "transferSendRow"
        visible: !panel.files.busy && !panel.files.hasIncoming && panel.proposalCount === 0
        enabled: panel.files.ready
        Layout.fillWidth: true
        PlainButton {
            objectName: "transferSendButton"
            text: "Enviar archivo…"
            palette.windowText: panel.textColor
            onClicked: Tessam.chooseFileToSend()
        }
        Item {
            Layout.fillWidth: true
        }
        PlainButton {
            objectName: "transferAskButton"
            text: "Pedir archivo"
            palette.windowText: panel.textColor
            onClicked: Tessam.requestFile()
        }
    }

    // 10. Before both computers are connected.
    Label {
        objectName: "transferUnavailable"
        visible: !panel.files.ready
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "Disponible al conectar los dos equipos."
        font.pixelSize: Theme.caption
        color: panel.secondaryColor
    }
}
