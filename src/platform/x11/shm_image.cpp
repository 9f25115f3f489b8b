/*
 * Reads parts of the root window into one fixed-size buffer of four bytes a pixel. The constructor
 * settles where the buffer lives: a memfd segment, else a System V one, else a plain vector, with
 * pixels_ pointing at whichever was obtained. From then on segment_ picks the path of a grab:
 * non-zero lets the server write straight into the buffer, zero has the replies copied in. Both
 * paths send their requests for all spans before waiting for the first reply.
 */
#include "platform/x11/shm_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <xcb/shm.h>

#include "media/devices/platform_error.h"

namespace tessam {

ShmImage::ShmImage(std::shared_ptr<X11Connection> connection, uint32_t width, uint32_t height)
    : connection_(std::move(connection)), width_(width), height_(height) {
    if (width_ == 0 || height_ == 0) throw PlatformError("La pantalla compartida no tiene tamaño.");
    const auto& extensions = connection_->extensions();
    // Each attach sets its members only once it has succeeded, so a failed attachFd leaves nothing
    // behind for attachSysV or the destructor.
    if (extensions.shm && ((extensions.shmFd && attachFd()) || attachSysV())) return;
    plain_.assign(size(), 0);
    pixels_ = plain_.data();
}

ShmImage::~ShmImage() {
    if (segment_) {
        xcb_shm_detach(connection_->raw(), segment_);
        xcb_flush(connection_->raw());
    }
    if (mapped_) munmap(mapped_, size());
    if (attachedSysV_) shmdt(attachedSysV_);
}

bool ShmImage::attachFd() {
    const int fd = memfd_create("tessam-capture", MFD_CLOEXEC);
    if (fd < 0) return false;
    // A new memfd has length zero; without this, touching the mapped pages would raise SIGBUS.
    if (ftruncate(fd, off_t(size())) != 0) {
        close(fd);
        return false;
    }
    void* mapped = mmap(nullptr, size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return false;
    }
    xcb_connection_t* c = connection_->raw();
    const uint32_t segment = xcb_generate_id(c);
    // xcb closes the descriptor once it is sent; the mapping stays.
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 0));
    // Only the mapping is undone here: xcb has taken over the descriptor, and closing it again
    // could hit an unrelated one.
    if (error) {
        free(error);
        munmap(mapped, size());
        return false;
    }
    segment_ = segment;
    mapped_ = mapped;
    pixels_ = static_cast<uint8_t*>(mapped);
    return true;
}

bool ShmImage::attachSysV() {
    const int id = shmget(IPC_PRIVATE, size(), IPC_CREAT | 0600);
    if (id < 0) return false;
    void* attached = shmat(id, nullptr, 0);
    if (attached == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_connection_t* c = connection_->raw();
    const uint32_t segment = xcb_generate_id(c);
    // The check waits until the server has attached or refused, so the removal mark below cannot
    // get ahead of its attach.
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, uint32_t(id), 0));
    // Marked for removal at once: it disappears when both sides have let go,
    // even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        free(error);
        shmdt(attached);
        return false;
    }
    segment_ = segment;
    attachedSysV_ = attached;
    pixels_ = static_cast<uint8_t*>(attached);
    return true;
}

bool ShmImage::grab(int32_t x, int32_t y) { return grab(x, y, {RowSpan{0, int32_t(height_)}}); }

bool ShmImage::grab(int32_t x, int32_t y, const std::vector<RowSpan>& rows) {
    // One bad span refuses the whole call before anything is sent. With a height of 1080, first
    // 1000 and count 80 pass, count 81 does not; the 64-bit sum keeps a huge count from wrapping.
    // An empty list passes and reads nothing.
    for (const auto& span : rows) {
        if (span.first < 0 || span.count <= 0 || int64_t(span.first) + span.count > int64_t(height_)) return false;
    }
    return segment_ ? grabShared(x, y, rows) : grabPlain(x, y, rows);
}

bool ShmImage::grabShared(int32_t x, int32_t y, const std::vector<RowSpan>& rows) {
    xcb_connection_t* c = connection_->raw();
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    cookies.reserve(rows.size());
    // Whole rows lie in the segment exactly where the full picture has them.
    for (const auto& span : rows) {
        // At a width of 1920 the stride is 7680, so a span that starts at row 100 is written from
        // byte 768000.
        cookies.push_back(xcb_shm_get_image(c, connection_->root(), int16_t(x), int16_t(y + span.first),
                                            uint16_t(width_), uint16_t(span.count), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                            segment_, uint32_t(size_t(span.first) * stride())));
    }
    bool ok = true;
    // Every reply is waited for, even after a failure: the server may still be writing into the
    // segment until its answer arrives, and an unclaimed reply would stay queued in xcb.
    // grabSequence_ ends as the number of the last request.
    for (const auto& cookie : cookies) {
        grabSequence_ = cookie.sequence;
        xcb_generic_error_t* error = nullptr;
        auto* reply = xcb_shm_get_image_reply(c, cookie, &error);
        free(error);
        ok = ok && reply;
        free(reply);
    }
    return ok;
}

bool ShmImage::grabPlain(int32_t x, int32_t y, const std::vector<RowSpan>& rows) {
    xcb_connection_t* c = connection_->raw();
    std::vector<xcb_get_image_cookie_t> cookies;
    cookies.reserve(rows.size());
    for (const auto& span : rows) {
        cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root(), int16_t(x),
                                        int16_t(y + span.first), uint16_t(width_), uint16_t(span.count), ~0u));
    }
    bool ok = true;
    for (size_t i = 0; i < cookies.size(); ++i) {
        grabSequence_ = cookies[i].sequence;
        xcb_generic_error_t* error = nullptr;
        auto* reply = xcb_get_image_reply(c, cookies[i], &error);
        free(error);
        // Later spans are still collected and copied, so after a false result the buffer can hold
        // a mix of new and old rows.
        if (!reply) {
            ok = false;
            continue;
        }
        const size_t offset = size_t(rows[i].first) * stride();
        // The span's own size caps the copy, so a longer reply cannot run into the following rows
        // or past plain_; a shorter one leaves the remainder as it was.
        const size_t length = std::min(size_t(xcb_get_image_data_length(reply)), size_t(rows[i].count) * stride());
        std::memcpy(plain_.data() + offset, xcb_get_image_data(reply), length);
        free(reply);
    }
    return ok;
}

}  // namespace tessam
