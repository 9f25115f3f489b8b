#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "qt/published_property.h"
#include "shell/injected_input_filter.h"

namespace tessam {

// What the sharing notice's view shows and changes: the sheet with the host
// controls open (`expanded`), collapsed to the dot (`compact`), a recording
// running (`recording`), and the pointer over the notice (`hovered`). Main
// thread only. `compact` and `expanded` are never true together.
class NoticeState : public QObject {
    Q_OBJECT
    TESSAM_BOUND(bool, expanded, setExpanded) = false;
    TESSAM_BOUND(bool, compact, setCompact) = false;
    TESSAM_BOUND(bool, recording, setRecording) = false;
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered)

public:
    explicit NoticeState(QObject* parent = nullptr);

    bool hovered() const { return hovered_; }
    void setHovered(bool value) { hovered_ = value; }

    // Installed by the notice while its panel shows; the view calls it after
    // it changed the state, so the panel takes the new form.
    std::function<void()> resize;

    // The view's actions.
    // Opens the sheet, or closes it back to the bar.
    Q_INVOKABLE void toggleControls();
    // The pointer entered (true) or left (false) the notice.
    Q_INVOKABLE void pointerInside(bool inside);
    Q_INVOKABLE void callResize();
    // Whether the press that a consent button just took came from injected
    // input: such a click gives no consent. False without a filter.
    Q_INVOKABLE bool lastPressInjected() const;

    // Installed by the notice.
    std::shared_ptr<InjectedInputFilter> injectedInput;

signals:
    void stateChanged();

private:
    bool hovered_ = false;
};

}  // namespace tessam
