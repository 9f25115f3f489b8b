#include "qt/qt_main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tessam {

QtMainQueue::QtMainQueue(QObject* context) : context_(context ? context : QCoreApplication::instance()) {}

void QtMainQueue::post(std::function<void()> work) {
    // A queue whose loop is gone drops the work, as a closed queue would.
    if (auto* context = context_.data()) {
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    }
}

}  // namespace tessam
