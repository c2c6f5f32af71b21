/*
 * Builds the grid once in the constructor, then only rewrites the status cells: display() compares
 * the risks of two snapshots with the fixed list of risks and sets text, tone and accessible name
 * together through setCell(). The constructor and display() both find a risk's cells by its enum
 * value, so a row's place in the grid and its place in the arrays are independent.
 */
#include "FindingsTable.h"

#include <QGridLayout>

#include <algorithm>

#include "Appearance.h"
#include "Divider.h"
#include "TextLabel.h"

namespace {

using NimbrelEngine::Risk;

const QString presentText = QStringLiteral("Present");
const QString noneText = QStringLiteral("None found");
const QString missingText = QStringLiteral("\u2014");

// A cell's screen-reader name carries its row and column, which the grid alone does not say.
void setCell(TextLabel* cell, const QString& heading, const QString& text, Tone tone) {
    cell->setText(text);
    cell->setTone(tone);
    // A dash means little when read aloud, so a missing value is spoken in words, as in "GPS
    // Location, after: no clean copy".
    cell->setAccessibleName(heading + QStringLiteral(": ") + (text == missingText ? QStringLiteral("no clean copy") : text));
}

void setStatus(TextLabel* cell, const QString& heading, bool present) {
    setCell(cell, heading, present ? presentText : noneText, present ? Tone::present : Tone::none);
}

bool contains(const std::vector<Risk>& risks, Risk risk) {
    return std::find(risks.begin(), risks.end(), risk) != risks.end();
}

}  // namespace

FindingsTable::FindingsTable(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("findingsTable"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(Appearance::tableColumnSpacing);
    grid->setVerticalSpacing(Appearance::tableRowSpacing);

    QFont header = Appearance::font(Appearance::TextStyle::caption);
    header.setBold(true);
    const QFont body = Appearance::font(Appearance::TextStyle::callout);
    QFont status = Appearance::font(Appearance::TextStyle::caption);
    status.setWeight(QFont::Medium);

    const std::array<QString, 3> titles = {QStringLiteral("Finding"), QStringLiteral("Before"), QStringLiteral("After")};
    for (int column = 0; column < 3; ++column)
        grid->addWidget(new TextLabel(titles[column], header, Tone::secondary, this), 0, column);

    // Row 0 holds the titles. Each risk then takes two grid rows, a divider and its cells: the
    // first risk uses rows 1 and 2, the second 3 and 4.
    int row = 1;
    for (Risk risk : Risk::allCases) {
        // The enum value indexes arrays of four, so every risk's value must stay below 4; a
        // further risk needs larger arrays in the header.
        const auto index = static_cast<std::size_t>(static_cast<Risk::Member>(risk));
        grid->addWidget(new Divider(Qt::Horizontal, this), row++, 0, 1, 3);
        const QString name = QString::fromUtf8(risk.label().data(), static_cast<qsizetype>(risk.label().size()));
        // Object names of the cells, for tests and accessibility tools.
        const QString key = QString::fromUtf8(risk.key().data(), static_cast<qsizetype>(risk.key().size()));
        grid->addWidget(new TextLabel(name, body, Tone::primary, this), row, 0);
        // The cells start empty and get their text from display(). They are children of this
        // widget, which deletes them, so the arrays hold plain pointers.
        beforeCells_[index] = new TextLabel(QString(), status, Tone::none, this);
        afterCells_[index] = new TextLabel(QString(), status, Tone::none, this);
        beforeCells_[index]->setObjectName(QStringLiteral("before-") + key);
        afterCells_[index]->setObjectName(QStringLiteral("after-") + key);
        names_[index] = name;
        grid->addWidget(beforeCells_[index], row, 1);
        grid->addWidget(afterCells_[index], row, 2);
        ++row;
    }
    // The columns keep their natural widths; free space stays to the right.
    grid->setColumnStretch(3, 1);
}

void FindingsTable::display(const NimbrelEngine::Snapshot& before,
                         const std::optional<NimbrelEngine::MetadataAuditReport>& report) {
    const std::vector<Risk> found = before.risks();
    // Without a report this list is empty too, which alone would read as "None found". The loop
    // therefore tests the report itself before it looks at the list.
    const std::vector<Risk> left = report ? report->after.risks() : std::vector<Risk>{};
    for (Risk risk : Risk::allCases) {
        const auto index = static_cast<std::size_t>(static_cast<Risk::Member>(risk));
        const QString beforeHeading = names_[index] + QStringLiteral(", before");
        const QString afterHeading = names_[index] + QStringLiteral(", after");
        setStatus(beforeCells_[index], beforeHeading, contains(found, risk));
        if (report) setStatus(afterCells_[index], afterHeading, contains(left, risk));
        else setCell(afterCells_[index], afterHeading, missingText, Tone::secondary);
    }
}
