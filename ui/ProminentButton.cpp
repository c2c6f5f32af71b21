/*
 * Paints a filled, rounded push button by hand in place of the style's drawing. The size hint and
 * the painting measure the content alike, as text width plus icon and gap, so the space asked for
 * suits what is drawn. Painting goes from back to front: background, focus ring, then icon and
 * text centred as one group.
 */
#include "ProminentButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include "Appearance.h"

namespace {
constexpr int paddingX = 14;
constexpr int paddingY = 5;
constexpr int iconGap = 6;
}  // namespace

ProminentButton::ProminentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the hover shade in paintEvent
    // relies on.
    setAttribute(Qt::WA_Hover);
}

QSize ProminentButton::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    int width = fm.horizontalAdvance(text()) + 2 * paddingX;
    if (!icon().isNull()) width += iconSize().width() + iconGap;
    const int height = std::max(fm.height(), iconSize().height()) + 2 * paddingY;
    // Never smaller than the style's own push button, so it lines up with its neighbours.
    return QPushButton::sizeHint().expandedTo({width, height});
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF fill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = 6;

    QColor colour = Appearance::accent();
    // Pressed is tested before hover, since a button held down usually has the pointer over it and
    // would otherwise get the lighter shade.
    if (!isEnabled()) colour.setAlphaF(0.4f);
    else if (isDown()) colour = colour.darker(118);
    else if (underMouse()) colour = colour.lighter(112);
    QPainterPath shape;
    shape.addRoundedRect(fill, radius, radius);
    p.fillPath(shape, colour);

    if (hasFocus()) {
        QColor ring = Appearance::onAccent();
        ring.setAlphaF(0.85f);
        p.setPen(QPen(ring, 1.5));
        p.drawRoundedRect(fill.adjusted(2.5, 2.5, -2.5, -2.5), radius - 2, radius - 2);
    }

    QColor textColour = Appearance::onAccent();
    if (!isEnabled()) textColour.setAlphaF(0.75f);
    const QFontMetrics fm = fontMetrics();
    const int textWidth = fm.horizontalAdvance(text());
    const int iconWidth = icon().isNull() ? 0 : iconSize().width() + iconGap;
    // Icon and text are centred together: a 60-pixel text with a 16-pixel icon and the gap of 6
    // makes 82, so drawing starts 41 left of the centre.
    int x = static_cast<int>(fill.center().x()) - (textWidth + iconWidth) / 2;
    if (!icon().isNull()) {
        const QRect iconRect(x, static_cast<int>(fill.center().y()) - iconSize().height() / 2, iconSize().width(),
                             iconSize().height());
        icon().paint(&p, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        x += iconWidth;
    }
    p.setPen(textColour);
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
