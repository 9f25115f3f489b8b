/*
 * Captures one display as a timed series of frames. start() builds a Session on the caller's
 * thread and posts it to the capture queue, where arm() sets the timer, tick() paces,
 * captureFrame() reads and paints, and handOver() calls the consumer before tick() arms again.
 * update() and stop() reach the session through the same queue, so its state needs no lock. A
 * failure reports once through onError and ends the chain of ticks.
 */
#include "platform/x11/x11_screen_capturer.h"

#include <cstdlib>
#include <cstring>
#include <future>

#include <unistd.h>

#include <xcb/xfixes.h>

#include "base/clock.h"
#include "media/devices/platform_error.h"
#include "platform/x11/frame_painter.h"
#include "platform/x11/x11_display_list.h"

namespace tessam {

namespace {

// Frames never come closer than this share of the interval, so that a
// consumer pacing at 0.95 intervals never drops one for timer jitter.
constexpr double minimumSpacing = 0.96;
// How often the display's geometry is checked again.
constexpr double displayCheckInterval = 1.0;

const char* const lostServerText = "Se perdió la conexión con el servidor gráfico X11.";

using CursorImage = std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, decltype(&std::free)>;

PixelRect areaOf(const DisplayInfo& display) {
    return {display.x, display.y, int32_t(display.width), int32_t(display.height)};
}

// Outside `rows` the two pictures are the same by construction.
bool sameRows(const ShmImage& a, const ShmImage& b, const std::vector<RowSpan>& rows) {
    // Pictures of different sizes count as different; the offsets below assume one common stride.
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (const auto& span : rows) {
        // Rows become bytes: a span starting at row 10 with a stride of 7680 begins at byte 76800.
        const size_t offset = size_t(span.first) * a.stride();
        if (std::memcmp(a.pixels() + offset, b.pixels() + offset, size_t(span.count) * a.stride()) != 0) return false;
    }
    return true;
}

}  // namespace

// All state of a running capture, built complete before the queue sees it and dropped by
// release().
struct X11ScreenCapturer::Session {
    Session(std::shared_ptr<X11Connection> c, asio::steady_timer t, const DisplayInfo& d)
        : connection(std::move(c)), timer(std::move(t)), finder(connection), display(d),
          changes(int32_t(d.width), int32_t(d.height)) {}

    // Must stay declared before finder: members are initialised in this order, and the constructor
    // argument has already been moved from when finder is built.
    std::shared_ptr<X11Connection> connection;
    asio::steady_timer timer;
    OwnWindowFinder finder;
    std::unique_ptr<ScreenDamage> damage;  // none: every frame read whole
    DisplayInfo display;
    // The next read goes into images[current], while images[1 - current] holds the picture handed
    // over last.
    std::array<std::unique_ptr<ShmImage>, 2> images;  // images[current] is the older one
    int current = 0;
    // False until images[1 - current] holds a finished picture of the present size; without one, a
    // frame cannot be called idle by comparison.
    bool previousValid = false;
    FrameChanges changes;
    ScreenCaptureSettings settings;
    FrameHandler onFrame;
    ErrorHandler onError;
    // The time the timer was last armed for, from which tick() counts the next one.
    std::chrono::steady_clock::time_point deadline;
    // So far in the past that the first tick never has to wait.
    double lastFrame = -1e300;
    double lastDisplayCheck = 0;
    bool failed = false;
};

std::shared_ptr<X11ScreenCapturer> X11ScreenCapturer::create(std::string displayName, ChangeDetection detection) {
    return std::shared_ptr<X11ScreenCapturer>(new X11ScreenCapturer(std::move(displayName), detection));
}

X11ScreenCapturer::X11ScreenCapturer(std::string displayName, ChangeDetection detection)
    : displayName_(std::move(displayName)), detection_(detection) {}

X11ScreenCapturer::~X11ScreenCapturer() = default;

// Whatever can throw runs here, before the post, so the caller gets setup errors as exceptions and
// onError serves only for later ones.
void X11ScreenCapturer::start(uint32_t displayId, const ScreenCaptureSettings& settings, SerialQueue queue,
                              FrameHandler onFrame, ErrorHandler onError) {
    // The exchange lets just one call through, even from two threads at once. The flag is not
    // cleared when a later step throws, so an instance gets one attempt.
    if (started_.exchange(true)) throw PlatformError("La captura de pantalla ya se inició.");
    auto connection = X11Connection::open(displayName_);
    if (!connection->hasBgrxPixels()) {
        throw PlatformError("La pantalla usa un formato de color que no se puede capturar.");
    }
    auto display = X11DisplayList::find(X11DisplayList::read(*connection), displayId);
    if (!display) throw PlatformError("La pantalla elegida ya no está disponible.");

    auto session = std::make_unique<Session>(connection, asio::steady_timer(queue.strand()), *display);
    if (detection_ == ChangeDetection::serverDamage) session->damage = ScreenDamage::create(connection);
    for (auto& image : session->images) {
        image = std::make_unique<ShmImage>(connection, display->width, display->height);
        // The server's first write into a fresh buffer faults in every page
        // (over 10 ms at 1080p): done here, not in the share's first frames.
        image->grab(display->x, display->y);
    }
    session->settings = settings;
    session->onFrame = std::move(onFrame);
    session->onError = std::move(onError);
    session->lastDisplayCheck = recordingHostTime();

    // Set only after setup has succeeded; update() and stop() take an empty queue_ to mean that
    // there is nothing to do.
    queue_ = queue;
    // Weak, so that waiting tasks do not keep the capturer alive.
    std::weak_ptr<X11ScreenCapturer> weak = weak_from_this();
    // Handed to the queue whole; from here on only the queue touches it.
    std::shared_ptr<Session> handed(std::move(session));
    queue.post([weak, handed]() mutable {
        auto self = weak.lock();
        // If stop() came before this task ran, the session is dropped together with the task and
        // no timer starts.
        if (!self || self->stopped_) return;
        self->session_ = std::move(handed);
        self->arm(std::chrono::steady_clock::now());
    });
}

void X11ScreenCapturer::update(const ScreenCaptureSettings& settings) {
    if (!queue_ || stopped_) return;
    std::weak_ptr<X11ScreenCapturer> weak = weak_from_this();
    // Settings are swapped on the queue, hence between frames: captureFrame() holds a reference to
    // them throughout and must not see them change.
    queue_->post([weak, settings] {
        auto self = weak.lock();
        if (!self || !self->session_) return;
        self->session_->settings = settings;
    });
}

// Called off the queue, it returns only after the session is gone, so no callback runs afterwards.
// On the queue that wait would block the very task it waits for, so the release is posted instead.
// Repeated calls return at once.
void X11ScreenCapturer::stop() {
    if (stopped_.exchange(true) || !queue_) return;
    if (queue_->isCurrent()) {
        // Inside a frame callback: the picture being handed over must outlive it.
        std::weak_ptr<X11ScreenCapturer> weak = weak_from_this();
        if (session_) session_->timer.cancel();
        queue_->post([weak] {
            if (auto self = weak.lock()) self->release();
        });
        return;
    }
    std::promise<void> done;
    auto self = shared_from_this();
    // The strong reference keeps the capturer alive until release() has run, and the wait below is
    // what allows `done` to be captured by reference.
    queue_->post([self, &done] {
        self->release();
        done.set_value();
    });
    done.get_future().wait();
}

void X11ScreenCapturer::release() { session_.reset(); }

void X11ScreenCapturer::arm(std::chrono::steady_clock::time_point when) {
    session_->deadline = when;
    // Setting a new expiry cancels a wait still pending, which then arrives with an error and is
    // ignored, so one chain of ticks runs at a time.
    session_->timer.expires_at(when);
    std::weak_ptr<X11ScreenCapturer> weak = weak_from_this();
    session_->timer.async_wait([weak](const std::error_code& error) {
        if (error) return;
        auto self = weak.lock();
        // A handler already queued when the timer is cancelled still arrives without an error, so
        // the state is checked again here.
        if (self && !self->stopped_ && self->session_ && !self->session_->failed) self->tick();
    });
}

void X11ScreenCapturer::tick() {
    Session& s = *session_;
    // Zero or a negative interval falls back to 25 frames per second.
    const double interval = s.settings.frameInterval > 0 ? s.settings.frameInterval : 1.0 / 25.0;
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval));
    const double now = recordingHostTime();
    // With an interval of 0.04 s the spacing is 0.0384 s: after a frame at 10.000, a tick at
    // 10.030 waits another 0.0084 s.
    const double wait = s.lastFrame + interval * minimumSpacing - now;
    if (wait > 0) {
        arm(std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait)));
        return;
    }
    captureFrame(now);
    // The frame callback may have called stop(), or the capture may have failed; either way
    // nothing may be armed again.
    if (stopped_ || !session_ || session_->failed) return;
    // Deadlines follow each other at the interval, without drift; after a
    // stall the next one is now rather than a burst of catch-up frames.
    auto next = session_->deadline + step;
    const auto current = std::chrono::steady_clock::now();
    // With 40 ms steps, a deadline of 100 gives 140 if it is now 105, but 230 if it is now 230.
    if (next < current) next = current;
    arm(next);
}

void X11ScreenCapturer::captureFrame(double now) {
    Session& s = *session_;
    // Runs before anything is read, since it may replace the pictures and the area. A false result
    // means fail() has already been called.
    if (now - s.lastDisplayCheck >= displayCheckInterval && !checkDisplay(now)) return;

    const auto& settings = s.settings;
    const uint32_t pid = settings.excludesOwnWindows ? uint32_t(getpid()) : 0;
    const bool masking = pid != 0 || !settings.excludedWindows.empty();
    const PixelRect area = areaOf(s.display);
    xcb_connection_t* c = s.connection->raw();

    // One round trip: what was drawn since the last frame, and the pointer.
    const double taken = recordingHostTime();
    std::optional<uint32_t> asked;
    // Both requests are sent before either reply is awaited; collecting the damage before asking
    // for the cursor would cost a second round trip. The value kept in `asked` later tells the
    // finder which moment to place our windows at.
    if (s.damage) asked = s.damage->ask();
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
    if (settings.showsCursor && s.connection->extensions().xfixesCursor) cursorCookie = xcb_xfixes_get_cursor_image(c);
    std::optional<std::vector<PixelRect>> drawn;
    if (s.damage) drawn = s.damage->collect(area);
    CursorImage cursor(cursorCookie ? xcb_xfixes_get_cursor_image_reply(c, *cursorCookie, nullptr) : nullptr, &std::free);

    FrameChanges::Overlay overlay;
    if (!masking) {
        s.finder.readEvents();
    } else if (asked) {
        // Root coordinates become picture coordinates: on a monitor starting at x = 1920, a window
        // at 2000 lands at 80.
        overlay.own = s.finder.find(pid, settings.excludedWindows, *asked).translated(-area.x, -area.y);
    }
    if (cursor) {
        // The reported position is that of the hotspot, so xhot and yhot are taken off to get the
        // image's corner: 2000 with a hotspot of 4 on a monitor at 1920 gives 76.
        overlay.cursor = PixelRect{int32_t(cursor->x) - cursor->xhot - area.x, int32_t(cursor->y) - cursor->yhot - area.y,
                                   cursor->width, cursor->height};
        overlay.cursorSerial = cursor->cursor_serial;
    }

    // The target picture is older than the one last shown, so these rows must cover every
    // difference between the two; sameRows() compares nothing else.
    const auto rows = s.changes.plan(drawn, overlay);
    if (rows.empty()) {
        s.lastFrame = taken;
        // Nothing to redo, so the newest picture goes out again and `current` stays as it is.
        handOver(*s.images[size_t(1 - s.current)], taken, ScreenFrameStatus::idle);
        return;
    }
    ShmImage& image = *s.images[size_t(s.current)];
    if (!image.grab(area.x, area.y, rows)) {
        // The damage is already collected but its rows never arrived, so the tracker starts over.
        // `current` and lastFrame are untouched: the next tick reads into the same picture.
        s.changes.reset();
        if (s.connection->broken()) fail(lostServerText);
        return;  // The area is briefly off screen while the display changes mode.
    }
    s.lastFrame = taken;

    // Our windows as they were for the read too, so that one that moved or
    // appeared meanwhile is covered at either place.
    FrameChanges::Overlay painted = overlay;
    if (masking) {
        painted.own.add(s.finder.find(pid, settings.excludedWindows, image.grabSequence()).translated(-area.x, -area.y));
    }
    FramePainter painter(image.pixels(), image.width(), image.height(), image.stride());
    for (const auto& span : rows) {
        const PixelRect band{0, span.first, area.width, span.count};
        // Only freshly read rows are blacked out: a window on rows 90 to 129 and a span of 20 rows
        // from 100 fill rows 100 to 119.
        for (const auto& rect : painted.own.rects()) painter.fill(rect.intersected(band), 0, 0, 0);
    }
    // Drawn after the black areas so that the pointer stays visible above them.
    if (cursor) {
        painter.drawCursor(xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cursor->width, cursor->height,
                           overlay.cursor->x, overlay.cursor->y);
    }

    // Compared after painting, so a change hidden under a blacked-out window still counts as idle.
    // It must also precede the flip of `current`, which swaps the roles of the two pictures.
    const bool idle = s.previousValid && sameRows(*s.images[size_t(1 - s.current)], image, rows);
    // Records what was really painted, including window places found only after the read, rather
    // than the overlay the plan was made from.
    s.changes.taken(painted);
    s.previousValid = true;
    s.current = 1 - s.current;
    handOver(image, taken, idle ? ScreenFrameStatus::idle : ScreenFrameStatus::complete);
}

void X11ScreenCapturer::handOver(const ShmImage& image, double taken, ScreenFrameStatus status) {
    Session& s = *session_;
    ScreenFrame frame;
    // The frame points into the shared picture without copying it. A later capture overwrites that
    // memory and a size change frees it, so the consumer must finish with it or copy it during the
    // callback.
    frame.pixels = image.pixels();
    frame.width = image.width();
    frame.height = image.height();
    frame.stride = image.stride();
    frame.hostTime = taken;
    frame.status = status;
    if (s.onFrame) s.onFrame(frame);
}

bool X11ScreenCapturer::checkDisplay(double now) {
    Session& s = *session_;
    s.lastDisplayCheck = now;
    std::optional<DisplayInfo> display;
    try {
        // Looks for the ID found at start, so a capture begun with 0 stays on that display even if
        // another becomes the main one.
        display = X11DisplayList::find(X11DisplayList::read(*s.connection), s.display.id);
    } catch (const PlatformError&) {
        fail(lostServerText);
        return false;
    }
    if (!display) {
        fail("La pantalla compartida ya no está disponible.");
        return false;
    }
    // A display that only moved keeps its pictures; a new size needs new ones, which have no
    // earlier frame to compare with.
    if (display->width != s.display.width || display->height != s.display.height) {
        try {
            for (auto& image : s.images) image = std::make_unique<ShmImage>(s.connection, display->width, display->height);
        } catch (const PlatformError& error) {
            fail(error.what());
            return false;
        }
        s.previousValid = false;
    }
    // A move or resize makes the recorded rows refer to the wrong place, so tracking begins again.
    if (areaOf(*display) != areaOf(s.display)) s.changes = FrameChanges(int32_t(display->width), int32_t(display->height));
    // Stored last, because the comparisons above need the old geometry.
    s.display = *display;
    return true;
}

// Marks the session failed before calling out, so no further tick runs whatever onError does. The
// session itself stays until stop() or destruction.
void X11ScreenCapturer::fail(const std::string& text) {
    Session& s = *session_;
    s.failed = true;
    s.timer.cancel();
    if (s.onError) s.onError(text);
}

}  // namespace tessam
