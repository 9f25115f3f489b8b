import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbrel

// What the side panel offers during a connected session: files, the keyboard,
// the picture, the received sound and, on the guest, the playback timing.
ColumnLayout {
    id: section
    spacing: 14

    // The volume as a whole percentage. The small epsilon keeps products such
    // as 0.29 × 100 = 28.999… from losing a point; 0.999 still shows 99.
    function percent(volume) {
        return Math.trunc(volume * 100 + 1e-9)
    }

    // Every volume change reaches the play-out, wherever it came from; the
    // values found when the section is made are already there.
    property bool shown: false
    Component.onCompleted: shown = true
    readonly property real programVolume: Tessam.programVolume
    readonly property real voiceVolume: Tessam.voiceVolume
    onProgramVolumeChanged: if (shown) Tessam.updatePlayback()
    onVoiceVolumeChanged: if (shown) Tessam.updatePlayback()

    PanelDivider {}

    PanelGroup {
        objectName: "filesGroup"
        title: "Archivos"
        content: Component {
            TransferPanel {
                objectName: "transferPanel"
            }
        }
    }

    PanelText {
        objectName: "keyboardNoticeText"
        text: Tessam.keyboardNotice
    }
    PanelButton {
        objectName: "commandShortcutsButton"
        text: "Preparar atajos Super en este equipo"
        // The guide's fourth step grants mouse, keyboard and shortcuts, also after the guide was completed.
        onClicked: {
            Permissions.step = 3
            Permissions.wizard = true
        }
    }

    Label {
        text: "Imagen"
        font.pixelSize: Theme.headline
        font.bold: true
        color: Theme.primary
    }
    QualityControl {
        objectName: "sessionQualityControl"
        Layout.fillWidth: true
    }

    PanelDivider {}

    Label {
        text: "Audio recibido"
        font.pixelSize: Theme.headline
        font.bold: true
        color: Theme.primary
    }
    PanelText {
        objectName: "voiceStatusText"
        text: Tessam.voiceStatus
        secondary: true
    }
    PanelText {
        objectName: "programVolumeText"
        text: "Edición: " + section.percent(Tessam.programVolume) + " %"
    }
    Slider {
        objectName: "programVolumeSlider"
        Layout.fillWidth: true
        from: 0
        to: 1
        value: Tessam.programVolume
        onMoved: Tessam.programVolume = value
    }
    PanelText {
        objectName: "voiceVolumeText"
        text: "Voz: " + section.percent(Tessam.voiceVolume) + " %"
    }
    Slider {
        objectName: "voiceVolumeSlider"
        Layout.fillWidth: true
        from: 0
        to: 1
        value: Tessam.voiceVolume
        onMoved: Tessam.voiceVolume = value
    }
    PanelText {
        text: "Auriculares en ambos equipos. Micrófono desactivado al conectar; cada persona activa el suyo."
    }

    // Only the computer that watches and hears the other's screen plays with a delay.
    Loader {
        objectName: "playbackTiming"
        active: Tessam.role === SessionRole.Guest
        visible: active
        Layout.fillWidth: true
        sourceComponent: PlaybackTiming {}
    }

    PanelText {
        objectName: "statsText"
        text: Tessam.stats
        font.family: Theme.monospace
    }
    PanelText {
        objectName: "usageHelp"
        text: "Ratón: clic, arrastre, botón derecho y rueda vertical. Teclado físico; usa la misma distribución en ambos equipos. Ctrl+Alt+Esc libera el foco local. Archivos: Ctrl + C en el gestor de archivos ofrece traerlos; confirma Descargas o elige destino."
    }
}
