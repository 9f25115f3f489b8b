/*
 * Runs an Avahi client on its own event-loop thread and passes its state on to the registered
 * operations. A state change arrives in stateChanged, which records it and hands it round; add
 * replays the recorded state, so a latecomer need not wait for the next change. After a failure a
 * timer on the same loop frees the client and makes another, whose callbacks bring the operations
 * back. The client, its state and the operation set are shared between threads under the poll
 * lock.
 */
#include "platform/avahi/avahi_client_thread.h"

#include <vector>

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include "platform/avahi/avahi_failure.h"

namespace tessam {

namespace {

constexpr int restartDelayMs = 1'000;

void clientCallback(AvahiClient* client, AvahiClientState state, void* context) {
    static_cast<AvahiClientThread*>(context)->stateChanged(client, static_cast<int>(state));
}

}  // namespace

std::shared_ptr<AvahiClientThread> AvahiClientThread::start() {
    auto thread = std::shared_ptr<AvahiClientThread>(new AvahiClientThread());
    thread->poll_ = avahi_threaded_poll_new();
    // Failure still returns an object: with poll_ null, Lock does nothing and add reports failure_
    // at once.
    if (!thread->poll_) {
        thread->failure_ = AvahiFailure::describe(AVAHI_ERR_NO_MEMORY);
        return thread;
    }
    // The client is made before the loop runs, so its first callbacks need no lock.
    thread->makeClient();
    if (avahi_threaded_poll_start(thread->poll_) < 0) {
        if (thread->client_) avahi_client_free(thread->client_);
        thread->client_ = nullptr;
        avahi_threaded_poll_free(thread->poll_);
        thread->poll_ = nullptr;
        thread->failure_ = AvahiFailure::describe(AVAHI_ERR_FAILURE);
    }
    return thread;
}

AvahiClientThread::~AvahiClientThread() {
    if (!poll_) return;
    // The loop stops first, so no callback runs while the client is being freed. The client goes
    // before the poll it was created on.
    avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
}

AvahiClientThread::Lock::Lock(AvahiClientThread& thread) : thread_(thread) {
    if (thread_.poll_) avahi_threaded_poll_lock(thread_.poll_);
}

AvahiClientThread::Lock::~Lock() {
    if (thread_.poll_) avahi_threaded_poll_unlock(thread_.poll_);
}

void AvahiClientThread::makeClient() {
    int error = 0;
    // Reset before the call, since avahi_client_new may run stateChanged before it returns and
    // that newer state has to stay.
    state_ = -1;
    // AVAHI_CLIENT_NO_FAIL turns a missing daemon into the CONNECTING state instead of an error
    // here.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &clientCallback, this, &error);
    if (!client_) {
        failure_ = AvahiFailure::describe(error);
        state_ = AVAHI_CLIENT_FAILURE;
    }
}

void AvahiClientThread::stateChanged(AvahiClient* client, int state) {
    auto* self = this;  // called from inside avahi_client_new too, before client_ is set
    self->state_ = state;
    // The loops below walk a copy, so an operation that changes the set during its call does not
    // invalidate the iteration.
    std::vector<AvahiOperation*> operations(self->operations_.begin(), self->operations_.end());
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            for (auto* operation : operations) operation->clientRunning(client);
            break;
        case AVAHI_CLIENT_CONNECTING: {
            std::string description = AvahiFailure::describe(AVAHI_ERR_NO_DAEMON);
            for (auto* operation : operations) operation->clientWaiting(description);
            break;
        }
        case AVAHI_CLIENT_FAILURE: {
            self->failure_ = AvahiFailure::describe(avahi_client_errno(client));
            for (auto* operation : operations) operation->clientFailed(self->failure_);
            // Rebuilding is left to a timer because this runs inside a callback of the very client
            // that has to be freed.
            self->scheduleRestart();
            break;
        }
        default:  // registering or a host name collision: the daemon sorts it out
            break;
    }
}

void AvahiClientThread::scheduleRestart() {
    if (restartPending_ || !poll_) return;
    restartPending_ = true;
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    timeval when{};
    avahi_elapse_time(&when, restartDelayMs, 0);
    api->timeout_new(
        api, &when,
        [](AvahiTimeout* timeout, void* context) {
            auto* self = static_cast<AvahiClientThread*>(context);
            avahi_threaded_poll_get(self->poll_)->timeout_free(timeout);
            self->restartPending_ = false;
            // This also frees the client's entry groups, browsers and resolvers, which is why
            // operations just clear their pointers when told of a failure.
            if (self->client_) avahi_client_free(self->client_);
            self->client_ = nullptr;
            self->makeClient();
            if (!self->client_) self->scheduleRestart();
        },
        this);
}

void AvahiClientThread::add(AvahiOperation* operation) {
    operations_.insert(operation);
    if (!poll_) {
        operation->clientFailed(failure_);
        return;
    }
    switch (state_) {
        case AVAHI_CLIENT_S_RUNNING:
            operation->clientRunning(client_);
            break;
        case AVAHI_CLIENT_CONNECTING:
            operation->clientWaiting(AvahiFailure::describe(AVAHI_ERR_NO_DAEMON));
            break;
        case AVAHI_CLIENT_FAILURE:
            operation->clientFailed(failure_);
            break;
        default:
            break;  // it learns when the client runs
    }
}

void AvahiClientThread::remove(AvahiOperation* operation) { operations_.erase(operation); }

}  // namespace tessam
