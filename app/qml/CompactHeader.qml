import QtQuick

// The thin header that replaces the two top bars in full screen: its contents
// arrive with the session controls.
Item {
    objectName: "compactHeader"
}
