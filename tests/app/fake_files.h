/*
 * Holds file-transfer values as plain public fields and exposes them as Qt properties that share
 * one change signal. A test changes a value through set(), and views bound to the properties read
 * it again.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tessam {

// Stands in for the file-transfer model in view tests: the values the views
// read, named and typed as the model publishes them.
class FakeFiles : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready MEMBER ready NOTIFY changed)
    Q_PROPERTY(bool busy MEMBER busy NOTIFY changed)
    Q_PROPERTY(bool hasIncoming MEMBER hasIncoming NOTIFY changed)
    Q_PROPERTY(QString incomingName MEMBER incomingName NOTIFY changed)
    Q_PROPERTY(QString incomingSizeText MEMBER incomingSizeText NOTIFY changed)
    Q_PROPERTY(bool requested MEMBER requested NOTIFY changed)
    Q_PROPERTY(QString title MEMBER title NOTIFY changed)
    Q_PROPERTY(QString message MEMBER message NOTIFY changed)
    Q_PROPERTY(double fraction MEMBER fraction NOTIFY changed)
    Q_PROPERTY(QString detail MEMBER detail NOTIFY changed)
    Q_PROPERTY(QString savedPath MEMBER savedPath NOTIFY changed)
    Q_PROPERTY(bool completed MEMBER completed NOTIFY changed)
    Q_PROPERTY(QStringList clipboardNames MEMBER clipboardNames NOTIFY changed)
    Q_PROPERTY(bool pullExpected MEMBER pullExpected NOTIFY changed)

public:
    bool ready = false;
    bool busy = false;
    bool hasIncoming = false;
    QString incomingName;
    QString incomingSizeText;
    bool requested = false;
    QString title;
    QString message;
    double fraction = 0;
    QString detail;
    QString savedPath;
    bool completed = false;
    QStringList clipboardNames;
    bool pullExpected = false;

    // The name must be that of a declared property: for another, Qt adds a dynamic property and
    // leaves the fields as they were. Assigning a field directly emits nothing, so bound views
    // would keep the old value.
    void set(const char* name, const QVariant& value) {
        setProperty(name, value);
        // Emitted even when the value is the same, so one set() can signal twice: the property's
        // own write already signals a real change.
        emit changed();
    }

signals:
    void changed();
};

}  // namespace tessam
