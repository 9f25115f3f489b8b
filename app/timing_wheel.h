#pragma once

#include <QPointF>
#include <QQuickPaintedItem>

class QPainter;

namespace tessam {

// A small jog wheel that turns a time in whole milliseconds: dragging moves
// it one millisecond per point (right or up raises it), the vertical scroll
// one per notch, ten times as much while Shift is held; it stays within
// ±2000 ms. It shows whatever number it is given and reports each change
// made with it through `changed`; the owner writes the number back.
// Main thread only.
class TimingWheel : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)

public:
    static constexpr double limit = 2000;

    explicit TimingWheel(QQuickItem* parent = nullptr);

    double value() const { return value_; }
    // The bound number, shown as given: no rounding, no clamping.
    void setValue(double value);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void valueChanged();
    // After every value the user set with the wheel, also an unchanged one.
    void changed(double value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void set(double value);

    double value_ = 0;
    QPointF start_;
    double startValue_ = 0;
};

}  // namespace tessam
