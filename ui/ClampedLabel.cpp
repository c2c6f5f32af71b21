/*
 * Draws plain text in a limited number of wrapped lines. The private lines() does the wrapping for
 * both heightForWidth and paintEvent, so the height asked for and the lines painted agree at the
 * same width and font.
 */
#include "ClampedLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

// A limit below one is raised to one, so there is a last line to elide into.
ClampedLabel::ClampedLabel(const QFont& font, int maxLines, QWidget* parent)
    : QLabel(parent), maxLines_(std::max(1, maxLines)) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag layouts would not ask heightForWidth, and wrapped text would not get its
    // height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString& text) {
    QLabel::setText(text);
    setToolTip(text);
    updateGeometry();
}

QStringList ClampedLabel::lines(int width) const {
    QStringList out;
    const QString all = text();
    if (all.isEmpty() || width <= 0) return out;
    QTextLayout layout(all, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int n = 0; n < maxLines_; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // With two lines allowed and a second line covering characters 10 to 19 of 30, everything
        // from 10 on is handed to elidedText, which cuts it to the width.
        if (n == maxLines_ - 1 && line.textStart() + line.textLength() < all.size()) {
            // What does not fit is elided into the last line.
            out.append(fontMetrics().elidedText(all.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        out.append(all.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
}

int ClampedLabel::heightForWidth(int width) const {
    // Empty text still takes the height of one line.
    const auto count = std::max<qsizetype>(1, lines(width).size());
    // Some fonts draw the underscore below their descent; the room under the last line keeps
    // "IMG_0001.JPG" from reading as "IMG 0001.JPG".
    return static_cast<int>(count) * fontMetrics().lineSpacing() + fontMetrics().descent();
}

QSize ClampedLabel::sizeHint() const {
    // The preferred size puts the text on one line, with a pixel to spare beyond its measured
    // advance.
    const int width = fontMetrics().horizontalAdvance(text()) + 1;
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const int spacing = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : lines(width())) {
        p.drawText(QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, line);
        y += spacing;
    }
}
