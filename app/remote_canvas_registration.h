#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "remote_canvas.h"

namespace tessam {

// Makes the canvas of the app-side classes an element of the QML module.
struct RemoteCanvasRegistration {
    Q_GADGET
    QML_FOREIGN(tessam::RemoteCanvas)
    QML_NAMED_ELEMENT(RemoteCanvas)
};

}  // namespace tessam
