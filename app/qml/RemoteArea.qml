import QtQuick

// Where the other person's screen is shown: its contents arrive with the remote view.
Item {
    objectName: "remoteArea"
}
