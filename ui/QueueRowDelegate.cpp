/*
 * Paints one queue row from the roles of QueueModel: background, focus outline and photo icon
 * first, then the checkmark and the marks from the right edge inwards, and last the name in what
 * is left. Each item placed on the right moves textRight, so the order of these steps decides the
 * layout. The tinted icons come from a cache shared by all rows.
 */
#include "QueueRowDelegate.h"

#include <QPainter>
#include <QPainterPath>

#include "Appearance.h"
#include "QueueModel.h"
#include "nimbrel/NimbrelEngine.h"

namespace {
constexpr int iconSide = 16;
constexpr int iconGap = 8;
constexpr qreal cornerRadius = 6;
constexpr int markSide = 12;
constexpr int markGap = 3;

// The symbol of a mark named as QueueModel::MarksRole names it.
Symbol symbolOf(const QString& mark) {
    static const std::pair<NimbrelEngine::Risk, Symbol> risks[] = {
        {NimbrelEngine::Risk::provenance, Symbol::provenance},
        {NimbrelEngine::Risk::prompt, Symbol::prompt},
        {NimbrelEngine::Risk::gps, Symbol::gps},
        {NimbrelEngine::Risk::serial, Symbol::serial}};
    // Marks arrive as text, so they are matched against the engine's risk labels. Text that equals
    // none of them, such as "Cannot be cleaned", gets the problem symbol; a risk label altered in
    // the model would end up there too.
    for (const auto& [risk, symbol] : risks)
        if (mark == QString::fromUtf8(risk.label().data(), static_cast<qsizetype>(risk.label().size())))
            return symbol;
    return Symbol::problem;
}

}  // namespace

QIcon QueueRowDelegate::icon(Symbol symbol, const QColor& tint) const {
    // The tint is part of the key, so a change of palette makes new icons instead of returning
    // ones in the old colour.
    const QString key = QString::number(static_cast<int>(symbol)) + tint.name(QColor::HexArgb);
    auto found = icons_.constFind(key);
    if (found != icons_.constEnd()) return *found;
    return *icons_.insert(key, Symbols::icon(symbol, tint));
}

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int content = std::max(option.fontMetrics.height(), iconSide);
    // The gap between rows is part of the item's height; paint() takes it off the bottom again, so
    // both must use the same value.
    return {option.rect.width(), content + 2 * Appearance::queueRowPadding + Appearance::queueRowGap};
}

void QueueRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The view uses one painter for many rows; pen, font and render hint must not leak into the
    // next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect.adjusted(0, 0, 0, -Appearance::queueRowGap);
    const bool selected = index.data(QueueModel::SelectedRole).toBool();
    const bool enabled = option.state & QStyle::State_Enabled;

    QPainterPath shape;
    // The half-pixel inset keeps the outline's centre line inside the row.
    shape.addRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    if (selected) {
        painter->fillPath(shape, Appearance::selectionBackground());
    } else if (enabled && (option.state & QStyle::State_MouseOver)) {
        QColor hover = option.palette.color(QPalette::WindowText);
        hover.setAlphaF(0.05f);
        painter->fillPath(shape, hover);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1.5));
        painter->drawPath(shape);
    }

    // Icons take the enabled text colour and fade themselves when disabled.
    const QColor ink = option.palette.color(QPalette::Normal, QPalette::WindowText);
    const QColor text = option.palette.color(enabled ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText);
    const QIcon::Mode mode = enabled ? QIcon::Normal : QIcon::Disabled;
    const QRect content = row.adjusted(Appearance::queueRowPadding, Appearance::queueRowPadding,
                                       -Appearance::queueRowPadding, -Appearance::queueRowPadding);
    const int iconTop = content.top() + (content.height() - iconSide) / 2;
    icon(Symbol::photo, ink).paint(painter, QRect(content.left(), iconTop, iconSide, iconSide), Qt::AlignCenter, mode);

    int textRight = content.right();
    if (selected) {
        // QRect::right() is the last pixel inside, hence the + 1: with content.right() at 199 the
        // checkmark covers 184 to 199, and textRight becomes 176.
        const QRect check(content.right() - iconSide + 1, iconTop, iconSide, iconSide);
        icon(Symbol::checkmark, ink).paint(painter, check, Qt::AlignCenter, mode);
        textRight = check.left() - iconGap;
    }
    const QStringList marks = index.data(QueueModel::MarksRole).toStringList();
    if (!marks.isEmpty()) {
        const bool dark = Appearance::isDark(option.palette);
        const int markTop = content.top() + (content.height() - markSide) / 2;
        // Marks are drawn left to right but end at textRight. With textRight 176 and two marks,
        // left is 176 - 30 + 3 + 1 = 150, so they cover 150 to 161 and 165 to 176.
        int left = textRight - static_cast<int>(marks.size()) * (markSide + markGap) + markGap + 1;
        for (const QString& mark : marks) {
            const Symbol symbol = symbolOf(mark);
            const QColor tint =
                symbol == Symbol::problem ? Appearance::problemMark(dark) : Appearance::statusPresent(dark);
            icon(symbol, tint).paint(painter, QRect(left, markTop, markSide, markSide), Qt::AlignCenter, mode);
            left += markSide + markGap;
        }
        // In the same example textRight drops by 30 - 3 + 8 to 141, which leaves 8 free pixels
        // before the first mark.
        textRight -= static_cast<int>(marks.size()) * (markSide + markGap) - markGap + iconGap;
    }
    const QRect textRect(content.left() + iconSide + iconGap, content.top(),
                         textRight - (content.left() + iconSide + iconGap) + 1, content.height());
    // Eliding in the middle keeps both the start of the name and its extension readable.
    const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                       textRect.width());
    painter->setPen(text);
    painter->setFont(option.font);
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, name);
    painter->restore();
}
