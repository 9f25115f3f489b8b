#pragma once

// Declares a published field of a QObject: the stored value, its getter, its
// change signal and a setter that signals only real changes. Every change
// also emits the class's `stateChanged()`, which the derived properties use.
//
//   TESSAM_PUBLISHED(bool, active, setActive) = false;   // changed by the object only
//   TESSAM_BOUND(bool, settings, setSettings) = true;    // the window writes it too
//
// The _IN forms keep the value in a member struct instead, as `store.name`:
//
//   TESSAM_PUBLISHED_IN(session_, bool, active, setActive)
//
// A value another object keeps is read from it; the object reports its
// changes and the class emits the signal itself:
//
//   TESSAM_FORWARDED(bool, busy, helper_->busy())

// The setter all forms share; `field` is where the value is kept.
#define TESSAM_PUBLISHED_SETTER_AT(Type, name, Setter, field) \
    void Setter(const Type& value) {                          \
        if (field == value) return;                           \
        field = value;                                        \
        Q_EMIT name##Changed();                               \
        Q_EMIT stateChanged();                                \
    }

#define TESSAM_PUBLISHED_AT(Type, name, Setter, field)   \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed) \
public:                                                  \
    Type name() const { return field; }                  \
Q_SIGNALS:                                               \
    void name##Changed();                                \
private:                                                 \
    TESSAM_PUBLISHED_SETTER_AT(Type, name, Setter, field)

#define TESSAM_BOUND_AT(Type, name, Setter, field)                    \
    Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed) \
public:                                                               \
    Type name() const { return field; }                               \
    TESSAM_PUBLISHED_SETTER_AT(Type, name, Setter, field)             \
Q_SIGNALS:                                                            \
    void name##Changed();                                             \
private:

#define TESSAM_PUBLISHED(Type, name, Setter) TESSAM_PUBLISHED_AT(Type, name, Setter, name##_) Type name##_
#define TESSAM_BOUND(Type, name, Setter) TESSAM_BOUND_AT(Type, name, Setter, name##_) Type name##_
#define TESSAM_PUBLISHED_IN(store, Type, name, Setter) TESSAM_PUBLISHED_AT(Type, name, Setter, store.name)
#define TESSAM_BOUND_IN(store, Type, name, Setter) TESSAM_BOUND_AT(Type, name, Setter, store.name)

#define TESSAM_FORWARDED(Type, name, source)              \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed) \
public:                                                  \
    Type name() const { return source; }                 \
Q_SIGNALS:                                               \
    void name##Changed();                                \
private:
