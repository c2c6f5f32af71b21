/*
 * Builds the whole column of labels, sample details and button in the constructor, leaving only
 * the sample picture to be filled in later. The first show event starts makePreview(), which
 * passes samplePreview() to the global thread pool and gets the image back in a callback that
 * either sets it or hides the view. The button is wired straight to the Workspace, so the panel
 * itself keeps no state beyond the picture view and the flag that the preview was started.
 */
#include "WelcomePanel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Appearance.h"
#include "Background.h"
#include "Divider.h"
#include "ImageView.h"
#include "LocalFiles.h"
#include "ProminentButton.h"
#include "Symbols.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "Workspace.h"

namespace {

// Uses no widget or panel member, because it is handed to a thread pool and widgets may only be
// touched on the GUI thread. Exceptions from reading the sample and from making the thumbnail both
// end as nullopt.
std::optional<QImage> samplePreview() {
    try {
        const NimbrelEngine::Bytes bytes = NimbrelEngine::sample();
        return LocalFiles::thumbnail(bytes);
    } catch (...) {
        // A missing or unreadable sample simply has no preview.
        return std::nullopt;
    }
}

}  // namespace

WelcomePanel::WelcomePanel(Workspace& work, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("welcomePanel"));
    using Appearance::TextStyle;

    auto* title = new TextLabel(QStringLiteral("Photo inspection"),
                                Appearance::serifPixels(Appearance::emptyTitlePixels, QFont::Medium), Tone::primary, this);
    auto* subtitle = new TextLabel(QStringLiteral("See which details travel with an image before you share it."),
                                   Appearance::font(TextStyle::body), Tone::secondary, this);
    subtitle->setWordWrap(true);

    preview_ = new ImageView(Appearance::samplePreviewHeight, this);
    preview_->setObjectName(QStringLiteral("samplePreview"));

    auto* sampleName = new TextLabel(QStringLiteral("Roveruva"), Appearance::serif(Appearance::font(TextStyle::title2)),
                                     Tone::primary, this);
    auto* sampleKind = new TextLabel(QStringLiteral("Sample PNG"), Appearance::monospaced(Appearance::font(TextStyle::caption)),
                                     Tone::secondary, this);
    // Rows made without a parent belong to nobody until addLayout() below hands them to an outer
    // layout.
    auto* sampleRow = new QHBoxLayout;
    sampleRow->addWidget(sampleName, 0, Qt::AlignBaseline);
    sampleRow->addStretch(1);
    sampleRow->addWidget(sampleKind, 0, Qt::AlignBaseline);

    auto* about = new TextLabel(
        QStringLiteral("Inspect a signed coastal print with a sample generation workflow and GPS coordinates."),
        Appearance::font(TextStyle::body), Tone::primary, this);
    about->setWordWrap(true);

    auto* load = new ProminentButton(QStringLiteral("Load Sample AI Photo"), this);
    load->setObjectName(QStringLiteral("welcomeLoadSample"));
    load->setIcon(Symbols::icon(Symbol::viewfinder, Appearance::onAccent()));
    connect(load, &QPushButton::clicked, &work, &Workspace::loadSample);

    auto* driveText = new TextLabel(QStringLiteral("Files are processed on this device."),
                                    Appearance::font(TextStyle::callout), Tone::secondary, this);
    // The colour is passed as a function, not a value, so the symbol can ask for it again when the
    // palette changes. The label must exist first, since its line height sets the icon's size.
    auto* driveIcon = new SymbolView(Symbol::drive, driveText->fontMetrics().height(), Appearance::secondaryText, this);
    auto* driveRow = new QHBoxLayout;
    driveRow->setSpacing(6);
    driveRow->addWidget(driveIcon);
    driveRow->addWidget(driveText);
    driveRow->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Appearance::panelSpacing);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(title);
    heading->addWidget(subtitle);
    column->addLayout(heading);
    column->addWidget(preview_);
    auto* sample = new QVBoxLayout;
    sample->setSpacing(8);
    sample->addLayout(sampleRow);
    sample->addWidget(about);
    column->addLayout(sample);
    column->addWidget(load, 0, Qt::AlignLeft);
    column->addWidget(new Divider(Qt::Horizontal, this));
    column->addLayout(driveRow);
    // Takes up spare height, so the blocks above stay together at the top.
    column->addStretch(1);
}

void WelcomePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    makePreview();
}

void WelcomePanel::makePreview() {
    // Show events come again each time the panel returns. The flag is set before the work starts
    // and never cleared, so a failed preview is not tried again.
    if (previewStarted_) return;
    previewStarted_ = true;
    Background::run<std::optional<QImage>>(this, QThreadPool::globalInstance(), samplePreview,
                                           [this](const std::optional<QImage>& image) {
                                               // Failure has two forms, no value or a null image;
                                               // hiding the view also gives its space in the column
                                               // back.
                                               if (image && !image->isNull()) preview_->setImage(*image);
                                               else preview_->setVisible(false);
                                           });
}
