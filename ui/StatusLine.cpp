#include "StatusLine.h"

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
