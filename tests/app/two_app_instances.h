#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <QColor>
#include <QImage>
#include <QString>

#include <xcb/xcb.h>

#include "app_instance.h"
#include "screen_controls.h"
#include "support/netns_pair.h"

namespace tessam {

// Two copies of the application on one X display, as two people on two
// computers of one local network: each in a network namespace of its own,
// joined by a veth pair with private addresses, with its own home, session
// bus, keyring and machine ID. The host (left) is called by the guest (right)
// with the host's private link, as a user does: copy the link, paste it into
// the call field, press "Llamar", and "Aceptar" on the host. Each step says
// what went wrong, or nothing.
class TwoAppInstances {
public:
    // The window size of both, side by side on 1920 × 1080.
    static constexpr int windowWidth = 950, windowHeight = 620;
    static constexpr int guestLeft = 966, top = 30;

    explicit TwoAppInstances(const std::string& binary) {
        if (!pair_.ok()) {
            error_ = "cannot build two network namespaces (needs root and iproute2)";
            return;
        }
        if (!pair_.addAddress(pair_.a, pair_.vethA, "10.231.7.1/24") ||
            !pair_.addAddress(pair_.b, pair_.vethB, "10.231.7.2/24")) {
            error_ = "cannot give the namespaces their addresses";
            return;
        }
        host = std::make_unique<AppInstance>(AppInstance::Options{
            "host", binary, pair_.in(pair_.a, {}), "1a1a1a1a1a1a4a1a8a1a1a1a1a1a1a1a", false, {}});
        guest = std::make_unique<AppInstance>(AppInstance::Options{
            "guest", binary, pair_.in(pair_.b, {}), "2b2b2b2b2b2b4b2b8b2b2b2b2b2b2b2b", false, {}});
        if (!host->ok()) error_ = host->error();
        else if (!guest->ok()) error_ = guest->error();
    }

    const std::string& error() const { return error_; }

    // Both windows are up, side by side, and the host can be called.
    std::string waitIdle() {
        for (auto* instance : {host.get(), guest.get()}) {
            if (!instance->window()) return "no window appeared; log:\n" + instance->log();
            if (!instance->controls()) return "no accessibility bus for " + std::to_string(instance->pid());
        }
        // Each window is where it was put, and drawn there, once its ID row shows inside it.
        for (auto [instance, left] : {std::pair{host.get(), 0}, std::pair{guest.get(), guestLeft}}) {
            place(instance->window(), left);
            const QRect frame(left, top, windowWidth, windowHeight);
            if (!ScreenControls::waitUntil([&] {
                    const auto label = instance->controls()->find(QStringLiteral("MI ID"));
                    return label && frame.contains(*label);
                })) {
                const auto label = instance->controls()->find(QStringLiteral("MI ID"));
                return "a window did not move into place (" + std::to_string(instance->pid()) + instance->controls()->texts() + "): its ID row is at " +
                       (label ? std::to_string(label->x()) + "," + std::to_string(label->y()) : std::string("?"));
            }
        }
        if (!host->controls()->waitShown(QStringLiteral("Disponible para recibir llamadas"), 30)) {
            return "the host never became available; shown:" + host->controls()->texts() + "\nlog:\n" + host->log();
        }
        return {};
    }

    // The host copies its link; the guest pastes it and calls.
    std::string call() {
        ScreenControls& h = *host->controls();
        ScreenControls& g = *guest->controls();
        if (!h.click(QStringLiteral("Copiar mi enlace privado"))) {
            return "no \"Copiar mi enlace privado\" on the host; shown:" + h.texts();
        }
        // The call field lies between its heading and the call button.
        const auto heading = g.find(QStringLiteral("Conectar con otra persona"));
        const auto button = g.find(QStringLiteral("Llamar"));
        if (!heading || !button) return "no call box on the guest; shown:" + g.texts();
        const int x = heading->left() + 40, y = (heading->bottom() + button->top()) / 2;
        run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        // Over the link of an earlier call, if the field still holds one.
        if (!g.key("ctrl+a ctrl+v", guest->window())) return "cannot paste on the guest";
        // The button is enabled once the field holds the link.
        if (!ScreenControls::waitUntil([&] { return g.enabled(QStringLiteral("Llamar")); }, 10)) {
            return "\"Llamar\" stayed disabled after pasting; shown:" + g.texts();
        }
        if (!g.click(QStringLiteral("Llamar"))) return "cannot press \"Llamar\"";
        return {};
    }

    // The host is asked; the text of its prompt, or none.
    std::optional<QString> waitIncoming() {
        std::optional<QString> prompt;
        ScreenControls::waitUntil(
            [&] {
                prompt = host->controls()->shownEndingWith(QStringLiteral(" te está llamando"));
                return prompt.has_value();
            },
            30);
        return prompt;
    }

    // This instance's device ID as its window shows it ("123 456 789 012").
    static std::optional<QString> deviceID(AppInstance& instance) {
        static const std::regex id("^[0-9]{3} [0-9]{3} [0-9]{3} [0-9]{3}$");
        for (const auto& text : instance.controls()->allTexts()) {
            if (std::regex_match(text.toStdString(), id)) return text;
        }
        return std::nullopt;
    }

    std::string accept() {
        if (!host->controls()->click(QStringLiteral("Aceptar"))) {
            return "no \"Aceptar\" on the host; shown:" + host->controls()->texts();
        }
        return {};
    }

    // The guest ends the call with "Desconectar", for which its window is
    // widened a while (in one this narrow the button lies beyond the bar's
    // edge); both are back where a call can start.
    std::string hangUp() {
        ScreenControls& g = *guest->controls();
        ScreenControls& h = *host->controls();
        // The host's opened notice lies over the right end of the guest's bar.
        if (h.shown(QStringLiteral("Recoger controles"))) {
            h.click(QStringLiteral("Recoger controles"));
            h.waitShown(QStringLiteral("Abrir controles"), 5);
        }
        const std::string id = std::to_string(guest->window());
        run("xdotool windowmove --sync " + id + " 0 " + std::to_string(top));
        run("xdotool windowsize --sync " + id + " 1900 " + std::to_string(windowHeight));
        // A click may land where the button was before the window grew: it is pressed again.
        bool ended = false;
        for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
            if (g.waitShown(QStringLiteral("Desconectar"), 5)) g.click(QStringLiteral("Desconectar"));
            ended = g.waitShown(QStringLiteral("Tu espacio de trabajo remoto"), 5);
        }
        place(guest->window(), guestLeft);
        if (!ended) return "the guest's call did not end; shown:" + g.texts() + "\nlog:\n" + guest->log();
        if (!ScreenControls::waitUntil(
                [&] { return !h.shown(QStringLiteral("Abrir controles")) && !h.shown(QStringLiteral("Recoger controles")); },
                30)) {
            return "the host's notice stayed; shown:" + h.texts();
        }
        return {};
    }

    // The host asks to record into `folder` (from its notice's controls,
    // where a menu click is no consent) and the guest allows it. The guest
    // cannot be the one recording here: the host's consent is refused to the
    // injected clicks of xdotool, as it is to the guest's.
    std::string hostRecords(const std::string& folder) {
        ScreenControls& h = *host->controls();
        if (!h.shown(QStringLiteral("Recoger controles")) && !h.click(QStringLiteral("Abrir controles"))) {
            return "no \"Abrir controles\" on the host; shown:" + h.texts();
        }
        // The first request may only start measuring the two clocks; it is asked again.
        unsigned long dialog = 0;
        for (int attempt = 0; attempt < 10 && !dialog; ++attempt) {
            if (!h.waitShown(QStringLiteral("Grabación"), 10) || !h.click(QStringLiteral("Grabación"))) {
                return "no recording menu on the host; shown:" + h.texts();
            }
            if (!h.waitShown(QStringLiteral("Grabar pantalla y audio…"), 5) ||
                !h.click(QStringLiteral("Grabar pantalla y audio…"))) {
                return "no \"Grabar pantalla y audio…\" on the host; shown:" + h.texts();
            }
            dialog = windowOf(*host, "Guardar grabación aquí", 3);
        }
        if (!dialog) return "the host's folder dialog never opened; shown:" + h.texts();
        // The folder goes into the dialog's name field, which has the focus; the
        // first Return may only take the completer's suggestion.
        run("xdotool windowactivate --sync " + std::to_string(dialog) + " key --clearmodifiers ctrl+a type '" + folder +
            "'");
        for (int i = 0; i < 3 && windowOf(*host, "Guardar grabación aquí", 1); ++i) {
            run("xdotool key --clearmodifiers Return");
        }
        if (!guest->controls()->waitShown(QStringLiteral("Permitir grabación"), 20)) {
            return "the guest was not asked to allow the recording; host shown:" + h.texts();
        }
        if (!guest->controls()->click(QStringLiteral("Permitir grabación"))) return "cannot press \"Permitir grabación\"";
        if (!h.waitShown(QStringLiteral("Grabando"), 20)) return "the host did not start recording; shown:" + h.texts();
        return {};
    }

    // The host stops its recording and the files are finished.
    std::string hostStopsRecording() {
        ScreenControls& h = *host->controls();
        if (!h.click(QStringLiteral("Grabando"))) return "no \"Grabando\" on the host; shown:" + h.texts();
        if (!h.waitShown(QStringLiteral("Detener grabación"), 5) || !h.click(QStringLiteral("Detener grabación"))) {
            return "no \"Detener grabación\" on the host; shown:" + h.texts();
        }
        if (!h.waitShown(QStringLiteral("Grabación guardada: vídeo y audio separados."), 60)) {
            return "the recording was not saved; shown:" + h.texts();
        }
        return {};
    }

    // A picture on the host's screen that no window of either copy covers:
    // magenta with a yellow square, drawn by this process.
    void drawPattern() {
        pattern_ = std::make_unique<PatternWindow>();
    }

    // The guest's window shows the pattern; false when it never did in time.
    bool waitPatternOnGuest(const std::string& shotPath, double seconds = 40) {
        return ScreenControls::waitUntil(
            [&] {
                shoot(guest->window(), shotPath);
                return PatternWindow::seenIn(QImage(QString::fromStdString(shotPath)));
            },
            seconds);
    }

    // The guest's picture stays inside its remote area: the ID row above it
    // still shows on the bar colour, left of where the host's notice may lie.
    bool guestIdRowIntact(const std::string& shotPath) {
        const auto label = guest->controls()->find(QStringLiteral("MI ID"));
        const QImage shot(QString::fromStdString(shotPath));
        if (!label || shot.isNull()) return false;
        const int y = label->center().y() - top;
        const QColor bar(0xec, 0xec, 0xec);
        int onBar = 0;
        constexpr int span = 600;
        for (int x = 0; x < span; ++x) onBar += shot.pixelColor(x, y) == bar;
        return onBar > span / 2;
    }

    // A picture of one window (or the whole screen with 0).
    static bool shoot(unsigned long window, const std::string& path) {
        const std::string which = window ? std::to_string(window) : std::string("root");
        return run("import -window " + which + " '" + path + "'");
    }

    std::unique_ptr<AppInstance> host;
    std::unique_ptr<AppInstance> guest;

private:
    // An override-redirect window of the test: magenta 780 × 860 at the
    // screen's left edge, with a yellow square of 280 in its middle.
    class PatternWindow {
    public:
        static constexpr uint32_t magenta = 0xff00ff, yellow = 0xffff00;

        PatternWindow() : c_(xcb_connect(nullptr, nullptr)) {
            if (xcb_connection_has_error(c_)) return;
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
            outer_ = make(screen->root, screen->root_visual, 0, 180, 780, 860, magenta);
            inner_ = make(outer_, screen->root_visual, 250, 290, 280, 280, yellow);
            std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        }
        ~PatternWindow() { xcb_disconnect(c_); }

        // Both colours show in a picture, yellow inside magenta, each over a
        // good many pixels (the picture is scaled down, and coded with loss).
        static bool seenIn(const QImage& image) {
            if (image.isNull()) return false;
            int magentaCount = 0, yellowCount = 0;
            QRect magentaBox, yellowBox;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (near(c, magenta)) {
                        ++magentaCount;
                        magentaBox |= QRect(x, y, 1, 1);
                    } else if (near(c, yellow)) {
                        ++yellowCount;
                        yellowBox |= QRect(x, y, 1, 1);
                    }
                }
            }
            return magentaCount > 4000 && yellowCount > 800 && magentaBox.contains(yellowBox);
        }

    private:
        static bool near(const QColor& c, uint32_t rgb) {
            const int r = int(rgb >> 16), g = int((rgb >> 8) & 0xff), b = int(rgb & 0xff);
            return std::abs(c.red() - r) < 48 && std::abs(c.green() - g) < 48 && std::abs(c.blue() - b) < 48;
        }

        xcb_window_t make(xcb_window_t parent, xcb_visualid_t visual, int x, int y, int w, int h, uint32_t colour) {
            const xcb_window_t window = xcb_generate_id(c_);
            const uint32_t values[] = {colour, 1u};
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, parent, int16_t(x), int16_t(y), uint16_t(w),
                              uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c_, window);
            return window;
        }

        xcb_connection_t* c_;
        xcb_window_t outer_ = 0, inner_ = 0;
    };

    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    // A shown window of this instance with this title, once there; 0 when none came.
    static unsigned long windowOf(AppInstance& instance, const std::string& title, double seconds) {
        unsigned long id = 0;
        ScreenControls::waitUntil(
            [&] {
                std::istringstream ids(test::commandOutput("xdotool search --all --onlyvisible --pid " +
                                                           std::to_string(instance.pid()) + " --name '^" + title +
                                                           "$' 2>/dev/null"));
                ids >> id;
                return id != 0;
            },
            seconds);
        return id;
    }

    static void place(unsigned long window, int left) {
        const std::string id = std::to_string(window);
        run("xdotool windowsize --sync " + id + " " + std::to_string(windowWidth) + " " + std::to_string(windowHeight));
        run("xdotool windowmove --sync " + id + " " + std::to_string(left) + " " + std::to_string(top));
    }

    test::NetnsPair pair_;
    std::string error_;
    std::unique_ptr<PatternWindow> pattern_;
};

}  // namespace tessam
