#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLatin1String>
#include <QString>

namespace ui {

// What screen readers and automation tools see of one of our widgets (W): Qt's
// widget interface, one more of Qt's interfaces (Interface, asked for as
// kType), and ValueText() as the widget's value.
template <class W, class Interface, QAccessible::InterfaceType kType>
class AccessibleWidget : public QAccessibleWidget, public Interface {
public:
    AccessibleWidget(W* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    W* Widget() const { return static_cast<W*>(widget()); }
    virtual QString ValueText() const = 0;

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return ValueText();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == kType)
            return static_cast<Interface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
};

// Installs, once, the factory that gives every W an Accessible(W*).
template <class W, class Accessible> void InstallAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& className, QObject* object) {
            if (className == QLatin1String(W::staticMetaObject.className()) && object &&
                object->isWidgetType())
                return static_cast<QAccessibleInterface*>(new Accessible(static_cast<W*>(object)));
            return static_cast<QAccessibleInterface*>(nullptr);
        });
        return true;
    }();
    (void)installed;
}

} // namespace ui
