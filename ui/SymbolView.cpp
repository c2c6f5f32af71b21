/*
 * Paints one symbol in a fixed square, building its icon at the first paint and keeping it for
 * later ones.
 */
#include "SymbolView.h"

#include <QEvent>
#include <QPainter>

#include "Decorative.h"

SymbolView::SymbolView(Symbol symbol, int side, Colour colour, QWidget* parent)
    : QWidget(parent), symbol_(symbol), colour_(std::move(colour)) {
    setFixedSize(side, side);
    Decorative::mark(this);
}

void SymbolView::paintEvent(QPaintEvent*) {
    if (icon_.isNull()) icon_ = Symbols::icon(symbol_, colour_(palette()));
    QPainter p(this);
    icon_.paint(&p, rect());
}

void SymbolView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Dropping the icon makes the next paint ask colour_ again with the new palette.
        icon_ = QIcon();
        update();
    }
}
