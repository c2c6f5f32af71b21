#include "StatusLine.h"

#include <QPainter>

#include "Appearance.h"

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("statusLine"));
    setFont(Appearance::font(Appearance::TextStyle::callout));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setContentsMargins(Appearance::statusMargin, Appearance::statusMargin, Appearance::statusMargin,
                       Appearance::statusMargin);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The text itself is what a screen reader reads; the role is said once.
    setAccessibleDescription(QStringLiteral("Status"));
}

void StatusLine::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        QColor tint = palette().color(QPalette::WindowText);
        tint.setAlphaF(0.05f);
        p.fillRect(rect(), tint);
        tint.setAlphaF(0.14f);
        p.fillRect(QRect(0, 0, width(), 1), tint);
    }
    QLabel::paintEvent(event);
}
