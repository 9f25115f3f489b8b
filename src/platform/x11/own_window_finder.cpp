#include "platform/x11/own_window_finder.h"

#include <algorithm>
#include <cstdlib>

namespace tessam {

namespace {

// Frame, wrapper, client: deep enough for the common window managers.
constexpr int maxDepth = 3;

}  // namespace

OwnWindowFinder::OwnWindowFinder(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)), pidAtom_(connection_->atom("_NET_WM_PID")) {}

PixelRegion OwnWindowFinder::find(uint32_t pid, const std::vector<uint64_t>& windows) {
    PixelRegion region;
    if (pid == 0 && windows.empty()) return region;
    auto tops = topLevels();
    markOwned(tops, pid, windows);
    // Bottom to top: our windows add area, every other window above takes it away.
    for (const auto& top : tops) {
        if (!top.viewable) continue;
        if (top.owned) {
            region.add(top.rect);
        } else {
            region.subtract(top.rect);
        }
    }
    return region;
}

std::vector<OwnWindowFinder::TopLevel> OwnWindowFinder::topLevels() {
    xcb_connection_t* c = connection_->raw();
    std::vector<TopLevel> tops;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, connection_->root()), nullptr);
    if (!tree) return tops;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    const auto total = static_cast<size_t>(count);
    tops.resize(total);
    std::vector<xcb_get_window_attributes_cookie_t> attributes(total);
    std::vector<xcb_get_geometry_cookie_t> geometries(total);
    for (int i = 0; i < count; ++i) {
        tops[size_t(i)].window = children[i];
        attributes[size_t(i)] = xcb_get_window_attributes(c, children[i]);
        geometries[size_t(i)] = xcb_get_geometry(c, children[i]);
    }
    free(tree);
    for (size_t i = 0; i < tops.size(); ++i) {
        auto* attr = xcb_get_window_attributes_reply(c, attributes[i], nullptr);
        auto* geometry = xcb_get_geometry_reply(c, geometries[i], nullptr);
        if (attr && geometry) {
            // Input-only windows draw nothing and hide nothing.
            tops[i].viewable =
                attr->map_state == XCB_MAP_STATE_VIEWABLE && attr->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            const int32_t border = geometry->border_width;
            tops[i].rect = PixelRect{int32_t(geometry->x), int32_t(geometry->y), int32_t(geometry->width) + 2 * border,
                                     int32_t(geometry->height) + 2 * border};
        }
        free(attr);
        free(geometry);
    }
    return tops;
}

void OwnWindowFinder::markOwned(std::vector<TopLevel>& tops, uint32_t pid, const std::vector<uint64_t>& windows) {
    xcb_connection_t* c = connection_->raw();
    struct Node {
        size_t top;
        xcb_window_t window;
    };
    std::vector<Node> level;
    for (size_t i = 0; i < tops.size(); ++i) {
        if (tops[i].viewable) level.push_back({i, tops[i].window});
    }
    for (int depth = 0; depth <= maxDepth && !level.empty(); ++depth) {
        const bool descend = depth < maxDepth;
        std::vector<xcb_get_property_cookie_t> pids(level.size());
        std::vector<xcb_query_tree_cookie_t> trees(level.size());
        for (size_t i = 0; i < level.size(); ++i) {
            pids[i] = xcb_get_property(c, 0, level[i].window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1);
            if (descend) trees[i] = xcb_query_tree(c, level[i].window);
        }
        std::vector<Node> next;
        for (size_t i = 0; i < level.size(); ++i) {
            TopLevel& top = tops[level[i].top];
            if (std::find(windows.begin(), windows.end(), uint64_t(level[i].window)) != windows.end()) {
                top.owned = true;
            }
            bool labelled = false;
            if (auto* reply = xcb_get_property_reply(c, pids[i], nullptr)) {
                if (reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
                    xcb_get_property_value_length(reply) >= 4) {
                    labelled = true;
                    if (pid != 0 && *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == pid) {
                        top.owned = true;
                    }
                }
                free(reply);
            }
            if (!descend) continue;
            auto* tree = xcb_query_tree_reply(c, trees[i], nullptr);
            if (!tree) continue;
            // A labelled window is a client: its children belong to it. Still
            // look inside when explicit windows are asked for, which may be
            // children of a client.
            if (!top.owned && (!labelled || !windows.empty())) {
                const xcb_window_t* children = xcb_query_tree_children(tree);
                const int count = xcb_query_tree_children_length(tree);
                for (int k = 0; k < count; ++k) next.push_back({level[i].top, children[k]});
            }
            free(tree);
        }
        level = std::move(next);
    }
}

}  // namespace tessam
