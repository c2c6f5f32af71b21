// A decorative symbol of a fixed size, drawn when painted so that it is sharp at any pixel
// ratio, in a colour taken from the current palette.
#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>

#include "Symbols.h"

class SymbolView : public QWidget {
    Q_OBJECT
public:
    using Colour = std::function<QColor(const QPalette&)>;

    SymbolView(Symbol symbol, int side, Colour colour, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Symbol symbol_;
    Colour colour_;
    QIcon icon_;  // tinted for the current palette; made again when the palette changes
};
