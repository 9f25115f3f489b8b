/*
 * Runs a callback once after a delay, using a single-shot QTimer that deletes itself after firing,
 * while the returned handle can cancel it earlier.
 */
#include "qt/qt_main_timer.h"

#include <algorithm>
#include <cmath>

#include <QPointer>
#include <QTimer>

namespace tessam {
namespace {

class QtScheduledWork final : public ScheduledWork {
public:
    explicit QtScheduledWork(QTimer* timer) : timer_(timer) {}

    void cancel() override {
        cancelled_ = true;
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();  // it may be the sender being handled right now
        }
    }

    bool isCancelled() const override { return cancelled_; }

private:
    // Becomes null once the timer has deleted itself, so a late cancel() touches nothing.
    QPointer<QTimer> timer_;
    bool cancelled_ = false;
};

}  // namespace

std::shared_ptr<ScheduledWork> QtMainTimer::after(double seconds, std::function<void()> work) {
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)]() mutable {
        timer->deleteLater();
        // Moved out first, so the captures are released when the callback ends, not at the timer's
        // deferred deletion.
        auto run = std::move(work);
        work = nullptr;
        if (run) run();
    });
    const double ms = std::isfinite(seconds) ? std::max(0.0, seconds * 1000.0) : 0.0;
    // The cap keeps the cast inside int, whose limit is 2147483647 ms; longer delays fire after
    // about 23 days.
    timer->start(static_cast<int>(std::min(ms, 2.0e9)));
    return std::make_shared<QtScheduledWork>(timer);
}

std::shared_ptr<MainTimer> QtMainTimer::shared() {
    static const auto timer = std::make_shared<QtMainTimer>();
    return timer;
}

}  // namespace tessam
