#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "timing_wheel.h"

namespace tessam {

// Makes the wheel a type of the window's QML module.
struct TimingWheelType {
    Q_GADGET
    QML_FOREIGN(tessam::TimingWheel)
    QML_NAMED_ELEMENT(TimingWheel)
};

}  // namespace tessam
