#pragma once

#include <functional>
#include <memory>
#include <string>

#include <pulse/pulseaudio.h>

namespace tessam {

// One connection to the sound server on a threaded main loop of its own.
// Everything that touches PulseAudio objects holds the loop's lock (or runs
// in a callback, on the loop's thread, where the lock is held already).
class PulseContext {
public:
    // Name every stream and connection of ours carries.
    static constexpr const char* applicationName = "Nimbrel Remote Tessam";

    // `server` empty means the default server. Blocks up to `timeout`
    // seconds. Throws PlatformError; `errorCode` (PA_ERR_*) says why.
    static std::unique_ptr<PulseContext> connect(const std::string& server, double timeout = 5.0,
                                                 int* errorCode = nullptr);
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }

    class Lock {
    public:
        explicit Lock(const PulseContext& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until `done` holds, the connection fails or
    // `timeout` seconds pass; whether `done` holds. Callbacks that change
    // what `done` reads must call wake().
    bool wait(const std::function<bool()>& done, double timeout);
    // With the lock held: waits for an operation (and unrefs it).
    bool wait(pa_operation* operation, double timeout);
    void wake() const { pa_threaded_mainloop_signal(loop_, 0); }

    bool alive() const;  // the connection is up

    // With the lock held: `onLost` runs on the loop's thread when the
    // connection breaks after it was made. Empty to remove.
    void setLostHandler(std::function<void()> onLost) { onLost_ = std::move(onLost); }

    // Spanish text with the server's own reason, e.g. for a failed stream.
    std::string describe(const std::string& lead) const;

private:
    PulseContext() = default;
    static void onState(pa_context* context, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool connected_ = false;
    std::function<void()> onLost_;
};

}  // namespace tessam
