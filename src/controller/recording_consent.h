#pragma once

#include <optional>
#include <string>

#include <QString>

#include "base/uuid.h"
#include "wire/packet.h"

namespace tessam {

class Tessam;

// The controller's recording: asking the peer for consent, answering its
// requests, starting the recorder when the peer agrees and finishing the
// files when either side stops. It writes the controller's recording fields
// and messages. Owned by Tessam; main thread only.
class RecordingConsent {
public:
    static constexpr double answerTimeout = 30;
    static constexpr const char* folderPrompt = "Guardar grabación aquí";
    static constexpr const char* folderMessage =
        "Se creará una carpeta con vídeo, audio de edición y cada voz por separado. La otra persona debe aceptar.";

    explicit RecordingConsent(Tessam& tessam) : tessam_(tessam) {}

    // The record button. True when a folder is now asked for: by the
    // controller's folder dialog when it has one, otherwise the window asks
    // and hands it to chooseFolder(). When false the reason is in the message.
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

private:
    // What the record button started from: the session and an idle recording state.
    struct FolderChoice {
        Uuid generation;
    };

    bool idle() const;
    void accepted(const QString& id);
    void expire(const QString& id);
    void creationFailed(const QString& id);
    void recorderFailed(const QString& id, const std::string& text);
    void send(PacketKind kind, const QString& id);
    // "Nimbrel-2025-03-14T09-26-53Z-3F2A9C" inside `directory`.
    static std::string folderFor(const std::string& directory, const QString& id);

    Tessam& tessam_;
    std::optional<FolderChoice> folderChoice_;
};

}  // namespace tessam
