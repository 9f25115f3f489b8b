#pragma once

// Declares a published field of a QObject: the stored value, its getter, its
// change signal and a setter that signals only real changes. Every change
// also emits the class's `stateChanged()`, which the derived properties use.
//
//   TESSAM_PUBLISHED(bool, active, setActive) = false;   // changed by the object only
//   TESSAM_BOUND(bool, settings, setSettings) = true;    // the window writes it too

// The setter both forms share.
#define TESSAM_PUBLISHED_SETTER(Type, name, Setter) \
    void Setter(const Type& value) {                 \
        if (name##_ == value) return;                \
        name##_ = value;                             \
        Q_EMIT name##Changed();                      \
        Q_EMIT stateChanged();                       \
    }

#define TESSAM_PUBLISHED(Type, name, Setter)            \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed) \
public:                                                  \
    Type name() const { return name##_; }                \
Q_SIGNALS:                                               \
    void name##Changed();                                \
private:                                                 \
    TESSAM_PUBLISHED_SETTER(Type, name, Setter)          \
    Type name##_

#define TESSAM_BOUND(Type, name, Setter)                             \
    Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed) \
public:                                                               \
    Type name() const { return name##_; }                             \
    TESSAM_PUBLISHED_SETTER(Type, name, Setter)                       \
Q_SIGNALS:                                                            \
    void name##Changed();                                             \
private:                                                              \
    Type name##_
