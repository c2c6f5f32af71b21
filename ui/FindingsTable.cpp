#include "FindingsTable.h"

#include <QGridLayout>

#include <algorithm>

#include "Appearance.h"
#include "Divider.h"
#include "TextLabel.h"

namespace {

using NimbrelEngine::Risk;

// Object names of the cells, by risk, for tests and accessibility tools.
constexpr std::array<const char*, 4> riskKeys = {"provenance", "prompt", "gps", "serial"};

const QString presentText = QStringLiteral("Present");
const QString noneText = QStringLiteral("None found");
const QString missingText = QStringLiteral("\u2014");

void setStatus(TextLabel* cell, bool present) {
    cell->setText(present ? presentText : noneText);
    cell->setTone(present ? Tone::present : Tone::none);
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

    int row = 1;
    for (Risk risk : Risk::allCases) {
        const auto index = static_cast<std::size_t>(static_cast<Risk::Member>(risk));
        grid->addWidget(new Divider(Qt::Horizontal, this), row++, 0, 1, 3);
        const QString name = QString::fromUtf8(risk.rawValue().data(), static_cast<qsizetype>(risk.rawValue().size()));
        grid->addWidget(new TextLabel(name, body, Tone::primary, this), row, 0);
        beforeCells_[index] = new TextLabel(QString(), status, Tone::none, this);
        afterCells_[index] = new TextLabel(QString(), status, Tone::none, this);
        beforeCells_[index]->setObjectName(QStringLiteral("before-") + QLatin1String(riskKeys[index]));
        afterCells_[index]->setObjectName(QStringLiteral("after-") + QLatin1String(riskKeys[index]));
        beforeCells_[index]->setAccessibleName(name + QStringLiteral(", before"));
        afterCells_[index]->setAccessibleName(name + QStringLiteral(", after"));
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
    const std::vector<Risk> left = report ? report->after.risks() : std::vector<Risk>{};
    for (Risk risk : Risk::allCases) {
        const auto index = static_cast<std::size_t>(static_cast<Risk::Member>(risk));
        setStatus(beforeCells_[index], contains(found, risk));
        if (report) {
            setStatus(afterCells_[index], contains(left, risk));
        } else {
            afterCells_[index]->setText(missingText);
            afterCells_[index]->setTone(Tone::secondary);
        }
    }
}
