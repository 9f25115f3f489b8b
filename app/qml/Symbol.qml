import QtQuick

// The two symbols the notice uses, drawn as lines: "chevron.up" and "slider.horizontal.3".
Canvas {
    id: symbol
    property string name: ""
    property color tint: "white"
    implicitWidth: 14
    implicitHeight: 14

    onNameChanged: requestPaint()
    onTintChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = symbol.tint
        ctx.fillStyle = symbol.tint
        ctx.lineWidth = 1.6
        ctx.lineCap = "round"
        const w = width, h = height
        if (name === "chevron.up") {
            ctx.beginPath()
            ctx.moveTo(w * 0.2, h * 0.65)
            ctx.lineTo(w * 0.5, h * 0.35)
            ctx.lineTo(w * 0.8, h * 0.65)
            ctx.stroke()
        } else if (name === "slider.horizontal.3") {
            const rows = [0.25, 0.5, 0.75]
            const knobs = [0.65, 0.3, 0.55]
            for (let i = 0; i < 3; ++i) {
                ctx.beginPath()
                ctx.moveTo(w * 0.1, h * rows[i])
                ctx.lineTo(w * 0.9, h * rows[i])
                ctx.stroke()
                ctx.beginPath()
                ctx.arc(w * knobs[i], h * rows[i], 1.8, 0, 2 * Math.PI)
                ctx.fill()
            }
        }
    }
}
