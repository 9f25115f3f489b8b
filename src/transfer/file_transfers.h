#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "base/uuid.h"
#include "wire/packet.h"

namespace tessam {

// The one file-transfer model of the application, on the main thread. The
// controller connects it to each session: outgoing file packets leave through
// `send`, received ones arrive through `receive`, and `attention` asks for the
// user's eyes.
class FileTransfers final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    explicit FileTransfers(QObject* parent = nullptr);

    // Every outgoing file packet (fileOffer to filePull, pts 0).
    std::function<void(Packet)> send;
    // The user should look at a transfer.
    std::function<void()> attention;

    bool ready() const { return ready_; }
    void setReady(bool ready);
    QString message() const { return message_; }
    void setMessage(const QString& message);

    // The file lane of the session is usable.
    void connect(bool observeClipboard);
    // Ends whatever transfer runs and returns to idle; with notify false the
    // peer is not told.
    void cancel(bool notify);
    // Handles one received file packet; `done` runs on the main thread once it is handled.
    void receive(const Packet& packet, std::function<void()> done);
    // Ends all file-transfer state of a session.
    void reset();
    // As reset(), then `done` once open files are closed.
    void shutdown(std::function<void()> done);

    // Renewed by every cancellation; late work of an older transfer compares it.
    const Uuid& generation() const { return generation_; }

signals:
    void readyChanged();
    void messageChanged();

private:
    bool ready_ = false;
    QString message_;
    Uuid generation_ = Uuid::random();
};

}  // namespace tessam
