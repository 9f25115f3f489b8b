#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessam {

// The controller's roles by name for the views. QML reaches only enum keys
// that begin with a capital, which Tessam::Role's do not; the values are
// Tessam::Role's (a test holds the two together).
namespace SessionRole {
Q_NAMESPACE
QML_ELEMENT

enum Value { Host = 0, Guest = 1 };
Q_ENUM_NS(Value)

}  // namespace SessionRole

}  // namespace tessam
