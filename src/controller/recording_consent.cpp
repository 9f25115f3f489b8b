#include "controller/recording_consent.h"

#include <ctime>
#include <set>

#include "base/text.h"
#include "controller/folder_chooser.h"
#include "controller/tessam.h"
#include "qt/qt_text.h"
#include "recording/folder_recorder.h"

namespace tessam {

bool RecordingConsent::idle() const {
    const Tessam& t = tessam_;
    return !t.recordingActive() && t.recordingPendingID_.isEmpty() && t.recordingRequestID_.isEmpty() &&
           !t.recordingFinishing_;
}

bool RecordingConsent::request() {
    Tessam& t = tessam_;
    folderChoice_.reset();
    if (!t.session_.connected || !t.session_.peerCanRecord || !idle()) return false;
    if (t.session_.peerHasRecordingClock && !t.session_.remoteRecordingOffset) {
        t.setRecordingMessage(
            QStringLiteral("Ajustando los relojes de los dos equipos. Vuelve a pulsar Grabar en un momento."));
        t.measureRecordingClock();
        return false;
    }
    folderChoice_ = FolderChoice{t.generation_};
    if (auto chooser = t.services_.recordingFolders) {
        std::weak_ptr<Tessam> weak = t.weak_from_this();
        chooser->chooseFolder({folderPrompt, folderMessage}, [weak](std::optional<std::string> folder) {
            if (auto self = weak.lock()) self->recordingConsent_->chooseFolder(folder.value_or(std::string()));
        });
    }
    return true;
}

void RecordingConsent::chooseFolder(const std::string& directory) {
    Tessam& t = tessam_;
    auto choice = std::exchange(folderChoice_, std::nullopt);
    if (!choice || directory.empty()) return;
    // Packets kept coming while the user chose: the session may have ended
    // or been replaced, or the peer may have asked first. Its request then
    // stays for this user to answer, and ours is not sent.
    if (choice->generation != t.generation_ || !t.session_.connected || !t.session_.peerCanRecord || !idle()) return;

    const QString id = QString::fromStdString(Uuid::random().string());
    t.recordingFolder_ = folderFor(directory, id);
    t.setRecordingPendingID(id);
    t.setRecordingURL(QString());
    t.setRecordingMessage(QStringLiteral("Esperando permiso para grabar…"));
    send(PacketKind::recordingRequest, id);

    if (!t.services_.mainTimer) return;
    std::weak_ptr<Tessam> weak = t.weak_from_this();
    t.services_.mainTimer->after(answerTimeout, [weak, id] {
        if (auto self = weak.lock()) self->recordingConsent_->expire(id);
    });
}

void RecordingConsent::expire(const QString& id) {
    Tessam& t = tessam_;
    if (t.recordingPendingID_ != id) return;
    stop(true);
    t.setRecordingMessage(QStringLiteral("La solicitud de grabación ha caducado. Puedes intentarlo de nuevo."));
}

void RecordingConsent::answer(bool accept) {
    Tessam& t = tessam_;
    if (t.recordingRequestID_.isEmpty()) return;
    const QString id = t.recordingRequestID_;
    t.setRecordingRequestID(QString());
    if (accept) {
        t.setRecordingRemoteID(id);
        t.sharingNotice_->setRecording(true);
        t.setRecordingMessage(QStringLiteral("La otra persona está grabando. Puedes detenerlo aquí."));
    } else {
        t.setRecordingMessage(QStringLiteral("Grabación rechazada. La sesión continúa."));
    }
    send(accept ? PacketKind::recordingAccept : PacketKind::recordingDecline, id);
}

void RecordingConsent::receive(const Packet& packet) {
    Tessam& t = tessam_;
    if (!t.session_.connected || !t.session_.peerCanRecord) return;
    auto text = packet.payload.text();
    if (!Text::isValidUtf8(text) || !Uuid::parse(text)) return;
    const QString id = qtText(text);  // compared as received, character for character

    switch (packet.kind) {
        case PacketKind::recordingRequest:
            if (!idle()) {
                t.send(PacketKind::recordingDecline, packet.payload.copy());
                return;
            }
            t.setRecordingRequestID(id);
            t.setSettings(true);
            if (t.role_ == Tessam::Role::host) t.sharingNotice_->showControls();
            t.setRecordingMessage(QStringLiteral("La otra persona pide grabar pantalla, audio de edición y voces."));
            return;
        case PacketKind::recordingAccept:
            if (id == t.recordingPendingID_ && t.recordingFolder_) accepted(id);
            return;
        case PacketKind::recordingDecline:
            if (id != t.recordingPendingID_) return;
            stop(false);
            t.setRecordingMessage(QStringLiteral("La otra persona no ha autorizado la grabación."));
            return;
        case PacketKind::recordingStop:
            if (id == t.recordingRequestID_ || id == t.recordingPendingID_ || id == t.recordingLocalID_ ||
                id == t.recordingRemoteID_) {
                stop(false);
            }
            return;
        default: return;
    }
}

void RecordingConsent::accepted(const QString& id) {
    Tessam& t = tessam_;
    FolderRecorder::Settings settings;
    settings.folder = *t.recordingFolder_;
    settings.screenIsLocal = t.role_ == Tessam::Role::host;
    settings.remoteClockOffset = t.session_.remoteRecordingOffset;
    std::weak_ptr<Tessam> weak = t.weak_from_this();
    settings.onFailure = [weak, queue = t.services_.mainQueue, id](const std::string& text) {
        queue->post([weak, id, text] {
            if (auto self = weak.lock()) self->recordingConsent_->recorderFailed(id, text);
        });
    };
    settings.onCreateFailure = [weak, queue = t.services_.mainQueue, id] {
        queue->post([weak, id] {
            if (auto self = weak.lock()) self->recordingConsent_->creationFailed(id);
        });
    };
    // The folder and the files are made on the recorder's queue; until they
    // are, the packets wait there behind them.
    auto recorder = FolderRecorder::create(std::move(settings));
    t.recorder_ = recorder;
    t.setRecordingLocalID(id);
    t.setRecordingPendingID(QString());
    t.recordingTap_->set(recorder);
    t.setRecordingMessage(QStringLiteral("Grabando · vídeo y tres pistas de audio separadas."));
    t.sharingNotice_->setRecording(true);
}

void RecordingConsent::creationFailed(const QString& id) {
    Tessam& t = tessam_;
    if (t.recordingLocalID_ != id) return;  // already stopped
    // Nothing was recorded: the recorder is dropped, not finished.
    t.recorder_.reset();
    stop(true);
    t.setRecordingMessage(QStringLiteral("No se pudo crear la grabación en esa carpeta. Elige otro destino."));
}

void RecordingConsent::recorderFailed(const QString& id, const std::string& text) {
    Tessam& t = tessam_;
    if (t.recordingLocalID_ != id) return;  // already stopped: nothing to say
    stop(true);
    t.setRecordingMessage(QString::fromStdString(text));
}

void RecordingConsent::stop(bool notify) {
    Tessam& t = tessam_;
    std::vector<QString> ids;
    for (const auto* id :
         {&t.recordingRequestID_, &t.recordingPendingID_, &t.recordingLocalID_, &t.recordingRemoteID_}) {
        if (!id->isEmpty()) ids.push_back(*id);
    }
    if (notify) {
        for (const auto& id : std::set<QString>(ids.begin(), ids.end())) send(PacketKind::recordingStop, id);
    }
    t.setRecordingRequestID(QString());
    t.setRecordingPendingID(QString());
    t.setRecordingLocalID(QString());
    t.setRecordingRemoteID(QString());
    t.recordingFolder_.reset();
    t.recordingTap_->set(nullptr);
    t.sharingNotice_->setRecording(false);

    if (t.recorder_) {
        auto recorder = std::move(t.recorder_);
        t.setRecordingFinishing(true);
        t.setRecordingMessage(QStringLiteral("Finalizando los archivos de grabación…"));
        auto task = std::make_shared<Completion>();
        t.recordingFinishTask_ = task;
        std::weak_ptr<Tessam> weak = t.weak_from_this();
        recorder->finish([weak, queue = t.services_.mainQueue, task](const std::string& folder, bool clean) {
            queue->post([weak, task, folder, clean] {
                if (auto self = weak.lock()) {
                    self->setRecordingFinishing(false);
                    self->setRecordingURL(QString::fromStdString(folder));
                    self->setRecordingMessage(
                        clean ? QStringLiteral("Grabación guardada: vídeo y audio separados.")
                              : QStringLiteral("Grabación finalizada con errores. Revisa los archivos recuperados."));
                    // The recorder's decoder, encoder and queues are freed by now.
                    self->scheduleMemoryRelease();
                }
                task->finish();
            });
        });
    } else if (!ids.empty()) {
        t.setRecordingMessage(QStringLiteral("Grabación detenida. La sesión continúa."));
    }
}

void RecordingConsent::send(PacketKind kind, const QString& id) {
    const QByteArray bytes = id.toUtf8();
    tessam_.send(kind, Bytes(bytes.begin(), bytes.end()));
}

std::string RecordingConsent::folderFor(const std::string& directory, const QString& id) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &utc);
    std::string base = directory;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/Nimbrel-" + stamp + "-" + id.left(6).toStdString();
}

}  // namespace tessam
