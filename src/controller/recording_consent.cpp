/*
 * Carries a recording through messages that share one UUID: the asking side picks a folder, sends
 * the id and waits, and the other side's user accepts or declines with the same id. An accept
 * creates the recorder and gives it to the tap; a stop from either side takes it away and has its
 * files finished. The state is four identifiers plus finishing_, which must all be clear before a
 * new request starts. Timer and recorder failure callbacks may arrive late, so they carry the id
 * they were made for and are ignored once it is no longer current.
 */
#include "controller/recording_consent.h"

#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include "base/main_queue.h"
#include "base/main_timer.h"
#include "base/text.h"
#include "controller/completion.h"
#include "controller/folder_chooser.h"
#include "qt/qt_text.h"
#include "recording/folder_recorder.h"
#include "recording/recording_tap.h"
#include "shell/sharing_notice.h"

namespace tessam {

// The object must be owned by a shared_ptr: the callbacks hold weak_from_this(), and with an empty
// weak pointer they would do nothing. queue, tap and notice are used without a null check and must
// be set; timer and folders may be null.
RecordingConsent::RecordingConsent(Session& session, Environment environment)
    : session_(session), environment_(std::move(environment)) {}

// Reports a field only when its value really changes, and after the new value is stored, so
// recordingMoved() can read it through the accessors.
void RecordingConsent::set(QString& field, const QString& value, Field which) {
    if (field == value) return;
    field = value;
    session_.recordingMoved(which);
}

void RecordingConsent::setFinishing(bool finishing) {
    if (finishing_ == finishing) return;
    finishing_ = finishing;
    session_.recordingMoved(Field::finishing);
}

// finishing_ counts as busy although the identifiers are already clear by then: it keeps a new
// recording from starting while the last one's files are still being written.
bool RecordingConsent::idle() const {
    return !active() && pendingID_.isEmpty() && requestID_.isEmpty() && !finishing_;
}

bool RecordingConsent::request() {
    // Each press discards the choice left by an earlier one, even if this press is refused below.
    folderChoice_.reset();
    if (!session_.sessionConnected() || !session_.peerRecords() || !idle()) return false;
    // A peer with a recording clock needs its offset measured first, because accepted() passes
    // that offset to the recorder. This press only starts the measurement; the user presses again.
    // A peer without such a clock goes straight on.
    if (session_.peerHasRecordingClock() && !session_.remoteRecordingOffset()) {
        setMessage(QStringLiteral("Ajustando los relojes de los dos equipos. Vuelve a pulsar Grabar en un momento."));
        session_.measureRecordingClock();
        return false;
    }
    // Stored before the chooser opens, since chooseFolder() does nothing without it. The
    // generation identifies the session the button was pressed in.
    folderChoice_ = FolderChoice{session_.currentGeneration()};
    if (const auto& chooser = environment_.folders) {
        // A chooser closed without a folder gives an empty string, which chooseFolder() treats as
        // a cancelled request.
        chooser->chooseFolder({folderPrompt, folderMessage}, [weak = weak_from_this()](std::optional<std::string> folder) {
            if (auto self = weak.lock()) self->chooseFolder(folder.value_or(std::string()));
        });
    }
    return true;
}

void RecordingConsent::chooseFolder(const std::string& directory) {
    // The choice is used up whatever follows, so a second call without a new request() has no
    // effect.
    auto choice = std::exchange(folderChoice_, std::nullopt);
    if (!choice || directory.empty()) return;
    // Packets kept coming while the user chose: the session may have ended
    // or been replaced, or the peer may have asked first. Its request then
    // stays for this user to answer, and ours is not sent.
    if (choice->generation != session_.currentGeneration() || !session_.sessionConnected() ||
        !session_.peerRecords() || !idle()) {
        return;
    }

    const QString id = QString::fromStdString(Uuid::random().string());
    // The path is fixed when the request is sent, so its time stamp is that of the request; the
    // recorder gets it only once the peer accepts.
    folder_ = folderFor(directory, id);
    set(pendingID_, id, Field::pendingID);
    set(url_, QString(), Field::url);
    setMessage(QStringLiteral("Esperando permiso para grabar…"));
    send(PacketKind::recordingRequest, id);

    if (!environment_.timer) return;
    // The timer is not cancelled when an answer comes, so it carries its id. If request A goes out
    // at 0 s and is declined at 5 s, and B goes out at 10 s, A's timer at 30 s finds B pending and
    // does nothing; B expires at 40 s.
    environment_.timer->after(answerTimeout, [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->expire(id);
    });
}

void RecordingConsent::expire(const QString& id) {
    if (pendingID_ != id) return;
    // stop() tells the peer, whose waiting request is then withdrawn, and sets a message of its
    // own. The message about the expiry must therefore come after it.
    stop(true);
    setMessage(QStringLiteral("La solicitud de grabación ha caducado. Puedes intentarlo de nuevo."));
}

void RecordingConsent::answer(bool accept) {
    if (requestID_.isEmpty()) return;
    // A copy is needed: the next line empties requestID_, and the id still has to go into
    // remoteID_ and the reply.
    const QString id = requestID_;
    set(requestID_, QString(), Field::requestID);
    if (accept) {
        set(remoteID_, id, Field::remoteID);
        environment_.notice->setRecording(true);
        setMessage(QStringLiteral("La otra persona está grabando. Puedes detenerlo aquí."));
    } else {
        setMessage(QStringLiteral("Grabación rechazada. La sesión continúa."));
    }
    // The reply repeats the peer's own id, which the peer compares with its pendingID_. No
    // recorder is created on this side.
    send(accept ? PacketKind::recordingAccept : PacketKind::recordingDecline, id);
}

void RecordingConsent::receive(const Packet& packet) {
    if (!session_.sessionConnected() || !session_.peerRecords()) return;
    auto text = packet.payload.text();
    // Anything that is not a UUID in valid UTF-8 is dropped here, so no identifier below is ever
    // compared with an empty id.
    if (!Text::isValidUtf8(text) || !Uuid::parse(text)) return;
    const QString id = qtText(text);  // compared as received, character for character

    switch (packet.kind) {
        case PacketKind::recordingRequest:
            // A busy side declines by itself, returning the payload unchanged so that the peer
            // recognises its id. If both users ask at the same moment, each side has a pendingID_,
            // declines the other's request, and both requests end.
            if (!idle()) {
                session_.sendRecording(PacketKind::recordingDecline, packet.payload.copy());
                return;
            }
            set(requestID_, id, Field::requestID);
            session_.openSettings();
            if (session_.hosting()) environment_.notice->showControls();
            setMessage(QStringLiteral("La otra persona pide grabar pantalla, audio de edición y voces."));
            return;
        case PacketKind::recordingAccept:
            // An accept that comes after the request expired or was stopped no longer matches
            // pendingID_ and starts nothing. folder_ is checked because accepted() dereferences
            // it.
            if (id == pendingID_ && folder_) accepted(id);
            return;
        case PacketKind::recordingDecline:
            if (id != pendingID_) return;
            // The peer already knows the outcome, so no stop message is sent back.
            stop(false);
            setMessage(QStringLiteral("La otra persona no ha autorizado la grabación."));
            return;
        case PacketKind::recordingStop:
            // The id may be in any of the four roles, as either side can stop at any stage. A stop
            // for a recording that has already ended matches none and is ignored.
            if (id == requestID_ || id == pendingID_ || id == localID_ || id == remoteID_) stop(false);
            return;
        default: return;
    }
}

void RecordingConsent::accepted(const QString& id) {
    FolderRecorder::Settings settings;
    settings.folder = *folder_;
    settings.screenIsLocal = session_.hosting();
    settings.remoteClockOffset = session_.remoteRecordingOffset();
    std::weak_ptr<RecordingConsent> weak = weak_from_this();
    // The recorder's callbacks do not touch this object directly: they post to the main queue,
    // since the state belongs to the main thread. The queue is captured by itself, so posting
    // works even if this object has gone.
    settings.onFailure = [weak, queue = environment_.queue, id](const std::string& text) {
        queue->post([weak, id, text] {
            if (auto self = weak.lock()) self->recorderFailed(id, text);
        });
    };
    settings.onCreateFailure = [weak, queue = environment_.queue, id] {
        queue->post([weak, id] {
            if (auto self = weak.lock()) self->creationFailed(id);
        });
    };
    // The folder and the files are made on the recorder's queue; until they
    // are, the packets wait there behind them.
    auto recorder = FolderRecorder::create(std::move(settings));
    // The recorder and localID_ are set before pendingID_ is cleared, so a listener told of either
    // change does not find the state idle in between.
    recorder_ = recorder;
    set(localID_, id, Field::localID);
    set(pendingID_, QString(), Field::pendingID);
    environment_.tap->set(recorder);
    setMessage(QStringLiteral("Grabando · vídeo y tres pistas de audio separadas."));
    environment_.notice->setRecording(true);
}

void RecordingConsent::creationFailed(const QString& id) {
    if (localID_ != id) return;  // already stopped
    // Nothing was recorded: the recorder is dropped, not finished.
    recorder_.reset();
    // With recorder_ already null, stop() skips the finishing step, so finishing_ stays false and
    // another folder can be tried at once. The tap still gets its null there.
    stop(true);
    setMessage(QStringLiteral("No se pudo crear la grabación en esa carpeta. Elige otro destino."));
}

void RecordingConsent::recorderFailed(const QString& id, const std::string& text) {
    if (localID_ != id) return;  // already stopped: nothing to say
    // The recorder exists in this case, so stop() finishes what was written. The failure text
    // replaces the message set by stop() and stands until finished() sets the final one.
    stop(true);
    setMessage(QString::fromStdString(text));
}

void RecordingConsent::stop(bool notify) {
    // The identifiers are copied because they are cleared below, while the last branch still needs
    // to know whether anything was running.
    std::vector<QString> ids;
    for (const auto* id : {&requestID_, &pendingID_, &localID_, &remoteID_}) {
        if (!id->isEmpty()) ids.push_back(*id);
    }
    if (notify) {
        // The set removes duplicates, so the peer gets one stop per distinct id.
        for (const auto& id : std::set<QString>(ids.begin(), ids.end())) send(PacketKind::recordingStop, id);
    }
    set(requestID_, QString(), Field::requestID);
    set(pendingID_, QString(), Field::pendingID);
    set(localID_, QString(), Field::localID);
    set(remoteID_, QString(), Field::remoteID);
    folder_.reset();
    // Done before finish() is called on the recorder below.
    environment_.tap->set(nullptr);
    environment_.notice->setRecording(false);

    if (recorder_) {
        // Moving the recorder out leaves recorder_ null, so another stop() while the files are
        // being finished cannot finish it twice.
        auto recorder = std::move(recorder_);
        setFinishing(true);
        setMessage(QStringLiteral("Finalizando los archivos de grabación…"));
        auto task = std::make_shared<Completion>();
        finishTask_ = task;
        // The task is captured on its own, so work waiting on it is released even if this object
        // is destroyed first. finished() runs before task->finish(), so that work already sees the
        // new url_ and finishing_.
        recorder->finish([weak = weak_from_this(), queue = environment_.queue, task](const std::string& folder,
                                                                                      bool clean) {
            queue->post([weak, task, folder, clean] {
                if (auto self = weak.lock()) self->finished(folder, clean);
                task->finish();
            });
        });
    } else if (!ids.empty()) {
        setMessage(QStringLiteral("Grabación detenida. La sesión continúa."));
    }
}

void RecordingConsent::finished(const std::string& folder, bool clean) {
    setFinishing(false);
    set(url_, QString::fromStdString(folder), Field::url);
    setMessage(clean ? QStringLiteral("Grabación guardada: vídeo y audio separados.")
                     : QStringLiteral("Grabación finalizada con errores. Revisa los archivos recuperados."));
    session_.recorderFreed();
}

void RecordingConsent::afterFinishing(std::function<void()> work) {
    // finishTask_ is kept after its files are done, so this relies on whenDone() also running work
    // for a task that has already completed.
    if (finishTask_) {
        finishTask_->whenDone(std::move(work));
    } else {
        work();
    }
}

void RecordingConsent::send(PacketKind kind, const QString& id) {
    const QByteArray bytes = id.toUtf8();
    session_.sendRecording(kind, Bytes(bytes.begin(), bytes.end()));
}

std::string RecordingConsent::folderFor(const std::string& directory, const QString& id) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // UTC keeps folder names independent of the computer's time zone.
    gmtime_r(&now, &utc);
    char stamp[32];
    // Hyphens stand in for the colons of the time. The stamp takes 20 characters plus the
    // terminator, which fits the 32 bytes.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &utc);
    std::string base = directory;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Trailing slashes are gone by now: "/tmp/rec//" gives "/tmp/rec/Nimbrel-…". The first six
    // characters of the id tell apart folders requested within the same second.
    return base + "/Nimbrel-" + stamp + "-" + id.left(6).toStdString();
}

}  // namespace tessam
