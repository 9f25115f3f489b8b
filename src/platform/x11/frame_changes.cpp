/*
 * Works out which screen rows to read again when two pictures are filled in turn. plan gathers in
 * changed_ where the new frame may differ from the newest picture and adds missed_, what the older
 * one lacks. Once those rows are read and painted, taken swaps the roles: what just changed is
 * what the other picture now misses. So taken belongs after the plan whose rows were read, and
 * reset is the way out when the pictures can't be relied on.
 */
#include "platform/x11/frame_changes.h"

#include <algorithm>

namespace tessam {

namespace {

// Row spans closer than this are read as one: a request costs more than a
// few rows.
constexpr int32_t joinGap = 16;

void append(std::vector<PixelRect>& to, const std::vector<PixelRect>& rects) {
    to.insert(to.end(), rects.begin(), rects.end());
}

}  // namespace

FrameChanges::FrameChanges(int32_t width, int32_t height) : screen_{0, 0, width, height} {}

void FrameChanges::reset() {
    newest_ = false;
    missed_.clear();
}

std::vector<RowSpan> FrameChanges::plan(const std::optional<std::vector<PixelRect>>& drawn, const Overlay& overlay) {
    planned_ = overlay;
    changed_.clear();
    if (!newest_ || !drawn) {
        changed_.push_back(screen_);
    } else if (overlay.own == last_.own) {
        // Under our unchanged windows the picture stays black whatever is drawn.
        PixelRegion visible;
        for (const auto& rect : *drawn) visible.add(rect);
        for (const auto& rect : overlay.own.rects()) visible.subtract(rect);
        append(changed_, visible.rects());
    } else {
        // Our windows moved: their old area needs its real pixels back and the new one has to be
        // covered.
        append(changed_, *drawn);
        append(changed_, last_.own.rects());
        append(changed_, overlay.own.rects());
    }
    // The old place has to be restored and the new one drawn; a new image at the same place counts
    // too.
    if (newest_ && (overlay.cursor != last_.cursor || overlay.cursorSerial != last_.cursorSerial)) {
        if (last_.cursor) changed_.push_back(*last_.cursor);
        if (overlay.cursor) changed_.push_back(*overlay.cursor);
    }
    // A copy, because taken needs changed_ free of the older picture's own backlog.
    auto read = changed_;
    // Tested before the backlog and the pointer are added, so an unchanged screen costs no read.
    if (rowsOf(read).empty()) return {};
    append(read, missed_);
    // The pointer is blended, not painted: it goes onto freshly read pixels only.
    if (overlay.cursor) read.push_back(*overlay.cursor);
    return rowsOf(read);
}

void FrameChanges::taken(const Overlay& painted) {
    missed_ = changed_;
    // The rows were chosen for the planned windows; where the painted ones differ, the other
    // picture must catch up on both areas.
    if (!(painted.own == planned_.own)) {
        append(missed_, planned_.own.rects());
        append(missed_, painted.own.rects());
    }
    last_ = painted;
    newest_ = true;
}

std::vector<RowSpan> FrameChanges::rowsOf(const std::vector<PixelRect>& rects) const {
    std::vector<RowSpan> rows;
    for (const auto& rect : rects) {
        const PixelRect inside = rect.intersected(screen_);
        if (!inside.empty()) rows.push_back({inside.y, inside.height});
    }
    std::sort(rows.begin(), rows.end(), [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
    std::vector<RowSpan> joined;
    for (const auto& span : rows) {
        // Rows 0–9 and a span of 4 from row 26 become one span of 30, since 26 <= 0 + 10 + 16; a
        // start at 27 would stay separate.
        if (!joined.empty() && span.first <= joined.back().first + joined.back().count + joinGap) {
            auto& last = joined.back();
            last.count = std::max(last.first + last.count, span.first + span.count) - last.first;
        } else {
            joined.push_back(span);
        }
    }
    return joined;
}

}  // namespace tessam
