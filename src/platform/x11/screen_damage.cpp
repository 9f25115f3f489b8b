/*
 * Measures what was drawn on the root window between frames with one DAMAGE object and one XFixes
 * region, both held from create to the destructor. The work has two halves: ask issues the
 * subtract and the fetch without waiting, and collect waits for the fetched region and clips it to
 * the captured area. fetch_ links them: it is set while a reply is outstanding and empty
 * otherwise.
 */
#include "platform/x11/screen_damage.h"

#include <cstdlib>

#include <xcb/damage.h>
#include <xcb/xfixes.h>

namespace tessam {

namespace {

// A region of more pieces than this is taken as its bounding box: cheaper
// to read a little more than to carve the screen into slivers.
constexpr int maxRects = 64;

bool versionAnswered(xcb_connection_t* c) {
    // Regions arrived with XFixes 2, so a server that answers 1.x, or not at all, is turned away.
    auto* fixes = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr);
    const bool regions = fixes && fixes->major_version >= 2;
    free(fixes);
    if (!regions) return false;
    // DAMAGE refuses every request until the client has announced its version.
    auto* damage = xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr);
    const bool answered = damage != nullptr;
    free(damage);
    return answered;
}

}  // namespace

std::unique_ptr<ScreenDamage> ScreenDamage::create(std::shared_ptr<X11Connection> connection) {
    xcb_connection_t* c = connection->raw();
    const auto* damageExtension = xcb_get_extension_data(c, &xcb_damage_id);
    const auto* fixesExtension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!damageExtension || !damageExtension->present || !fixesExtension || !fixesExtension->present) return nullptr;
    if (!versionAnswered(c)) return nullptr;
    const uint32_t region = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region, 0, nullptr);
    const uint32_t damage = xcb_generate_id(c);
    // Waiting for the check turns a refusal into a null result here; the region already exists by
    // then and must be given back.
    auto* error = xcb_request_check(
        c, xcb_damage_create_checked(c, damage, connection->root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
    if (error) {
        free(error);
        xcb_xfixes_destroy_region(c, region);
        xcb_flush(c);
        return nullptr;
    }
    return std::unique_ptr<ScreenDamage>(new ScreenDamage(std::move(connection), damage, region));
}

ScreenDamage::ScreenDamage(std::shared_ptr<X11Connection> connection, uint32_t damage, uint32_t region)
    : connection_(std::move(connection)), damage_(damage), region_(region) {}

ScreenDamage::~ScreenDamage() {
    xcb_connection_t* c = connection_->raw();
    if (fetch_) xcb_discard_reply(c, *fetch_);
    xcb_damage_destroy(c, damage_);
    xcb_xfixes_destroy_region(c, region_);
    xcb_flush(c);
}

uint32_t ScreenDamage::ask() {
    xcb_connection_t* c = connection_->raw();
    if (fetch_) xcb_discard_reply(c, *fetch_);
    // Without a repair region the whole damage moves into region_ and the DAMAGE object is left
    // empty. The fetch has to come second because it reads region_, and the next ask overwrites
    // it, so an answer nobody collected is not carried over.
    const uint32_t sequence = xcb_damage_subtract(c, damage_, XCB_NONE, region_).sequence;
    fetch_ = xcb_xfixes_fetch_region(c, region_).sequence;
    return sequence;
}

std::optional<std::vector<PixelRect>> ScreenDamage::collect(const PixelRect& area) {
    if (!fetch_) return std::nullopt;
    xcb_xfixes_fetch_region_cookie_t cookie{*fetch_};
    fetch_.reset();
    auto* reply = xcb_xfixes_fetch_region_reply(connection_->raw(), cookie, nullptr);
    if (!reply) return std::nullopt;
    const int count = xcb_xfixes_fetch_region_rectangles_length(reply);
    // 65 rectangles are reduced to their extents, 64 are used one by one; both pointers lead into
    // reply, which must outlive the loop.
    const xcb_rectangle_t* rects = count > maxRects ? &reply->extents : xcb_xfixes_fetch_region_rectangles(reply);
    const int used = count > maxRects ? 1 : count;
    std::vector<PixelRect> drawn;
    for (int i = 0; i < used; ++i) {
        // With area at (100, 50), a 30x10 rectangle at (90, 60) is clipped to 20x10 at (100, 60)
        // and stored at (0, 10).
        const PixelRect rect = PixelRect{rects[i].x, rects[i].y, rects[i].width, rects[i].height}.intersected(area);
        if (!rect.empty()) drawn.push_back(rect.translated(-area.x, -area.y));
    }
    free(reply);
    return drawn;
}

}  // namespace tessam
