import QtQuick

// The session bar of a normal window: its contents arrive with the session controls.
Item {
    objectName: "sessionBar"
}
