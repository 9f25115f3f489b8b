/*
 * Hands jobs to Qt's global thread pool without waiting for them.
 */
#include "qt/background_task.h"

#include <QThreadPool>

namespace tessam {

void BackgroundTask::start(std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); }

}  // namespace tessam
