pragma Singleton
import QtQuick

// Text styles and colours by role.
QtObject {
    readonly property int caption2: 9
    readonly property int caption: 10
    readonly property int callout: 12
    readonly property int body: 13
    readonly property int headline: 13
    readonly property int title3: 15
    readonly property int title2: 17
    readonly property int largeTitle: 26

    readonly property color primary: "#1d1d1f"
    readonly property color secondary: "#636366"  // 4.5:1 on the bars' #ececec
    readonly property color barMaterial: "#ececec"
    readonly property color separator: "#d2d2d7"
    readonly property color green: "#34c759"
    readonly property color orange: "#ff9500"
    readonly property color red: "#ff3b30"
    readonly property string monospace: "DejaVu Sans Mono"
    // A control that is off: dimmed, its label still readable (4.5:1) on the bars and the dark sheet.
    readonly property real disabledOpacity: 0.65
}
