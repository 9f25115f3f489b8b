#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include <QImage>
#include <QMetaObject>
#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QVariant>

#include "base/clock.h"
#include "canvas_cursor.h"
#include "media/frame_scaler.h"
#include "platform/x11/shortcut_capture.h"
#include "wire/remote_input.h"

namespace tessam {

// The other computer's screen on the guest. Draws the latest picture fitted
// and centred on black, with the host's pointer over it, and turns this
// computer's mouse and keys into remote input while control is held: the
// pointer over the picture once the window is the active one, the keys while
// the canvas has the keyboard focus, which it takes on a click only with an
// epoch. With the focus it also captures the system's shortcuts, so that
// they reach the host; Ctrl + Alt + Esc gives the keyboard back.
//
// Main thread. The scene graph reads the picture on its render thread while
// the main thread waits, and uploads each new picture once.
class RemoteCanvas : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)
    // The control epoch held; empty without control.
    Q_PROPERTY(QString epoch READ epoch WRITE setEpoch NOTIFY epochChanged)
    // The host's pointer as the controller publishes it: null, or a map of
    // x, y, visible, serial and localOwner.
    Q_PROPERTY(QVariant remoteCursor READ remoteCursor WRITE setRemoteCursor NOTIFY remoteCursorChanged)

public:
    static const QString shortcutsActiveText;
    static const QString shortcutsRefusedText;

    explicit RemoteCanvas(QQuickItem* parent = nullptr);
    ~RemoteCanvas() override;

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    bool hasImage() const { return !image_.isNull(); }
    QString epoch() const { return epoch_; }
    void setEpoch(const QString& epoch);
    QVariant remoteCursor() const { return remoteCursor_; }
    void setRemoteCursor(const QVariant& cursor);

    // Where the picture lies in the item; empty without a picture.
    QRectF contentRect() const;
    // The host's pointer is drawn now.
    bool drawsRemoteCursor() const;
    // Times of pointer throttling and staleness; the system clock by default.
    void setClock(std::shared_ptr<const Clock> clock) { clock_ = std::move(clock); }
    // What takes the system's shortcuts while the canvas has the keys; on X11
    // a keyboard grab by default, elsewhere none (the shortcuts stay local).
    void setShortcutCapture(std::unique_ptr<ShortcutCapture> capture);

signals:
    void imageChanged();
    void hasImageChanged();
    void epochChanged();
    void remoteCursorChanged();
    // Every remote input of the canvas, stamped with the epoch held.
    void send(const tessam::RemoteInput& input);
    // What the keyboard does now, for the user.
    void keyboardStatus(const QString& text);

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double now() const { return clock_->uptime(); }
    // One pointer input at `position`; false when nothing was sent (no
    // epoch, no picture, or outside it without `clamp`).
    bool pointer(QPointF position, RemoteInput::Action action, std::uint16_t button, bool clamp,
                 std::uint64_t flags, double delta = 0);
    // A move or drag, at most sixty a second.
    void move(QPointF position, bool clamp, std::uint64_t flags);
    // A key press or release; false when the canvas did not take it.
    bool key(const QKeyEvent& event, bool pressed);
    // Releases every key and button held on the host.
    void releaseRemoteKeys();
    void startSystemKeys();
    void stopSystemKeys();
    // Hides the local arrow over the picture while the host's pointer is drawn.
    void updatePointerShape();
    void refreshCursor();
    // The picture at `size`: the original at its own size, else scaled down or up to it.
    QImage picture(QSize size);

    QImage image_;
    bool imageDirty_ = false;
    // The software renderer copies the picture 1:1 at the size it is shown,
    // which is cheaper than its own scaling; the GPU renderers scale the original.
    FrameScaler scaler_{FrameScaler::Threads::one};
    QSize uploadedSize_;
    QString epoch_;
    QVariant remoteCursor_;
    CanvasCursor cursor_;
    std::shared_ptr<const Clock> clock_;
    double lastMove_ = -1;
    std::set<std::uint16_t> pressedButtons_;
    // Modifier keys (other than caps lock) pressed on the canvas.
    std::set<std::uint16_t> heldModifiers_;
    std::optional<QPointF> hover_;
    bool blankPointer_ = false;
    bool cursorPainted_ = false;
    std::unique_ptr<ShortcutCapture> shortcuts_;
    bool capturing_ = false;
    QTimer refresh_;
    QMetaObject::Connection windowActive_;
};

}  // namespace tessam
