#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "base/uuid.h"
#include "wire/packet.h"

namespace tessam {

class Completion;
class FolderChooser;
class MainQueue;
class MainTimer;
class RecordingTap;
class SessionRecorder;
class SharingNotice;

// The controller's recording: asking the peer for consent, answering its
// requests, starting the recorder when the peer agrees and finishing the
// files when either side stops. It keeps the recording's identifiers, its
// message and the last finished folder. Owned by Tessam; main thread only.
class RecordingConsent : public std::enable_shared_from_this<RecordingConsent> {
public:
    static constexpr double answerTimeout = 30;
    static constexpr const char* folderPrompt = "Guardar grabación aquí";
    static constexpr const char* folderMessage =
        "Se creará una carpeta con vídeo, audio de edición y cada voz por separado. La otra persona debe aceptar.";

    // The values the window shows, for the change reports.
    enum class Field { requestID, pendingID, localID, remoteID, finishing, message, url };

    // What the recording reaches of the session; the controller implements it.
    class Session {
    public:
        virtual Uuid currentGeneration() const = 0;
        virtual bool sessionConnected() const = 0;
        virtual bool hosting() const = 0;
        virtual bool peerRecords() const = 0;
        // The peer's recording clock: whether it has one, and its offset once measured.
        virtual bool peerHasRecordingClock() const = 0;
        virtual std::optional<double> remoteRecordingOffset() const = 0;
        virtual void measureRecordingClock() = 0;
        virtual void openSettings() = 0;
        virtual void sendRecording(PacketKind kind, Bytes payload) = 0;
        // A finished recorder's decoder, encoder and queues are freed.
        virtual void recorderFreed() = 0;
        virtual void recordingMoved(Field field) = 0;

    protected:
        ~Session() = default;
    };

    struct Environment {
        std::shared_ptr<MainQueue> queue;
        // Without it a request never expires.
        std::shared_ptr<MainTimer> timer;
        // Without it the window asks for the folder.
        std::shared_ptr<FolderChooser> folders;
        std::shared_ptr<RecordingTap> tap;
        std::shared_ptr<SharingNotice> notice;
    };

    RecordingConsent(Session& session, Environment environment);

    // The four identifiers; empty when unset.
    const QString& requestID() const { return requestID_; }
    const QString& pendingID() const { return pendingID_; }
    const QString& localID() const { return localID_; }
    const QString& remoteID() const { return remoteID_; }
    bool active() const { return !localID_.isEmpty() || !remoteID_.isEmpty(); }
    bool finishing() const { return finishing_; }
    const QString& message() const { return message_; }
    // The folder of the last finished recording; empty when none.
    const QString& url() const { return url_; }

    // The record button. True when a folder is now asked for: by the
    // folder chooser when there is one, otherwise the window asks and hands
    // it to chooseFolder(). When false the reason is in the message.
    bool request();
    // The folder chosen for the request that request() started. The request
    // goes out only if the session, and the recording state, are still the
    // ones it started from; a request of the peer's that came meanwhile
    // stays waiting for this user's answer.
    void chooseFolder(const std::string& directory);
    // The user's answer to the peer's request.
    void answer(bool accept);
    // The four consent messages from the peer.
    void receive(const Packet& packet);
    // Ends whatever runs: request, consent or recording; with `notify` the
    // peer is told. A running recorder is finished in the background.
    void stop(bool notify);
    // Runs `work` once the last recorder stopped has finished its files; at
    // once when none is finishing.
    void afterFinishing(std::function<void()> work);

private:
    // What the record button started from: the session and an idle recording state.
    struct FolderChoice {
        Uuid generation;
    };

    bool idle() const;
    void set(QString& field, const QString& value, Field which);
    void setMessage(const QString& text) { set(message_, text, Field::message); }
    void setFinishing(bool finishing);
    void accepted(const QString& id);
    void expire(const QString& id);
    void creationFailed(const QString& id);
    void recorderFailed(const QString& id, const std::string& text);
    void finished(const std::string& folder, bool clean);
    void send(PacketKind kind, const QString& id);
    // "Nimbrel-2025-03-14T09-26-53Z-3F2A9C" inside `directory`.
    static std::string folderFor(const std::string& directory, const QString& id);

    Session& session_;
    const Environment environment_;
    std::optional<FolderChoice> folderChoice_;
    QString requestID_;
    QString pendingID_;
    QString localID_;
    QString remoteID_;
    bool finishing_ = false;
    QString message_;
    QString url_;
    std::optional<std::string> folder_;
    std::shared_ptr<SessionRecorder> recorder_;
    std::shared_ptr<Completion> finishTask_;
};

}  // namespace tessam
