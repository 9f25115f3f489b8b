#pragma once

#include <functional>

#include <QObject>

namespace tessam {

// What the sharing notice's view shows and changes: the sheet with the host
// controls open (`expanded`), collapsed to the dot (`compact`), a recording
// running (`recording`), and the pointer over the notice (`hovered`). Main
// thread only. `compact` and `expanded` are never true together.
class NoticeState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered)

public:
    explicit NoticeState(QObject* parent = nullptr);

    bool expanded() const { return expanded_; }
    bool compact() const { return compact_; }
    bool recording() const { return recording_; }
    bool hovered() const { return hovered_; }

    void setExpanded(bool value);
    void setCompact(bool value);
    void setRecording(bool value);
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

signals:
    void expandedChanged();
    void compactChanged();
    void recordingChanged();

private:
    bool expanded_ = false;
    bool compact_ = false;
    bool recording_ = false;
    bool hovered_ = false;
};

}  // namespace tessam
