#include "timing_wheel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QWheelEvent>

namespace tessam {

namespace {

// A light face, so the wheel stands out on the white side panel.
const QColor faceColor(0xf2, 0xf2, 0xf7);
const QColor tickColor(0x6e, 0x6e, 0x73);
const QColor markerColor(0x00, 0x7a, 0xff);

double stepFor(Qt::KeyboardModifiers modifiers) { return modifiers.testFlag(Qt::ShiftModifier) ? 10 : 1; }

}  // namespace

TimingWheel::TimingWheel(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAntialiasing(true);
}

void TimingWheel::setValue(double value) {
    if (value == value_ || (std::isnan(value) && std::isnan(value_))) return;
    value_ = value;
    update();
    Q_EMIT valueChanged();
}

void TimingWheel::set(double value) {
    if (!std::isfinite(value)) return;
    // std::round takes halves away from zero.
    const double kept = std::clamp(std::round(value), -limit, limit);
    if (kept != value_) {
        value_ = kept;
        Q_EMIT valueChanged();
    }
    update();
    Q_EMIT changed(value_);
}

void TimingWheel::mousePressEvent(QMouseEvent* event) {
    start_ = event->position();
    startValue_ = value_;
    // The side panel scrolls; a vertical drag belongs to the wheel.
    setKeepMouseGrab(true);
    event->accept();
}

void TimingWheel::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    // From where the drag began, so the value does not drift.
    set(startValue_ + ((p.x() - start_.x()) + (start_.y() - p.y())) * stepFor(event->modifiers()));
    event->accept();
}

void TimingWheel::wheelEvent(QWheelEvent* event) {
    // Touchpads report points, wheels notches of 120.
    const double delta =
        event->pixelDelta().y() != 0 ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    set(value_ + delta * stepFor(event->modifiers()));
    event->accept();
}

void TimingWheel::paint(QPainter* painter) {
    const QRectF r = boundingRect().adjusted(5, 5, -5, -5);
    if (r.width() <= 0 || r.height() <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);

    painter->setPen(Qt::NoPen);
    painter->setBrush(faceColor);
    painter->drawEllipse(r);

    const QPointF c = r.center();
    const double radius = std::min(r.width(), r.height()) / 2;
    // One degree per millisecond, clockwise as y grows downwards. A number
    // that is not finite draws the wheel at rest.
    const double turn = std::isfinite(value_) ? std::fmod(value_, 360.0) * std::numbers::pi / 180 : 0;
    QPen pen(tickColor, 1.5);
    painter->setPen(pen);
    for (int i = 0; i < 24; ++i) {
        const double angle = i * std::numbers::pi / 12 + turn;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter->drawLine(c + direction * (radius - 4), c + direction * (radius - 10));
    }

    painter->setPen(Qt::NoPen);
    painter->setBrush(markerColor);
    painter->drawEllipse(QRectF(c.x() - 5, r.top() + 13, 10, 10));
}

}  // namespace tessam
