import QtQuick

// Holds a bar's menu, made the first time it is opened: most windows never
// open most menus. Once made it is kept, so it reopens as it was left.
Loader {
    active: false

    // Opens the menu, or closes it while it shows.
    function toggle() {
        active = true
        item.visible ? item.close() : item.open()
    }
}
