/*
 * Gives views a session object whose state the test dictates and whose operations are only written
 * down. State goes in through set() or the properties' own writes, and a single changed() signal
 * tells bound views to read again. Operations called by the views leave their name in `calls`,
 * their value in `inputs` or a tick in a counter, and do not advance the session. A test therefore
 * checks what was recorded, then sets the state that should follow.
 */
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <ostream>
#include <vector>

#include "fake_files.h"
#include "session_role.h"
#include "wire/remote_input.h"

namespace tessam {

// GoogleTest finds this by argument-dependent lookup when an assertion prints a RemoteInput, so it
// has to stay in that type's namespace. The stream goes back to decimal after the flags; otherwise
// later integers would come out in hexadecimal too.
inline void PrintTo(const RemoteInput& input, std::ostream* out) {
    *out << "{" << rawValue(input.action) << " code " << input.code << " flags 0x" << std::hex << input.flags << std::dec
         << " x " << input.x << " y " << input.y << " delta " << input.delta << " epoch " << input.epoch << "}";
}

// Stands in for the session controller in view tests: the properties the
// window reads, typed as the controller publishes them, and a count of the
// operations it calls.
class FakeTessam : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString deviceID MEMBER deviceID NOTIFY changed)
    Q_PROPERTY(bool active MEMBER active NOTIFY changed)
    Q_PROPERTY(bool available MEMBER available NOTIFY changed)
    Q_PROPERTY(QString availabilityStatus MEMBER availabilityStatus NOTIFY changed)
    Q_PROPERTY(QString connectionNotice READ connectionNotice WRITE setConnectionNotice NOTIFY changed)
    Q_PROPERTY(bool settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(QString status MEMBER status NOTIFY changed)
    Q_PROPERTY(bool controlOnHost MEMBER controlOnHost NOTIFY changed)
    Q_PROPERTY(QString controlEpoch MEMBER controlEpoch NOTIFY changed)
    // Side panel.
    Q_PROPERTY(bool busy MEMBER busy NOTIFY changed)
    Q_PROPERTY(bool connected MEMBER connected NOTIFY changed)
    Q_PROPERTY(int role MEMBER role NOTIFY changed)
    Q_PROPERTY(QString target MEMBER target NOTIFY changed)
    Q_PROPERTY(QString shareText MEMBER shareText NOTIFY changed)
    Q_PROPERTY(bool identityReady MEMBER identityReady NOTIFY changed)
    Q_PROPERTY(bool persistentIdentity MEMBER persistentIdentity NOTIFY changed)
    Q_PROPERTY(bool networkVerified MEMBER networkVerified NOTIFY changed)
    Q_PROPERTY(bool unlockingKeychain MEMBER unlockingKeychain NOTIFY changed)
    Q_PROPERTY(bool requestPending MEMBER requestPending NOTIFY changed)
    Q_PROPERTY(QString peer MEMBER peer NOTIFY changed)
    Q_PROPERTY(bool accepting MEMBER accepting NOTIFY changed)
    Q_PROPERTY(bool peerRequestedScreen MEMBER peerRequestedScreen NOTIFY changed)
    Q_PROPERTY(bool screenSwitching MEMBER screenSwitching NOTIFY changed)
    Q_PROPERTY(bool controlRequested MEMBER controlRequested NOTIFY changed)
    Q_PROPERTY(bool internetMode MEMBER internetMode NOTIFY changed)
    Q_PROPERTY(QVariantList displays MEMBER displays NOTIFY changed)
    Q_PROPERTY(quint32 selected MEMBER selected NOTIFY changed)
    Q_PROPERTY(QString lastSessionEvent MEMBER lastSessionEvent NOTIFY changed)
    Q_PROPERTY(QString keyboardNotice MEMBER keyboardNotice NOTIFY changed)
    Q_PROPERTY(QString voiceStatus MEMBER voiceStatus NOTIFY changed)
    Q_PROPERTY(double programVolume MEMBER programVolume NOTIFY changed)
    Q_PROPERTY(double voiceVolume MEMBER voiceVolume NOTIFY changed)
    Q_PROPERTY(double jitter MEMBER jitter NOTIFY changed)
    Q_PROPERTY(double offset MEMBER offset NOTIFY changed)
    Q_PROPERTY(QString stats MEMBER stats NOTIFY changed)

    // ---- Session bar, remote area and quality picker ----
    Q_PROPERTY(bool networkAvailable MEMBER networkAvailable NOTIFY changed)
    Q_PROPERTY(QString localLabel MEMBER localLabel NOTIFY changed)
    Q_PROPERTY(QString sessionLabel MEMBER sessionLabel NOTIFY changed)
    Q_PROPERTY(bool sessionPending MEMBER sessionPending NOTIFY changed)
    Q_PROPERTY(bool recordingActive MEMBER recordingActive NOTIFY changed)
    Q_PROPERTY(bool peerCanSwitchScreen MEMBER peerCanSwitchScreen NOTIFY changed)
    Q_PROPERTY(bool askedForScreen MEMBER askedForScreen NOTIFY changed)
    Q_PROPERTY(bool micOn MEMBER micOn NOTIFY changed)
    Q_PROPERTY(bool micBusy MEMBER micBusy NOTIFY changed)
    Q_PROPERTY(QString captureQuality MEMBER captureQuality NOTIFY changed)
    Q_PROPERTY(bool qualityBusy MEMBER qualityBusy NOTIFY changed)
    Q_PROPERTY(bool peerCanSetQuality MEMBER peerCanSetQuality NOTIFY changed)
    Q_PROPERTY(bool peerCanTurbo MEMBER peerCanTurbo NOTIFY changed)
    Q_PROPERTY(bool peerCanVideoOptions MEMBER peerCanVideoOptions NOTIFY changed)
    Q_PROPERTY(double turboContrast MEMBER turboContrast NOTIFY changed)
    Q_PROPERTY(QVariantList qualityPresets MEMBER qualityPresets CONSTANT)
    Q_PROPERTY(QImage image MEMBER image NOTIFY changed)
    Q_PROPERTY(QVariant remoteCursor MEMBER remoteCursor NOTIFY changed)
    // ---- end of session bar, remote area and quality picker ----

public:
    // The initial values describe an idle application that can be called: available, not connected
    // and with no session. A test needs to set only what differs from that.
    QString deviceID = QStringLiteral("123 456 789 012");
    bool active = false;
    bool available = true;
    QString availabilityStatus = QStringLiteral("Disponible para recibir llamadas");
    QString status = QStringLiteral("Introduce el ID o enlace privado de la otra persona y pulsa Llamar.");
    bool controlOnHost = false;
    // Empty while this guest holds no control, as the controller has it.
    QString controlEpoch;

    // ---- Session bar, remote area and quality picker ----
    static constexpr int host = SessionRole::Host;
    // Taken from SessionRole rather than written as numbers, so that `role`, a plain int for the
    // views, compares equal to the same constants the application uses.
    static constexpr int guest = SessionRole::Guest;
    int role = host;
    bool connected = false;
    bool networkAvailable = true;
    bool identityReady = true;
    QString localLabel = QStringLiteral("App lista");
    QString sessionLabel = QStringLiteral("Sin sesión");
    bool sessionPending = false;
    bool recordingActive = false;
    bool peerCanSwitchScreen = false;
    bool screenSwitching = false;
    bool askedForScreen = false;
    bool micOn = false;
    bool micBusy = false;
    // Equals the label of the third entry in `qualityPresets`, so that preset is the current one
    // at the start. Keep the two spellings identical if either changes.
    QString captureQuality = QStringLiteral("Precisión");
    bool qualityBusy = false;
    bool peerCanSetQuality = false;
    bool peerCanTurbo = false;
    bool peerCanVideoOptions = false;
    double turboContrast = 1.0;
    // Each entry is a map with the keys `label` and `detail`. The property is CONSTANT and has no
    // change signal, so a binding that has read the list is not told of later edits; a test that
    // needs other presets has to assign them before the view loads.
    QVariantList qualityPresets = {
        QVariantMap{{QStringLiteral("label"), QStringLiteral("Fluida")},
                    {QStringLiteral("detail"), QStringLiteral("Movimiento ágil · hasta 25 fps · 1280 px")}},
        QVariantMap{{QStringLiteral("label"), QStringLiteral("Equilibrada")},
                    {QStringLiteral("detail"), QStringLiteral("Movimiento y detalle · hasta 25 fps · 1600 px")}},
        QVariantMap{{QStringLiteral("label"), QStringLiteral("Precisión")},
                    {QStringLiteral("detail"), QStringLiteral("Textos y detalles · hasta 25 fps · 1920 px")}},
        QVariantMap{{QStringLiteral("label"), QStringLiteral("Turbo")},
                    {QStringLiteral("detail"),
                     QStringLiteral("Texto definido · blanco y negro · contraste ajustable · mínimo consumo. No usar "
                                    "para valorar color.")}},
    };
    // A null image until a test sets one, which stands for no picture received yet.
    QImage image;
    // An invalid QVariant at first, which QML sees as undefined.
    QVariant remoteCursor;
    QString keyboardNotice = QStringLiteral("Haz clic en la imagen para usar el teclado remoto.");
    // The operations called, in order, with their argument: "disconnect:Sesión detenida.", "grantControl", …
    QStringList calls;
    // Kept as whole values, apart from `calls`, so that tests can compare every field. The order
    // between an input and a named operation is therefore not recorded.
    std::vector<RemoteInput> inputs;

    Q_INVOKABLE void offerMyScreen() { calls.append(QStringLiteral("offerMyScreen")); }
    Q_INVOKABLE void requestOtherScreen() { calls.append(QStringLiteral("requestOtherScreen")); }
    Q_INVOKABLE void toggleMicrophone() { calls.append(QStringLiteral("toggleMicrophone")); }
    // Recording the call leaves `controlOnHost` and `controlEpoch` as they are; a test that wants
    // the granted state sets them itself. The same goes for revoking and requesting.
    Q_INVOKABLE void grantControl() { calls.append(QStringLiteral("grantControl")); }
    Q_INVOKABLE void revokeControl() { calls.append(QStringLiteral("revokeControl")); }
    Q_INVOKABLE void requestControl() { calls.append(QStringLiteral("requestControl")); }
    Q_INVOKABLE void switchRemoteApplication() { calls.append(QStringLiteral("switchRemoteApplication")); }
    // Hides QObject::disconnect for calls made through this class, so C++ code that wants to undo
    // a signal connection has to write QObject::disconnect in full.
    Q_INVOKABLE void disconnect(const QString& reason) { calls.append(QStringLiteral("disconnect:") + reason); }
    // Leaves `captureQuality` unchanged, so a view goes on showing the former choice until the
    // test sets the new one.
    Q_INVOKABLE void selectQuality(const QString& label) { calls.append(QStringLiteral("selectQuality:") + label); }
    // The parameter type carries its namespace because moc records type names as they are written,
    // and Qt looks them up by that text.
    Q_INVOKABLE void sendInput(const tessam::RemoteInput& input) { inputs.push_back(input); }
    // ---- end of session bar, remote area and quality picker ----

    // Empty while no notice is pending, as the controller has it.
    QString connectionNotice() const { return notice_; }
    // Every write counts, including one that repeats the value, and every write signals. Tests can
    // thus tell a view that cleared the notice once from one that wrote it again.
    void setConnectionNotice(const QString& value) {
        notice_ = value;
        ++noticeWrites;
        emit changed();
    }
    bool settings() const { return settings_; }
    // Appends one digit per write, repeated values included: opening and then closing leaves "10".
    // The initial true is not in the log, since it never passes through here.
    void setSettings(bool value) {
        settings_ = value;
        settingsLog.append(value ? QLatin1Char('1') : QLatin1Char('0'));
        emit changed();
    }

    // Goes through the property system, so a property with its own setter runs it: set("settings",
    // false) also adds "0" to `settingsLog`, and setting `connectionNotice` raises `noticeWrites`.
    // A test that counts the view's writes has to allow for its own. The name must match a
    // declared property, or no field changes.
    void set(const char* name, const QVariant& value) {
        setProperty(name, value);
        emit changed();
    }

    // Counted and not added to `calls`, so tests that compare that whole list are not affected by
    // it; the same holds for releaseInput().
    Q_INVOKABLE void copyDeviceID() { ++copies; }
    Q_INVOKABLE void releaseInput() { ++releases; }

    int copies = 0;
    int releases = 0;
    int noticeWrites = 0;
    QString settingsLog;

    // Side panel: the controller's values as it starts, and its operations,
    // written down in `calls` in order with the values they found.
    bool busy = false;
    // A view can write this as well as read it, since a MEMBER property with no CONSTANT mark is
    // writable; a test reads the field to see what the view stored.
    QString target;
    QString shareText;
    bool persistentIdentity = false;
    bool networkVerified = false;
    bool unlockingKeychain = false;
    bool requestPending = false;
    QString peer;
    bool accepting = false;
    bool peerRequestedScreen = false;
    bool controlRequested = false;
    bool internetMode = false;
    QVariantList displays;
    // Starts at 0 while `displays` is empty, so no entry corresponds to it until a test fills in
    // both.
    quint32 selected = 0;
    QString lastSessionEvent;
    QString voiceStatus = QStringLiteral("Voz por canal compartido");
    double programVolume = 1.0;
    double voiceVolume = 1.0;
    // With these starting values scheduleTiming() writes "scheduleTiming:80,0".
    double jitter = 80;
    double offset = 0;
    QString stats = QStringLiteral("Sin medios recibidos");

    // Only the name is noted: `busy`, `requestPending` and `connected` keep their values, so the
    // view shows no progress unless the test sets them.
    Q_INVOKABLE void call() { calls << QStringLiteral("call"); }
    Q_INVOKABLE void accept() { calls << QStringLiteral("accept"); }
    Q_INVOKABLE void startAvailability() { calls << QStringLiteral("startAvailability"); }
    Q_INVOKABLE void copyInvitation() { calls << QStringLiteral("copyInvitation"); }
    Q_INVOKABLE void declineScreenRequest() { calls << QStringLiteral("declineScreenRequest"); }
    Q_INVOKABLE void importInternetSettings() { calls << QStringLiteral("importInternetSettings"); }
    Q_INVOKABLE void configureInternet() { calls << QStringLiteral("configureInternet"); }
    Q_INVOKABLE void listDisplays() { calls << QStringLiteral("listDisplays"); }
    Q_INVOKABLE void forgetPairings() { calls << QStringLiteral("forgetPairings"); }
    Q_INVOKABLE void updatePlayback() {
        // Takes the volumes from the fields at the moment of the call, so a view has to store the
        // new value before it calls. With the defaults the entry is "updatePlayback:1,1"; after
        // programVolume becomes 0.5 it is "updatePlayback:0.5,1".
        calls << QStringLiteral("updatePlayback:%1,%2").arg(programVolume).arg(voiceVolume);
    }
    Q_INVOKABLE void scheduleTiming() { calls << QStringLiteral("scheduleTiming:%1,%2").arg(jitter).arg(offset); }
    Q_INVOKABLE void applyTiming() { calls << QStringLiteral("applyTiming"); }

    // Permissions panel and setup guide.
    Q_INVOKABLE void useTemporaryIdentity() { ++temporaryIdentityCalls; }
    // Has a counter of its own, like useTemporaryIdentity(), and leaves `unlockingKeychain` and
    // `persistentIdentity` alone.
    Q_INVOKABLE void authorizeKeychain() { ++keychainCalls; }
    int temporaryIdentityCalls = 0;
    int keychainCalls = 0;

    // ---- Host controls ----
    Q_PROPERTY(QString captureStats MEMBER captureStats NOTIFY changed)

public:
    QString captureStats = QStringLiteral("Esperando primer fotograma capturado…");
    // ---- end of host controls ----

    // ---- Files: the transfer model and the views' operations ----
    Q_PROPERTY(QObject* files READ filesObject CONSTANT)

public:
    // Held by value, so it lives exactly as long as this object and the pointer given to views
    // must not be deleted or outlive it.
    FakeFiles fileModel;
    // The pointer stays the same, which is why `files` can be CONSTANT. Changes inside the model
    // reach views through its own changed() signal, so tests use fileModel.set() and not the set()
    // of this class.
    QObject* filesObject() { return &fileModel; }
    // The file operations share `calls` with the session's, which keeps their order relative to
    // each other. None of them touches `fileModel`.
    Q_INVOKABLE void chooseFileToSend() { calls << QStringLiteral("chooseFileToSend"); }
    Q_INVOKABLE void acceptFileToDownloads() { calls << QStringLiteral("acceptFileToDownloads"); }
    Q_INVOKABLE void chooseFileDestination() { calls << QStringLiteral("chooseFileDestination"); }
    Q_INVOKABLE void rejectFile() { calls << QStringLiteral("rejectFile"); }
    Q_INVOKABLE void bringCopiedFiles(bool choose) {
        // Only a true argument leaves a suffix; false gives the bare name, unlike the recording
        // operations below, which spell out both cases.
        calls << (choose ? QStringLiteral("bringCopiedFiles:choose") : QStringLiteral("bringCopiedFiles"));
    }
    Q_INVOKABLE void discardCopiedFiles() { calls << QStringLiteral("discardCopiedFiles"); }
    Q_INVOKABLE void requestFile() { calls << QStringLiteral("requestFile"); }
    Q_INVOKABLE void declineFileRequest() { calls << QStringLiteral("declineFileRequest"); }
    Q_INVOKABLE void cancelFileTransfer() { calls << QStringLiteral("cancelFileTransfer"); }
    Q_INVOKABLE void dismissFileResult() { calls << QStringLiteral("dismissFileResult"); }
    Q_INVOKABLE void showSavedFile() { calls << QStringLiteral("showSavedFile"); }
    // ---- end of files ----

    // ---- Recording controls ----
    Q_PROPERTY(bool peerCanRecord MEMBER peerCanRecord NOTIFY changed)
    Q_PROPERTY(QString recordingRequestID MEMBER recordingRequestID NOTIFY changed)
    Q_PROPERTY(QString recordingPendingID MEMBER recordingPendingID NOTIFY changed)
    Q_PROPERTY(QString recordingLocalID MEMBER recordingLocalID NOTIFY changed)
    Q_PROPERTY(QString recordingRemoteID MEMBER recordingRemoteID NOTIFY changed)
    Q_PROPERTY(bool recordingFinishing MEMBER recordingFinishing NOTIFY changed)
    Q_PROPERTY(QString recordingMessage MEMBER recordingMessage NOTIFY changed)
    Q_PROPERTY(QString recordingURL MEMBER recordingURL NOTIFY changed)
public:
    bool peerCanRecord = false;
    // These four IDs start empty and no operation here fills them in, so each stage of a recording
    // has to be set by the test.
    QString recordingRequestID;
    QString recordingPendingID;
    QString recordingLocalID;
    QString recordingRemoteID;
    bool recordingFinishing = false;
    QString recordingMessage;
    QString recordingURL;
    Q_INVOKABLE bool requestRecording() {
        calls << QStringLiteral("requestRecording");
        // Always the refusing answer, so a view that checks the result takes its false branch even
        // though the request was recorded.
        return false;
    }
    Q_INVOKABLE void answerRecording(bool accept) {
        // The argument becomes part of the entry, so one comparison checks both that the view
        // answered and which answer it gave.
        calls << (accept ? QStringLiteral("answerRecording:true") : QStringLiteral("answerRecording:false"));
    }
    Q_INVOKABLE void stopRecording(bool notify) {
        calls << (notify ? QStringLiteral("stopRecording:true") : QStringLiteral("stopRecording:false"));
    }
    // ---- end of recording controls ----

signals:
    // Shared by every property that has a NOTIFY, so one emission makes bindings to any of them
    // evaluate again, not only those on the value that changed.
    void changed();

private:
    QString notice_;
    // The settings start open, so the first write a test sees in `settingsLog` is usually a "0"
    // from closing them.
    bool settings_ = true;
};

}  // namespace tessam
