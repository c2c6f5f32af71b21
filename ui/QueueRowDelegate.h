// Draws a queue row: the photo icon, the entry's name on one line, the marks of what its file
// carries (one symbol per risk, a warning for a file that cannot be read or cleaned), and a
// checkmark with the selection background on the selected row.
#pragma once

#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>

#include "Symbols.h"

class QueueRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QIcon icon(Symbol symbol, const QColor& tint) const;

    // Tinted icons by symbol and colour, made once.
    mutable QHash<QString, QIcon> icons_;
};
