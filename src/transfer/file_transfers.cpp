#include "transfer/file_transfers.h"

namespace tessam {

FileTransfers::FileTransfers(QObject* parent) : QObject(parent) {}

void FileTransfers::setReady(bool ready) {
    if (ready_ == ready) return;
    ready_ = ready;
    emit readyChanged();
}

void FileTransfers::setMessage(const QString& message) {
    if (message_ == message) return;
    message_ = message;
    emit messageChanged();
}

void FileTransfers::connect(bool) { setReady(true); }

void FileTransfers::cancel(bool) { generation_ = Uuid::random(); }

void FileTransfers::receive(const Packet&, std::function<void()> done) {
    // No transfer kind is understood yet: the packet is dropped.
    if (done) done();
}

void FileTransfers::reset() {
    cancel(false);
    setReady(false);
}

void FileTransfers::shutdown(std::function<void()> done) {
    reset();
    if (done) done();
}

}  // namespace tessam
