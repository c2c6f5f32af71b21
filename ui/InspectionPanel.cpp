/*
 * Stacks the widgets in one column and keeps them in step with the workspace. Its change signals
 * lead to one of three handlers, for the title, the preview and the findings, and each handler
 * reads the workspace's current state afresh. The panel stores no copy of that state outside its
 * widgets, so the handlers can run repeatedly and in whatever order the signals arrive.
 */
#include "InspectionPanel.h"

#include <QVBoxLayout>

#include "Activity.h"
#include "Appearance.h"
#include "BlocksSection.h"
#include "ClampedLabel.h"
#include "FindingsTable.h"
#include "ImageView.h"
#include "TextLabel.h"
#include "Workspace.h"

InspectionPanel::InspectionPanel(Workspace& work, QWidget* parent) : QWidget(parent), work_(work) {
    setObjectName(QStringLiteral("inspectionPanel"));
    title_ = new ClampedLabel(Appearance::serif(Appearance::font(Appearance::TextStyle::title)), 2, this);
    title_->setObjectName(QStringLiteral("fileTitle"));
    thumbnail_ = new ImageView(Appearance::thumbnailHeight, this);
    thumbnail_->setObjectName(QStringLiteral("thumbnail"));

    QFont heading = Appearance::font(Appearance::TextStyle::title3);
    heading.setBold(true);
    auto* inspection = new TextLabel(QStringLiteral("Metadata inspection"), heading, Tone::primary, this);

    findings_ = new FindingsTable(this);
    blocks_ = new BlocksSection(work_, this);
    reading_ = new Activity(QStringLiteral("Reading image…"), this);
    reading_->setObjectName(QStringLiteral("readingImage"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Appearance::panelSpacing);
    column->addWidget(title_);
    column->addWidget(thumbnail_);
    column->addWidget(inspection);
    column->addWidget(findings_);
    column->addWidget(blocks_);
    column->addWidget(reading_);
    column->addStretch(1);

    // The title comes from the selected entry, so both a changed list and a changed selection
    // refresh it.
    connect(&work_, &Workspace::entriesChanged, this, &InspectionPanel::selectionChanged);
    connect(&work_, &Workspace::selectedChanged, this, &InspectionPanel::selectionChanged);
    connect(&work_, &Workspace::thumbnailChanged, this, &InspectionPanel::thumbnailChanged);
    connect(&work_, &Workspace::beforeChanged, this, &InspectionPanel::findingsChanged);
    connect(&work_, &Workspace::reportChanged, this, &InspectionPanel::findingsChanged);
    connect(&work_, &Workspace::messageChanged, this, &InspectionPanel::findingsChanged);
    // The connections report later changes only; these calls show the state the workspace is
    // already in.
    selectionChanged();
    thumbnailChanged();
    findingsChanged();
}

void InspectionPanel::selectionChanged() {
    const auto entry = work_.selectedEntry();
    title_->setText(entry ? entry->name : QString());
}

void InspectionPanel::thumbnailChanged() {
    const auto& image = work_.thumbnail();
    thumbnail_->setImage(image ? *image : QImage());
    // Hiding the view when there is no picture keeps its fixed height from leaving a gap in the
    // column.
    thumbnail_->setVisible(image.has_value() && !image->isNull());
}

void InspectionPanel::findingsChanged() {
    const auto& before = work_.before();
    // Without a snapshot the old findings stay in the widgets, but the calls below hide them.
    if (before) {
        findings_->display(*before, work_.report());
        blocks_->findingsChanged();
    }
    findings_->setVisible(before.has_value());
    blocks_->setVisible(before.has_value());
    // The reading line needs both a missing snapshot and an empty message. A message without a
    // snapshot therefore leaves the findings, the blocks and this line hidden, which is why
    // messageChanged is connected too.
    reading_->setVisible(!before && work_.message().isEmpty());
}
