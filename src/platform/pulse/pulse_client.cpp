/*
 * Ends a client in a fixed order and posts its reports to a queue, where they are dropped once the
 * client is gone or stopped.
 */
#include "platform/pulse/pulse_client.h"

namespace tessam {

void PulseClient::stopClient() {
    if (stopped_.exchange(true)) return;
    closeClient();
    // Whatever was already handed to the queue finishes before stop returns.
    if (queue_) queue_->drain();
}

void PulseClient::closeClient() {
    stopped_ = true;
    if (!context_) return;
    {
        PulseContext::Lock lock(*context_);
        context_->setLostHandler({});
        releaseStreams();
    }
    // The lock's scope has ended here: the context's destructor stops the loop's thread, which
    // must not happen with the lock held.
    context_.reset();
}

void PulseClient::report(std::weak_ptr<const PulseClient> client, std::function<void()> work) {
    if (!queue_) return;
    queue_->post([client = std::move(client), work = std::move(work)] {
        auto self = client.lock();
        if (self && !self->stopped_) work();
    });
}

}  // namespace tessam
