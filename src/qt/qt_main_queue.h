#pragma once

#include <memory>

#include <QPointer>

#include "base/main_queue.h"

class QObject;

namespace tessam {

// The main queue of the application: work is queued on the Qt event loop of
// the thread that owns the context object (the application's, by default).
class QtMainQueue final : public MainQueue {
public:
    // With no context, the application object, which must exist.
    explicit QtMainQueue(QObject* context = nullptr);
    void post(std::function<void()> work) override;

private:
    QPointer<QObject> context_;
};

}  // namespace tessam
