// The CPU time the guest's window spends per frame on showing the other
// computer's 1920×1080 picture at 30 frames a second: the QML binding, the
// canvas's upload and the drawing, and the window's flush. Needs an X display
// (run inside scripts/with-test-services). The scene graph is the one the
// application picks (Qt Quick's software renderer where only a software GL
// would draw, as on Xvfb); QT_QUICK_BACKEND=opengl measures OpenGL drawn by
// Mesa's software rasterizer in this process, whose threads count too.
// Counters: cpu_ms_per_frame over all threads of the process, and the frames
// actually shown; the label names the scene graph.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "scene_graph_choice.h"

Q_IMPORT_QML_PLUGIN(NimbrelPlugin)

namespace tessam {
namespace {

// Publishes pictures the way the controller does: a QImage property.
class PictureSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)

public:
    QImage image() const { return image_; }
    void setImage(const QImage& image) {
        image_ = image;
        emit imageChanged();
    }

signals:
    void imageChanged();

private:
    QImage image_;
};

double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "bench_remote_canvas";
    static char* argv[] = {name, nullptr};
    static auto* app = [] {
        auto* made = new QGuiApplication(argc, argv);
        SceneGraphChoice::apply();
        return made;
    }();
    return *app;
}

// Decoded pictures as the controller publishes them: a new buffer each, here
// a few made in advance so that making them is not measured.
std::vector<QImage> pictures() {
    std::vector<QImage> list;
    for (int i = 0; i < 4; ++i) {
        QImage image(1920, 1080, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) row[x] = qRgb((x + i * 40) & 0xFF, (y + i * 20) & 0xFF, (x ^ y) & 0xFF);
        }
        list.push_back(image);
    }
    return list;
}

void BM_RemotePictureAt30Fps(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display: run inside scripts/with-test-services");
        return;
    }
    application();
    const int width = int(state.range(0));
    const int height = int(state.range(1));

    QQmlEngine engine;
    PictureSource source;
    QQmlContext context(&engine);
    context.setContextProperty(QStringLiteral("source"), &source);
    QQmlComponent component(&engine);
    // The picture reaches the canvas through a binding, as in the window.
    component.setData("import QtQuick\nimport Nimbrel\n"
                      "Window { visible: true; color: 'black'\n"
                      "  RemoteCanvas { anchors.fill: parent; image: source.image }\n"
                      "}\n",
                      QUrl(QStringLiteral("qrc:/bench/remote-canvas.qml")));
    std::unique_ptr<QObject> root(component.create(&context));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    window->resize(width, height);
    window->show();

    int swapped = 0;
    QEventLoop waiting;
    // Swaps may come from the render thread; the count is read on this one.
    QObject::connect(window, &QQuickWindow::frameSwapped, &waiting, [&] {
        ++swapped;
        waiting.quit();
    }, Qt::QueuedConnection);
    // Sleeps in the event loop for up to `ms`; a shown frame ends it early.
    const auto wait = [&](int ms) {
        QTimer::singleShot(ms, &waiting, &QEventLoop::quit);
        waiting.exec();
    };
    const auto list = pictures();
    const auto show = [&](int index) {
        const int before = swapped;
        source.setImage(list[index % list.size()]);
        QElapsedTimer waited;
        waited.start();
        while (swapped == before && waited.elapsed() < 1000) wait(1000);
    };
    // Until the window is up and the first pictures went through.
    for (int i = 0; i < 10; ++i) show(i);

    constexpr double interval = 1.0 / 30;
    int frames = 0;
    const int firstSwap = swapped;
    const double cpu0 = processCpu();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        show(frames);
        ++frames;
        // The next picture comes at its time, 30 a second.
        const qint64 due = qint64(frames * interval * 1000);
        while (clock.elapsed() < due) wait(int(due - clock.elapsed()));
    }
    const double cpu = processCpu() - cpu0;
    state.counters["cpu_ms_per_frame"] = cpu / frames * 1000;
    state.counters["frames_shown"] = swapped - firstSwap;
    const auto api = window->rendererInterface()->graphicsApi();
    state.SetLabel(api == QSGRendererInterface::Software ? "software" :
                   api == QSGRendererInterface::OpenGL   ? "OpenGL" :
                                                           "other");
}

// The remote area of the default window beside the side panel, and full screen.
BENCHMARK(BM_RemotePictureAt30Fps)
    ->Args({850, 616})
    ->Args({1920, 1080})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tessam

#include "remote_canvas_bench.moc"
