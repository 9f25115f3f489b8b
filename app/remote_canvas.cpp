#include "remote_canvas.h"

#include <algorithm>

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGClipNode>
#include <QSGGeometry>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGRendererInterface>
#include <QVariantMap>
#include <QWheelEvent>

#include "platform/x11/x11_shortcut_capture.h"
#include "remote/key_table.h"
#include "remote/modifier_flags.h"
#include "remote/wheel_steps.h"

namespace tessam {

const QString RemoteCanvas::shortcutsActiveText =
    QStringLiteral("Atajos remotos activos · Ctrl + Alt + Esc libera el teclado");
const QString RemoteCanvas::shortcutsRefusedText = QStringLiteral(
    "Para Alt + Tab y los demás atajos, cierra lo que retiene el teclado en este equipo y vuelve a hacer clic en "
    "la imagen.");

namespace {

using Action = RemoteInput::Action;

constexpr double moveInterval = 1.0 / 60;
constexpr double refreshInterval = 0.25;
constexpr std::uint16_t escapeCode = 53;
constexpr std::uint64_t releaseChord = ModifierFlags::control | ModifierFlags::option;

// The wire's modifier flags of Qt's modifiers, for events that carry no X state.
std::uint64_t flagsOf(Qt::KeyboardModifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier) flags |= ModifierFlags::shift;
    if (modifiers & Qt::ControlModifier) flags |= ModifierFlags::control;
    // AltGr is Qt's group switch; the wire carries it as option, like a key's X state.
    if (modifiers & (Qt::AltModifier | Qt::GroupSwitchModifier)) flags |= ModifierFlags::option;
    if (modifiers & Qt::MetaModifier) flags |= ModifierFlags::command;
    if (modifiers & Qt::KeypadModifier) flags |= ModifierFlags::numericPad;
    return flags;
}

std::optional<std::uint16_t> buttonOf(Qt::MouseButton button) {
    if (button == Qt::LeftButton) return 0;
    if (button == Qt::RightButton) return 1;
    return std::nullopt;
}

std::optional<RemoteCursor> cursorOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QVariantMap map = value.toMap();
    if (map.isEmpty()) return std::nullopt;
    return RemoteCursor{map.value(QStringLiteral("x")).toDouble(), map.value(QStringLiteral("y")).toDouble(),
                        map.value(QStringLiteral("visible")).toBool(),
                        map.value(QStringLiteral("serial")).toULongLong(),
                        map.value(QStringLiteral("localOwner")).toBool()};
}

// The keyboard grab on the X connection that owns the canvas's window.
std::unique_ptr<ShortcutCapture> systemShortcutCapture() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    return std::make_unique<X11ShortcutCapture>(x11->connection());
}

// The pointer drawn for the host's: an arrow whose tip is its hot spot.
constexpr QPointF arrowTip(1.5, 1.5);

QImage arrowImage() {
    QImage image(16, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(arrowTip);
    path.lineTo(1.5, 18.5);
    path.lineTo(5.5, 14.5);
    path.lineTo(8.5, 21.5);
    path.lineTo(11.5, 20.5);
    path.lineTo(8.5, 13.5);
    path.lineTo(13.5, 13.5);
    path.closeSubpath();
    painter.fillPath(path, Qt::white);
    painter.setPen(QPen(Qt::black, 1.2));
    painter.drawPath(path);
    return image;
}

// The scene-graph nodes of one canvas: black, the picture, the pointer clipped to the picture.
// A transform node, so that Qt Quick's software renderer places it like the item.
class CanvasNode final : public QSGTransformNode {
public:
    QSGRectangleNode* background = nullptr;
    QSGImageNode* picture = nullptr;
    QSGClipNode* clip = nullptr;
    QSGImageNode* pointer = nullptr;
};

// `rect` moved and sized to whole device pixels; `pixels` gets its size in them.
QRectF onPixels(const QRectF& rect, double ratio, QSize& pixels) {
    const int left = qRound(rect.left() * ratio), top = qRound(rect.top() * ratio);
    const int right = qRound(rect.right() * ratio), bottom = qRound(rect.bottom() * ratio);
    pixels = QSize(right - left, bottom - top);
    return QRectF(left / ratio, top / ratio, pixels.width() / ratio, pixels.height() / ratio);
}

void dropChild(QSGNode* parent, QSGImageNode*& child) {
    if (!child) return;
    parent->removeChildNode(child);
    delete child;
    child = nullptr;
}

}  // namespace

RemoteCanvas::RemoteCanvas(QQuickItem* parent)
    : QQuickItem(parent), clock_(SystemClock::shared()), shortcuts_(systemShortcutCapture()) {
    setFlag(ItemHasContents);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setAcceptHoverEvents(true);
    setActiveFocusOnTab(false);
    refresh_.setInterval(int(refreshInterval * 1000));
    connect(&refresh_, &QTimer::timeout, this, &RemoteCanvas::refreshCursor);
}

RemoteCanvas::~RemoteCanvas() { stopSystemKeys(); }

void RemoteCanvas::setShortcutCapture(std::unique_ptr<ShortcutCapture> capture) {
    stopSystemKeys();
    shortcuts_ = std::move(capture);
}

void RemoteCanvas::setImage(const QImage& image) {
    const bool had = hasImage();
    image_ = image;
    imageDirty_ = true;
    update();
    emit imageChanged();
    if (had != hasImage()) emit hasImageChanged();
}

void RemoteCanvas::setEpoch(const QString& epoch) {
    if (epoch == epoch_) return;
    epoch_ = epoch;
    emit epochChanged();
    // A new grant, or none, starts without the keyboard; another control
    // that holds the focus keeps it.
    if (hasActiveFocus()) setFocus(false);
    updatePointerShape();
}

void RemoteCanvas::setRemoteCursor(const QVariant& cursor) {
    remoteCursor_ = cursor;
    emit remoteCursorChanged();
    if (!cursor_.receive(cursorOf(cursor), now())) return;
    updatePointerShape();
    update();
}

QRectF RemoteCanvas::contentRect() const {
    const double w = width();
    const double h = height();
    if (image_.isNull() || w <= 0 || h <= 0) return {};
    const double scale = std::min(w / image_.width(), h / image_.height());
    const QSizeF size(image_.width() * scale, image_.height() * scale);
    return QRectF(QPointF((w - size.width()) * 0.5, (h - size.height()) * 0.5), size);
}

bool RemoteCanvas::drawsRemoteCursor() const { return cursor_.drawn(now()).has_value(); }

QSGNode* RemoteCanvas::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<CanvasNode*>(old);
    if (!node) {
        node = new CanvasNode;
        node->background = window()->createRectangleNode();
        node->background->setColor(Qt::black);
        node->appendChildNode(node->background);
        node->clip = new QSGClipNode;
        node->clip->setIsRectangular(true);
        // A clip needs its shape as geometry too, even a rectangular one.
        auto* shape = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), 4);
        shape->setDrawingMode(QSGGeometry::DrawTriangleStrip);
        node->clip->setGeometry(shape);
        node->clip->setFlag(QSGNode::OwnsGeometry);
        node->appendChildNode(node->clip);
    }
    node->background->setRect(boundingRect());
    QRectF rect = contentRect();

    if (image_.isNull()) {
        dropChild(node, node->picture);
    } else {
        QSize size = image_.size();
        const bool software = window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        if (software) rect = onPixels(rect, window()->effectiveDevicePixelRatio(), size);
        const bool added = !node->picture;
        if (added) {
            node->picture = window()->createImageNode();
            node->picture->setOwnsTexture(true);
        }
        // The one copy of each picture: its upload, from the decoded or the scaled pixels.
        if (added || imageDirty_ || size != uploadedSize_) {
            const QImage shown = picture(size);
            node->picture->setTexture(window()->createTextureFromImage(shown));
            node->picture->setFiltering(shown.size() == size && software ? QSGTexture::Nearest : QSGTexture::Linear);
            uploadedSize_ = size;
        }
        node->picture->setRect(rect);
        // Only with its texture: the renderers read it as the node joins the tree.
        if (added) node->insertChildNodeBefore(node->picture, node->clip);
    }
    imageDirty_ = false;

    node->clip->setClipRect(rect);
    QSGGeometry::updateRectGeometry(node->clip->geometry(), rect);
    node->clip->markDirty(QSGNode::DirtyGeometry);
    const auto drawn = cursor_.drawn(now());
    cursorPainted_ = drawn.has_value();
    if (drawn && !rect.isEmpty()) {
        const bool added = !node->pointer;
        if (added) {
            node->pointer = window()->createImageNode();
            node->pointer->setOwnsTexture(true);
            node->pointer->setFiltering(QSGTexture::Linear);
            node->pointer->setTexture(
                window()->createTextureFromImage(arrowImage(), QQuickWindow::TextureHasAlphaChannel));
        }
        const QPointF tip(rect.left() + rect.width() * drawn->x, rect.top() + rect.height() * drawn->y);
        node->pointer->setRect(QRectF(tip - arrowTip, node->pointer->texture()->textureSize()));
        if (added) node->clip->appendChildNode(node->pointer);
    } else {
        dropChild(node->clip, node->pointer);
    }
    return node;
}

QImage RemoteCanvas::picture(QSize size) {
    if (size == image_.size() || size.isEmpty()) return image_;
    QImage source = image_;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32_Premultiplied) {
        source.convertTo(QImage::Format_ARGB32_Premultiplied);
    }
    const VideoFrame scaled =
        scaler_.scale(VideoFrame::borrow(source.constBits(), source.width(), source.height(),
                                         std::size_t(source.bytesPerLine())),
                      size.width(), size.height());
    if (!scaled.isValid()) return image_;
    // The image holds the scaled pixels, so the scaler takes new ones while it lives.
    auto* held = new VideoFrame(scaled);
    return QImage(held->row(0), held->width, held->height, qsizetype(held->stride), source.format(),
                  [](void* frame) { delete static_cast<VideoFrame*>(frame); }, held);
}

void RemoteCanvas::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

void RemoteCanvas::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change != ItemSceneChange) return;
    stopSystemKeys();
    QObject::disconnect(windowActive_);
    if (data.window) {
        // The keyboard follows the focus, which leaves and comes back with the window's activation.
        windowActive_ = connect(data.window, &QWindow::activeChanged, this, &RemoteCanvas::updatePointerShape);
        refresh_.start();
    } else {
        refresh_.stop();
    }
}

bool RemoteCanvas::event(QEvent* event) {
    // With control, the application's shortcuts (Ctrl+Q and the like) are the host's keys.
    if (event->type() == QEvent::ShortcutOverride && !epoch_.isEmpty() && hasActiveFocus()) {
        event->accept();
        return true;
    }
    return QQuickItem::event(event);
}

bool RemoteCanvas::pointer(QPointF position, Action action, std::uint16_t button, bool clamp, std::uint64_t flags,
                           double delta) {
    const QRectF rect = contentRect();
    if (epoch_.isEmpty() || rect.width() <= 0) return false;
    const bool inside = position.x() >= rect.left() && position.x() < rect.right() && position.y() >= rect.top() &&
                        position.y() < rect.bottom();
    if (!clamp && !inside) return false;
    const double x = std::clamp((position.x() - rect.left()) / rect.width(), 0.0, 1.0);
    const double y = std::clamp((position.y() - rect.top()) / rect.height(), 0.0, 1.0);
    if (cursor_.predict(x, y, now())) {
        updatePointerShape();
        update();
    }
    emit send(RemoteInput{epoch_.toStdString(), action, x, y, button, flags, delta});
    return true;
}

void RemoteCanvas::move(QPointF position, bool clamp, std::uint64_t flags) {
    const double time = now();
    // The tolerance keeps the sums of event times from dropping every other move.
    if (lastMove_ >= 0 && time - lastMove_ < moveInterval - 1e-6) return;
    lastMove_ = time;
    pointer(position, Action::move, 0, clamp, flags);
}

void RemoteCanvas::mousePressEvent(QMouseEvent* event) {
    const auto button = buttonOf(event->button());
    if (!button) {
        event->ignore();
        return;
    }
    event->accept();
    if (!epoch_.isEmpty()) forceActiveFocus(Qt::MouseFocusReason);
    if (pointer(event->position(), Action::down, *button, false, flagsOf(event->modifiers()))) {
        pressedButtons_.insert(*button);
    }
}

void RemoteCanvas::mouseReleaseEvent(QMouseEvent* event) {
    const auto button = buttonOf(event->button());
    if (!button) {
        event->ignore();
        return;
    }
    event->accept();
    // A release whose press was not sent sends nothing.
    if (pressedButtons_.erase(*button)) pointer(event->position(), Action::up, *button, true, flagsOf(event->modifiers()));
}

void RemoteCanvas::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    hover_ = event->position();
    move(event->position(), true, flagsOf(event->modifiers()));
}

void RemoteCanvas::hoverEnterEvent(QHoverEvent* event) {
    hover_ = event->position();
    updatePointerShape();
}

void RemoteCanvas::hoverMoveEvent(QHoverEvent* event) {
    hover_ = event->position();
    updatePointerShape();
    // Like the keys, the pointer goes to the host only from the active window.
    if (window() && window()->isActive()) move(event->position(), false, flagsOf(event->modifiers()));
}

void RemoteCanvas::hoverLeaveEvent(QHoverEvent*) {
    hover_.reset();
    updatePointerShape();
    if (pressedButtons_.empty()) releaseRemoteKeys();
}

void RemoteCanvas::wheelEvent(QWheelEvent* event) {
    event->accept();
    const QPoint pixels = event->pixelDelta();
    const double amount =
        !pixels.isNull() ? pixels.y() : event->angleDelta().y() / 120.0 * pixelsPerWheelNotch;
    if (amount == 0) return;  // a sideways scroll: the wire carries only the vertical one
    const double delta = std::clamp(amount, -RemoteInput::maximumDelta, RemoteInput::maximumDelta);
    pointer(event->position(), Action::scroll, 0, false, flagsOf(event->modifiers()), delta);
}

bool RemoteCanvas::key(const QKeyEvent& event, bool pressed) {
    if (!hasActiveFocus()) return false;
    // X11 gives the key's keycode and the modifiers from before the key;
    // other platforms only the keysym and Qt's modifiers.
    const bool native = event.nativeScanCode() != 0;
    const KeyRow* row = native ? KeyTable::byXKeycode(event.nativeScanCode()) : KeyTable::byKeysym(event.nativeVirtualKey());
    if (!row) return !epoch_.isEmpty();  // swallowed: keys the host cannot take do nothing here either
    std::uint64_t flags = native ? KeyTable::flagsFromXState(event.nativeModifiers()) : flagsOf(event.modifiers());

    Action action = pressed ? Action::keyDown : Action::keyUp;
    if (row->modifier == ModifierFlags::capsLock) {
        action = Action::flags;
        if (pressed) flags ^= ModifierFlags::capsLock;  // the lock turns with the press
    } else if (row->modifier != 0) {
        action = Action::flags;
        if (pressed) {
            heldModifiers_.insert(row->code);
        } else {
            heldModifiers_.erase(row->code);
        }
        flags &= ~row->modifier;
        for (auto code : heldModifiers_) flags |= KeyTable::byCode(code)->modifier;
    } else {
        // X repeats a held key as release and press; the host repeats it itself from the presses.
        if (!pressed && event.isAutoRepeat()) return !epoch_.isEmpty();
        flags |= row->keyFlags;
    }

    if (pressed && row->code == escapeCode && (flags & releaseChord) == releaseChord) {
        releaseRemoteKeys();
        setFocus(false);
        return true;
    }
    if (epoch_.isEmpty()) return false;
    emit send(RemoteInput{epoch_.toStdString(), action, 0, 0, row->code, flags, 0});
    return true;
}

void RemoteCanvas::keyPressEvent(QKeyEvent* event) { event->setAccepted(key(*event, true)); }

void RemoteCanvas::keyReleaseEvent(QKeyEvent* event) { event->setAccepted(key(*event, false)); }

void RemoteCanvas::focusInEvent(QFocusEvent* event) {
    QQuickItem::focusInEvent(event);
    // After the focus change has completed.
    QTimer::singleShot(0, this, &RemoteCanvas::startSystemKeys);
}

void RemoteCanvas::focusOutEvent(QFocusEvent* event) {
    stopSystemKeys();
    releaseRemoteKeys();
    QQuickItem::focusOutEvent(event);
}

void RemoteCanvas::releaseRemoteKeys() {
    pressedButtons_.clear();
    heldModifiers_.clear();
    if (!epoch_.isEmpty()) emit send(RemoteInput{epoch_.toStdString(), Action::releaseAll, 0, 0, 0, 0, 0});
}

void RemoteCanvas::startSystemKeys() {
    if (epoch_.isEmpty() || !window() || !window()->isActive() || !hasActiveFocus()) return;
    // Nobody would learn whether the shortcuts work.
    if (!isSignalConnected(QMetaMethod::fromSignal(&RemoteCanvas::keyboardStatus))) return;
    capturing_ = shortcuts_ && shortcuts_->start(std::uint32_t(window()->winId()));
    emit keyboardStatus(capturing_ ? shortcutsActiveText : shortcutsRefusedText);
}

void RemoteCanvas::stopSystemKeys() {
    if (capturing_) shortcuts_->stop();
    capturing_ = false;
}


void RemoteCanvas::updatePointerShape() {
    const bool blank = hover_ && contentRect().contains(*hover_) && window() && window()->isActive() &&
                       drawsRemoteCursor();
    if (blank == blankPointer_) return;
    blankPointer_ = blank;
    if (blank) {
        setCursor(Qt::BlankCursor);
    } else {
        unsetCursor();
    }
}

void RemoteCanvas::refreshCursor() {
    // A pointer nothing moved for a second goes, and the local arrow comes back.
    updatePointerShape();
    if (cursorPainted_ != drawsRemoteCursor()) update();
}

}  // namespace tessam
