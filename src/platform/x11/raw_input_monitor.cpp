/*
 * Asks the X server for raw key, button and motion events on a connection of its own and passes
 * them in batches to the main queue. Reader owns the connection, the wake-up descriptor and the
 * thread that turns server events into RawInputEvents; RawInputMonitor owns the Reader and the
 * callback. The thread touches no member of the monitor: each batch carries the number of its run,
 * and the main queue drops a batch whose run is over.
 */
#include "platform/x11/raw_input_monitor.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace tessam {

// The connection and the thread of one run.
class RawInputMonitor::Reader {
public:
    using Deliver = std::function<void(std::vector<RawInputEvent>)>;

    // Returns null when any step fails; the destructor copes with a Reader whose descriptor or
    // thread was never made. The thread starts last, since it reads what the steps before it set.
    static std::unique_ptr<Reader> open(const std::string& displayName, Deliver deliver) {
        xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            // xcb_connect gives a connection object even on failure, and that too has to be
            // released.
            xcb_disconnect(c);
            return nullptr;
        }
        std::unique_ptr<Reader> reader(new Reader(c, std::move(deliver)));
        if (!reader->select()) return nullptr;
        reader->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (reader->wake_ < 0) return nullptr;
        reader->thread_ = std::thread([r = reader.get()] { r->run(); });
        return reader;
    }

    // Wakes the thread and joins it before closing the descriptor and the connection, both of
    // which it uses until it ends.
    ~Reader() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0) close(wake_);
        xcb_disconnect(c_);
    }

private:
    Reader(xcb_connection_t* c, Deliver deliver) : c_(c), deliver_(std::move(deliver)) {}

    bool select() {
        const auto* extension = xcb_get_extension_data(c_, &xcb_input_id);
        if (!extension || !extension->present) return false;
        opcode_ = extension->major_opcode;
        // Raw events reach every client that asks from XInput 2.1 on.
        auto* version = xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr);
        const bool recent = version && (version->major_version > 2 ||
                                        (version->major_version == 2 && version->minor_version >= 1));
        std::free(version);
        if (!recent) return false;

        const char name[] = "XTEST Device";
        // The 1 asks only for an atom that already exists. If there is none, no device can carry
        // the property, and isXTest answers false without asking the server.
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, sizeof name - 1, name), nullptr);
        xtestProperty_ = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(atom);

        // The request takes its masks as one run of memory, each header followed at once by its
        // bits; the 1 in a header counts the 32-bit words of bits after it, and the 2 in the call
        // below counts the masks.
        struct Masks {
            xcb_input_event_mask_t raw;
            std::uint32_t rawBits;
            xcb_input_event_mask_t hierarchy;
            std::uint32_t hierarchyBits;
        } masks{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                    XCB_INPUT_XI_EVENT_MASK_RAW_MOTION,
                {XCB_INPUT_DEVICE_ALL, 1},
                XCB_INPUT_XI_EVENT_MASK_HIERARCHY};
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        // The checked form waits for the server's verdict, so a refused selection makes open fail
        // instead of leaving a monitor that hears nothing.
        xcb_generic_error_t* error = xcb_request_check(c_, xcb_input_xi_select_events_checked(c_, root, 2, &masks.raw));
        std::free(error);
        return !error;
    }

    void run() {
        pthread_setname_np(pthread_self(), "tessam.rawinput");
        pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!xcb_connection_has_error(c_)) {
            std::vector<RawInputEvent> batch;
            // Empties xcb's own queue before sleeping: poll sees only the socket, and waiting for
            // a reply in isXTest can move events from there into the queue.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                read(event, batch);
                std::free(event);
            }
            if (!batch.empty()) deliver_(std::move(batch));
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            // Nothing reads the wake-up descriptor, so it stays readable once written, and a stop
            // that comes before poll is still noticed.
            if (fds[1].revents) return;
        }
    }

    void read(const xcb_generic_event_t* event, std::vector<RawInputEvent>& batch) {
        // The mask drops the top bit, which marks events sent by another client.
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return;
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (generic->extension != opcode_) return;
        if (generic->event_type == XCB_INPUT_HIERARCHY) {
            xtestDevices_.clear();  // ids may now name other devices
            return;
        }
        RawInputEvent::Kind kind;
        switch (generic->event_type) {
            case XCB_INPUT_RAW_KEY_PRESS: kind = RawInputEvent::Kind::keyPress; break;
            case XCB_INPUT_RAW_KEY_RELEASE: kind = RawInputEvent::Kind::keyRelease; break;
            case XCB_INPUT_RAW_BUTTON_PRESS: kind = RawInputEvent::Kind::buttonPress; break;
            case XCB_INPUT_RAW_BUTTON_RELEASE: kind = RawInputEvent::Kind::buttonRelease; break;
            case XCB_INPUT_RAW_MOTION: kind = RawInputEvent::Kind::motion; break;
            default: return;
        }
        // Every raw event shares the key press's layout up to the source device.
        const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
        const std::uint32_t detail = kind == RawInputEvent::Kind::motion ? 0 : raw->detail;
        batch.push_back({kind, detail, isXTest(raw->sourceid)});
    }

    // Asks the server once per device and remembers the answer until the device hierarchy changes,
    // so a stream of motion costs no round trip per event. A request that fails is remembered as
    // false.
    bool isXTest(xcb_input_device_id_t device) {
        auto known = xtestDevices_.find(device);
        if (known != xtestDevices_.end()) return known->second;
        bool xtest = false;
        if (xtestProperty_ != XCB_ATOM_NONE) {
            auto* reply = xcb_input_xi_get_property_reply(
                c_, xcb_input_xi_get_property(c_, device, 0, xtestProperty_, XCB_ATOM_ANY, 0, 1), nullptr);
            if (reply) {
                // The server sets it on its XTEST devices and refuses to let clients change it.
                xtest = reply->type != XCB_ATOM_NONE && reply->num_items > 0;
                std::free(reply);
            }
        }
        xtestDevices_.emplace(device, xtest);
        return xtest;
    }

    xcb_connection_t* c_;
    Deliver deliver_;
    int wake_ = -1;
    std::thread thread_;
    std::uint8_t opcode_ = 0;
    xcb_atom_t xtestProperty_ = XCB_ATOM_NONE;
    // Reader thread only.
    std::unordered_map<xcb_input_device_id_t, bool> xtestDevices_;
};

std::shared_ptr<RawInputMonitor> RawInputMonitor::create(std::string displayName, std::shared_ptr<MainQueue> mainQueue) {
    return std::shared_ptr<RawInputMonitor>(new RawInputMonitor(std::move(displayName), std::move(mainQueue)));
}

RawInputMonitor::RawInputMonitor(std::string displayName, std::shared_ptr<MainQueue> mainQueue)
    : displayName_(std::move(displayName)), mainQueue_(std::move(mainQueue)) {}

RawInputMonitor::~RawInputMonitor() { reader_.reset(); }

bool RawInputMonitor::start(std::function<void(const RawInputEvent&)> onEvent) {
    onEvent_ = std::move(onEvent);
    // While running, only the callback changes; batches still queued belong to the same run and go
    // to the new one.
    if (reader_) return true;
    // Starting, stopping and starting again gives runs 1 and 3, as stop counts too; a batch left
    // from run 1 no longer matches.
    const std::uint64_t run = ++run_;
    reader_ = Reader::open(displayName_, [weak = weak_from_this(), queue = mainQueue_, run](std::vector<RawInputEvent> batch) {
        queue->post([weak, run, batch = std::move(batch)] {
            for (const auto& event : batch) {
                // Checked anew for each event, because the callback before it may have stopped,
                // restarted or destroyed the monitor.
                auto self = weak.lock();
                if (!self || self->run_ != run || !self->reader_ || !self->onEvent_) return;
                // A copy: the callback may stop or restart the monitor.
                auto onEvent = self->onEvent_;
                // Holds no reference during the callback, so dropping the last one there destroys
                // the monitor at once and the next lock ends the loop.
                self.reset();
                onEvent(event);
            }
        });
    });
    if (!reader_) onEvent_ = nullptr;
    return reader_ != nullptr;
}

void RawInputMonitor::stop() {
    // Joins the thread first, so no batch is posted after this; those already queued fail the run
    // check.
    reader_.reset();
    ++run_;
    onEvent_ = nullptr;
}

}  // namespace tessam
