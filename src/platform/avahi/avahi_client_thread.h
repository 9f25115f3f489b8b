#pragma once

#include <memory>
#include <set>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;

namespace tessam {

// One piece of discovery work that needs a running client: it creates its
// Avahi objects when the client runs and drops them when the client goes.
// Every call comes with the poll lock held.
class AvahiOperation {
public:
    virtual ~AvahiOperation() = default;
    virtual void clientRunning(AvahiClient* client) = 0;
    // The daemon cannot be reached (yet); the client keeps trying.
    virtual void clientWaiting(const std::string& description) = 0;
    // The client is gone; its objects are already invalid.
    virtual void clientFailed(const std::string& description) = 0;
};

// The Avahi client and the thread that runs its event loop. Avahi callbacks
// run on that thread with the poll lock held; every other thread takes the
// lock (Lock) before it touches Avahi objects. The client follows the daemon:
// it waits while the daemon is away and is made anew after a failure.
class AvahiClientThread : public std::enable_shared_from_this<AvahiClientThread> {
public:
    static std::shared_ptr<AvahiClientThread> start();
    ~AvahiClientThread();
    AvahiClientThread(const AvahiClientThread&) = delete;
    AvahiClientThread& operator=(const AvahiClientThread&) = delete;

    // Never taken on the poll thread itself.
    class Lock {
    public:
        explicit Lock(AvahiClientThread& thread);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        AvahiClientThread& thread_;
    };

    // With the lock held. The operation learns the client's state at once.
    void add(AvahiOperation* operation);
    void remove(AvahiOperation* operation);

    // The client's state callback, on the poll thread (or inside its creation).
    void stateChanged(AvahiClient* client, int state);

private:
    AvahiClientThread() = default;
    void makeClient();
    void scheduleRestart();

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    int state_ = -1;
    std::string failure_;
    bool restartPending_ = false;
    std::set<AvahiOperation*> operations_;
};

}  // namespace tessam
