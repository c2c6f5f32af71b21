/*
 * Lets the user pick a cleaning preset, a copy format and an optional audit, and ask for an
 * export. The workspace holds these choices: a user's action calls a setter on it, and its change
 * signals lead to methods here that read the value back into the widgets. The explanation text is
 * worked out again from the current report and policy whenever the policy, the format or the
 * report changes. Exports are not carried out here but requested through a signal. The copy format
 * is also kept in the settings and restored during construction.
 */
#include "CleaningControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

#include <iterator>

#include "Appearance.h"
#include "ProminentButton.h"
#include "TextLabel.h"
#include "Workspace.h"

namespace {

using NimbrelEngine::CodecCopy;
using NimbrelEngine::CopyMethod;
using NimbrelEngine::Policy;

// Where the choice of how HEIC, AVIF and TIFF copies are made is remembered.
constexpr auto codecCopyKey = "copies/heicAvifTiff";

// One row per choice, in the picker's order: the value remembered in the settings and the label.
struct CodecCopyName {
    // The stored text is what a user's settings contain, so changing it makes an earlier choice
    // unrecognized. The label is only displayed and can change freely.
    CodecCopy member;
    const char* stored;
    const char* label;
};
constexpr CodecCopyName codecCopyNames[] = {
    {CodecCopy::keepFormat, "keep format", "Keep format (lossless)"},
    {CodecCopy::rebuildTIFF, "rebuild as TIFF", "Rebuild as TIFF"},
};

// A value without a row falls back to index 0, the first entry of the picker.
int pickerIndex(CodecCopy codecCopy) {
    for (int index = 0; index < static_cast<int>(std::size(codecCopyNames)); ++index)
        if (codecCopyNames[index].member == codecCopy) return index;
    return 0;
}

// A string_view need not end in a zero, so its length is passed along.
QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// What the chosen preset does to the selected file.
QString explanation(const std::optional<NimbrelEngine::MetadataAuditReport>& report, Policy policy) {
    // Without a report this is false and only the preset's general text is shown. A rebuilt copy
    // returns early below, so its explanation is the same for every preset.
    const bool rebuilt = report && (report->copyMethod == CopyMethod::rebuiltTIFF ||
                                    report->copyMethod == CopyMethod::rebuiltTIFFFallback);
    if (rebuilt) {
        // A copy that could not keep its format says why in its method.
        if (const auto why = CopyMethod::fallbackReason(report->method))
            return QStringLiteral("This file cannot keep its format (%1), so it is saved as a new TIFF copy "
                                  "carrying only the pixels.")
                .arg(qtext(*why));
        return QStringLiteral("HEIC, HEIF, AVIF and TIFF files are saved as new TIFF copies carrying only the pixels.");
    }
    QString text;
    // There is no default branch: a policy without a case here would leave the text empty.
    switch (policy) {
    case Policy::rights:
        text = QStringLiteral(
            "Keeps recognized copyright notices, color profiles and rendering blocks. "
            "Removing EXIF orientation may change display rotation.");
        break;
    case Policy::ai:
        text = QStringLiteral(
            "Removes entire matching metadata blocks, including other fields stored in those "
            "blocks. Other location and device tags can remain.");
        break;
    case Policy::full:
        text = QStringLiteral(
            "Removes ancillary metadata while retaining rendering blocks and color profiles. "
            "Visible marks and embedded pixel content remain.");
        break;
    }
    // Both additions start with a space because they follow the preset's last sentence.
    if (report && report->copyMethod == CopyMethod::keptFormat)
        text += QStringLiteral(" This copy keeps its format: its image data stays exactly as it is.");
    if (report && report->copyMethod == CopyMethod::rewrittenImage)
        text += QStringLiteral(
            " This image hides generation text in its pixels: the copy's image data is written "
            "anew with that text erased, every other pixel value unchanged.");
    return text;
}

}  // namespace

// The workspace is held by reference and has to outlive this widget. Widgets come first, then the
// connections, then the remembered choice and the first fill, since the methods called at the end
// write to all of these widgets.
CleaningControls::CleaningControls(Workspace& work, QWidget* parent) : QWidget(parent), work_(work) {
    const QFont caption = Appearance::font(Appearance::TextStyle::caption);

    auto* presetLabel = new QLabel(QStringLiteral("Cleaning preset"), this);
    preset_ = new QComboBox(this);
    preset_->setObjectName(QStringLiteral("presetPicker"));
    preset_->setAccessibleName(QStringLiteral("Cleaning preset"));
    // A row's index is its position in Policy::allCases, which the handler below uses to get back
    // to the policy.
    for (Policy policy : Policy::allCases) preset_->addItem(qtext(policy.label()));
    presetLabel->setBuddy(preset_);
    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(10);
    presetRow->addWidget(presetLabel);
    presetRow->addWidget(preset_);

    explanation_ = new TextLabel(QString(), caption, Tone::secondary, this);
    explanation_->setObjectName(QStringLiteral("presetExplanation"));
    explanation_->setWordWrap(true);

    // Created before the format picker because Qt's default tab order follows creation, so focus
    // moves along this row before going to the next.
    auditFiles_ = new QCheckBox(QStringLiteral("Include JSON and CSV audit"), this);
    auditFiles_->setObjectName(QStringLiteral("auditToggle"));
    presetRow->addSpacing(14);
    presetRow->addWidget(auditFiles_);
    presetRow->addStretch(1);

    auto* formatLabel = new QLabel(QStringLiteral("HEIC, AVIF and TIFF copies"), this);
    format_ = new QComboBox(this);
    format_->setObjectName(QStringLiteral("formatPicker"));
    format_->setAccessibleName(QStringLiteral("HEIC, AVIF and TIFF copies"));
    for (const CodecCopyName& name : codecCopyNames) format_->addItem(QString::fromUtf8(name.label));
    formatLabel->setBuddy(format_);
    auto* formatRow = new QHBoxLayout;
    formatRow->setSpacing(10);
    formatRow->addWidget(formatLabel);
    formatRow->addWidget(format_);
    formatRow->addStretch(1);

    exportFiles_ = new ProminentButton(QStringLiteral("Export clean copy"), this);
    exportFiles_->setObjectName(QStringLiteral("exportFiles"));
    exportZip_ = new QPushButton(QStringLiteral("Export ZIP"), this);
    exportZip_->setObjectName(QStringLiteral("exportZip"));
    // Gives both export buttons the same minimum height, read once from the prominent one.
    exportZip_->setMinimumHeight(exportFiles_->sizeHint().height());
    auto* exportRow = new QHBoxLayout;
    exportRow->setSpacing(10);
    exportRow->addWidget(exportFiles_);
    exportRow->addWidget(exportZip_);
    exportRow->addSpacing(6);
    auto* note = new TextLabel(QStringLiteral("Original files stay in place."), caption, Tone::secondary, this);
    exportRow->addWidget(note, 0, Qt::AlignVCenter);
    exportRow->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Appearance::panelMargin, 14, Appearance::panelMargin, 14);
    column->setSpacing(10);
    column->addLayout(presetRow);
    column->addLayout(formatRow);
    column->addWidget(explanation_);
    column->addLayout(exportRow);

    // The activated signal comes only from a user's choice, not from setCurrentIndex, so updating
    // the picker from the workspace does not write back to it.
    connect(preset_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(Policy::allCases.size()))
            work_.setPolicy(Policy::allCases[static_cast<std::size_t>(index)]);
    });
    connect(format_, &QComboBox::activated, this, [this](int index) {
        // Index 1 means the second row and any other index the first, so this line has to change
        // together with the table if a row is added.
        const CodecCopyName& chosen = codecCopyNames[index == 1 ? 1 : 0];  // as the picker lists them
        // Only a choice made by the user is stored; changes arriving from the workspace are not.
        QSettings().setValue(codecCopyKey, chosen.stored);
        work_.setCodecCopy(chosen.member);
    });
    connect(auditFiles_, &QCheckBox::toggled, this, [this](bool on) { work_.setReports(on); });
    // The argument tells the receiver the kind of export: false for separate files, true for a
    // ZIP.
    connect(exportFiles_, &QPushButton::clicked, this, [this] { emit exportRequested(false); });
    connect(exportZip_, &QPushButton::clicked, this, [this] { emit exportRequested(true); });

    connect(&work_, &Workspace::policyChanged, this, &CleaningControls::policyChanged);
    connect(&work_, &Workspace::codecCopyChanged, this, &CleaningControls::codecCopyChanged);
    connect(&work_, &Workspace::reportChanged, this, &CleaningControls::reportChanged);
    connect(&work_, &Workspace::entriesChanged, this, &CleaningControls::entriesChanged);
    connect(&work_, &Workspace::reportsChanged, this, &CleaningControls::auditFilesChanged);
    // The choice is the user's, kept between runs; the workspace starts with the default.
    const QString remembered = QSettings().value(codecCopyKey).toString();
    // Sets the choice only if it differs. With "rebuild as TIFF" remembered and keepFormat in the
    // workspace, the second row matches and is applied.
    for (const CodecCopyName& name : codecCopyNames)
        if (name.member != work_.codecCopy() && remembered == QLatin1String(name.stored)) work_.setCodecCopy(name.member);
    // The workspace may already hold a policy, a report and entries from before the connections
    // were made, so each part is filled once by hand.
    policyChanged();
    codecCopyChanged();
    // This also emits exportAvailable, but nothing outside can be connected during construction,
    // so an owner has to read the first state from the buttons.
    reportChanged();
    entriesChanged();
    auditFilesChanged();
}

QPushButton* CleaningControls::exportFilesButton() const { return exportFiles_; }

QPushButton* CleaningControls::exportZipButton() const { return exportZip_; }

void CleaningControls::policyChanged() {
    // The enumerator's number serves as the row index, which requires Policy::allCases to list the
    // policies in the order of their values.
    preset_->setCurrentIndex(static_cast<int>(static_cast<Policy::Member>(work_.policy())));
    explain();
}

void CleaningControls::codecCopyChanged() {
    format_->setCurrentIndex(pickerIndex(work_.codecCopy()));
    explain();
}

// Both exports depend on a report being there; when it goes away, the buttons are disabled and
// listeners are told.
void CleaningControls::reportChanged() {
    const bool available = work_.report().has_value();
    exportFiles_->setEnabled(available);
    exportZip_->setEnabled(available);
    explain();
    emit exportAvailable(available);
}

void CleaningControls::entriesChanged() {
    // No entries or one entry give the singular text, two or more the plural.
    exportFiles_->setText(work_.entries().size() > 1 ? QStringLiteral("Export all copies")
                                                     : QStringLiteral("Export clean copy"));
    // The two texts differ in length, so the layout has to ask for the button's size again.
    exportFiles_->updateGeometry();
}

void CleaningControls::auditFilesChanged() {
    // Unlike activated, toggled also fires on setChecked. Blocking it until the end of this method
    // keeps the value just read from being sent back to the workspace.
    const QSignalBlocker quiet(auditFiles_);
    auditFiles_->setChecked(work_.reports());
}

// The chosen copy format is not passed in; it affects the text only through the copy method named
// in the report.
void CleaningControls::explain() { explanation_->setText(explanation(work_.report(), work_.policy())); }
