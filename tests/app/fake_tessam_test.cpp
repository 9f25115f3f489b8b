// The fake controller of the view tests stays a double of the real one: every
// property it offers the views is Tessam's, of the same type, and every
// operation it offers is one of Tessam's invokable ones. The views' role
// names are Tessam's roles.
#include <gtest/gtest.h>

#include <cctype>

#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>

#include "controller/tessam.h"
#include "fake_tessam.h"
#include "session_role.h"

namespace tessam {
namespace {

// moc writes a parameter's type as the header spells it, with or without the namespace.
QByteArray plainType(QByteArray type) { return type.replace("tessam::", ""); }

TEST(FakeTessamAgainstTessam, EveryPropertyOfTheFakeIsTessamsWithItsType) {
    const QMetaObject& fake = FakeTessam::staticMetaObject;
    const QMetaObject& real = Tessam::staticMetaObject;
    ASSERT_GT(fake.propertyCount(), fake.propertyOffset());
    for (int i = fake.propertyOffset(); i < fake.propertyCount(); ++i) {
        const QMetaProperty property = fake.property(i);
        SCOPED_TRACE(property.name());
        const int index = real.indexOfProperty(property.name());
        ASSERT_GE(index, 0) << "Tessam publishes no such property";
        const QMetaProperty published = real.property(index);
        if (published.isEnumType()) {
            // QML reads an enum as its number.
            EXPECT_EQ(property.metaType(), QMetaType::fromType<int>()) << property.typeName();
        } else {
            EXPECT_EQ(property.metaType(), published.metaType()) << property.typeName() << " against "
                                                                 << published.typeName();
        }
        EXPECT_EQ(property.isConstant(), published.isConstant());
        EXPECT_TRUE(published.hasNotifySignal() || published.isConstant());
    }
}

TEST(FakeTessamAgainstTessam, EveryOperationOfTheFakeIsTessamsWithItsSignature) {
    const QMetaObject& fake = FakeTessam::staticMetaObject;
    const QMetaObject& real = Tessam::staticMetaObject;
    int operations = 0;
    for (int i = fake.methodOffset(); i < fake.methodCount(); ++i) {
        const QMetaMethod method = fake.method(i);
        if (method.methodType() != QMetaMethod::Method) continue;
        ++operations;
        SCOPED_TRACE(method.methodSignature().toStdString());
        bool found = false;
        for (int j = real.methodOffset(); j < real.methodCount() && !found; ++j) {
            const QMetaMethod operation = real.method(j);
            if (operation.methodType() != QMetaMethod::Method || operation.name() != method.name()) continue;
            if (operation.parameterCount() != method.parameterCount()) continue;
            bool same = operation.returnMetaType() == method.returnMetaType();
            for (int p = 0; same && p < method.parameterCount(); ++p) {
                same = plainType(operation.parameterTypeName(p)) == plainType(method.parameterTypeName(p));
            }
            found = same;
        }
        EXPECT_TRUE(found) << "Tessam has no such invokable operation";
    }
    EXPECT_GT(operations, 0);
}

TEST(FakeTessamAgainstTessam, TheViewsRoleNamesAreTessamsRoles) {
    const QMetaEnum roles = QMetaEnum::fromType<Tessam::Role>();
    const QMetaEnum names = QMetaEnum::fromType<SessionRole::Value>();
    ASSERT_EQ(names.keyCount(), roles.keyCount());
    for (int i = 0; i < roles.keyCount(); ++i) {
        QByteArray key(roles.key(i));
        key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
        SCOPED_TRACE(key.toStdString());
        bool known = false;
        EXPECT_EQ(names.keyToValue(key.constData(), &known), roles.value(i));
        EXPECT_TRUE(known);
    }
}

}  // namespace
}  // namespace tessam
