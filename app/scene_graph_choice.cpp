/*
 * Gathers facts from the environment, the X server and the device nodes, then decides from them
 * alone whether Qt Quick draws in software. apply() chains probe() and preferSoftware() and sets
 * the graphics API only on a yes, so Qt's own choice stands otherwise. Without an application
 * object there is no X connection to ask, and the answer is no.
 */
#include "scene_graph_choice.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include <QByteArray>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace tessam {
namespace {

bool set(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

bool serverHasExtension(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_query_extension(connection, static_cast<uint16_t>(std::strlen(name)), name);
    // The caller owns the reply and must free it; a failed request gives null, which counts as no
    // extension.
    std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(
        xcb_query_extension_reply(connection, cookie, nullptr), &std::free);
    return reply && reply->present;
}

bool gpuDeviceNode() {
    std::error_code error;
    if (std::filesystem::exists("/dev/nvidiactl", error)) return true;
    // With the error code, a missing /dev/dri gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

}  // namespace

bool SceneGraphChoice::preferSoftware(const Facts& facts) {
    if (facts.chosenByUser || !facts.x11) return false;
    if (facts.softwareGlForced) return true;
    // Both are needed: DRI3 on the server but no device node still gives true.
    return !(facts.directRendering && facts.renderDevice);
}

SceneGraphChoice::Facts SceneGraphChoice::probe() {
    Facts facts;
    facts.chosenByUser = set("QT_QUICK_BACKEND") || set("QSG_RHI_BACKEND");
    const QByteArray forced = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    facts.softwareGlForced = !forced.isEmpty() && forced != "0" && forced.toLower() != "false";
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    facts.x11 = x11 && x11->connection();
    if (facts.x11) {
        facts.directRendering = serverHasExtension(x11->connection(), "DRI3") ||
                                serverHasExtension(x11->connection(), "DRI2");
    }
    facts.renderDevice = gpuDeviceNode();
    return facts;
}

bool SceneGraphChoice::apply() {
    if (!preferSoftware(probe())) return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

}  // namespace tessam
