#pragma once

#include <functional>

#include <QObject>

namespace tessam {

// The stop action handed to the notice's view.
class NoticeActions : public QObject {
    Q_OBJECT

public:
    explicit NoticeActions(std::function<void()> onStop, QObject* parent = nullptr)
        : QObject(parent), onStop_(std::move(onStop)) {}

    Q_INVOKABLE void stop() {
        // A copy: stopping ends the session, which takes the panel and this object away.
        auto onStop = onStop_;
        if (onStop) onStop();
    }

private:
    std::function<void()> onStop_;
};

}  // namespace tessam
