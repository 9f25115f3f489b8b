import QtQuick
import QtQuick.Controls

// A button that gives this user's consent. While the other person holds
// mouse and keyboard, its clicks land on this screen too; a press that came
// from that injected input is no consent, so `consented` is not said, and a
// short line beside the button tells why nothing happened: the host's own
// user may be clicking through a viewer or an on-screen keyboard.
Button {
    id: button

    // The notice's state, which knows where the latest press came from;
    // outside the notice (none) every click is the user's.
    property QtObject notice: null

    signal consented()

    property bool injectedPress: false

    onPressed: injectedPress = notice !== null && notice.lastPressInjected()
    onClicked: {
        const injected = injectedPress || (notice !== null && notice.lastPressInjected())
        injectedPress = false
        if (injected) {
            ignoredNote.open()
        } else {
            ignoredNote.close()
            consented()
        }
    }

    ToolTip {
        id: ignoredNote
        objectName: "ignoredPressNote"
        text: "Clic ignorado: llegó como entrada simulada, no de tu ratón."
        timeout: 6000
    }
}
