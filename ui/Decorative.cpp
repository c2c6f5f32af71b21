/*
 * Hides marked widgets from screen readers: mark sets a dynamic property, and an accessibility
 * factory gives widgets carrying it an interface that reports itself invisible.
 */
#include "Decorative.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

const char* const decorativeProperty = "nimbrelDecorative";

class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

QAccessibleInterface* hiddenFactory(const QString&, QObject* object) {
    if (object && object->isWidgetType() && object->property(decorativeProperty).toBool())
        return new HiddenAccessible(static_cast<QWidget*>(object));
    // Null leaves the object to the other factories.
    return nullptr;
}

}  // namespace

namespace Decorative {

void mark(QWidget* widget) {
    // The static initializer installs the factory once, at the first call, however many widgets
    // are marked.
    static const bool installed = (QAccessible::installFactory(hiddenFactory), true);
    Q_UNUSED(installed);
    widget->setProperty(decorativeProperty, true);
}

}  // namespace Decorative
