#include "platform/x11/shm_image.h"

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

bool ShmImage::grab(int32_t x, int32_t y) {
    if (!segment_) return grabPlain(x, y);
    xcb_connection_t* c = connection_->raw();
    auto cookie = xcb_shm_get_image(c, connection_->root(), int16_t(x), int16_t(y), uint16_t(width_),
                                    uint16_t(height_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_shm_get_image_reply(c, cookie, &error);
    free(error);
    if (!reply) return false;
    free(reply);
    return true;
}

bool ShmImage::grabPlain(int32_t x, int32_t y) {
    xcb_connection_t* c = connection_->raw();
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root(), int16_t(x), int16_t(y),
                                uint16_t(width_), uint16_t(height_), ~0u);
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_image_reply(c, cookie, &error);
    free(error);
    if (!reply) return false;
    const size_t length = size_t(xcb_get_image_data_length(reply));
    std::memcpy(plain_.data(), xcb_get_image_data(reply), std::min(length, plain_.size()));
    free(reply);
    return true;
}

}  // namespace tessam
