/*
 * Shows a toggle button above two groups of texts, one for the file before cleaning and one for
 * its cleaned copy, and writes those texts lazily. A change of findings only marks them stale;
 * refill writes them once the section is open and the workspace has a snapshot to show. Both
 * findingsChanged and the toggle lead to refill, and the shared filled_ flag keeps closing and
 * reopening the section from building the same texts twice.
 */
#include "BlocksSection.h"

#include <QEvent>
#include <QLocale>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Appearance.h"
#include "TextLabel.h"
#include "Workspace.h"

namespace {

QString qtext(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Past this many names the list is shortened: laying out and painting one wrapped line of many
// thousand names (large PNGs carry thousands of IDAT chunks) would hold up the window.
constexpr std::size_t namesShownInFull = 120;

const QString separator = QStringLiteral(" \u00B7 ");

// A count in the user's digit grouping; the C locale groups too ("12,345").
QString grouped(std::int64_t count) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qlonglong>(count));
}

// The block names in order, joined by " · ". A long list has each run of one name shortened to
// "IDAT × 2,500", and what is still too long ends in "… and N more", so that blocks after the
// image data stay in view.
QString blockNames(const std::vector<NimbrelEngine::Block>& blocks) {
    QStringList names;
    // Exactly 120 blocks are still listed one by one, repeats included; grouping starts at 121.
    if (blocks.size() <= namesShownInFull) {
        for (const NimbrelEngine::Block& block : blocks) names.append(qtext(block.name));
        return names.join(separator);
    }
    // Counts every run, also those past the limit, because the closing "more" figure is made from
    // it. With 130 runs, 120 are named and the text ends in "… and 10 more": runs are counted
    // there, not blocks.
    std::size_t runs = 0;
    for (std::size_t i = 0; i < blocks.size();) {
        // Only neighbours with equal names form a run, so a name that returns later gets an entry
        // of its own and the order of the file is kept. The run covers i up to, but not including,
        // end.
        std::size_t end = i + 1;
        while (end < blocks.size() && blocks[end].name == blocks[i].name) ++end;
        if (names.size() < static_cast<qsizetype>(namesShownInFull)) {
            const std::size_t count = end - i;
            names.append(count == 1 ? qtext(blocks[i].name)
                                    : qtext(blocks[i].name) + QStringLiteral(" \u00D7 ") + grouped(static_cast<std::int64_t>(count)));
        }
        ++runs;
        i = end;
    }
    if (runs > namesShownInFull)
        names.append(QStringLiteral("\u2026 and %1 more").arg(grouped(static_cast<std::int64_t>(runs - namesShownInFull))));
    return names.join(separator);
}

}  // namespace

BlocksSection::BlocksSection(const Workspace& work, QWidget* parent) : QWidget(parent), work_(work) {
    setObjectName(QStringLiteral("blocksSection"));
    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("blocksToggle"));
    toggle_->setText(QStringLiteral("Blocks and fingerprints"));
    toggle_->setCheckable(true);
    toggle_->setAutoRaise(true);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setFocusPolicy(Qt::StrongFocus);
    toggle_->setFont(Appearance::font(Appearance::TextStyle::callout));

    content_ = new QWidget(this);
    auto* groups = new QVBoxLayout(content_);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->setSpacing(Appearance::blocksGroupSpacing);
    original_ = makeGroup(QStringLiteral("original"));
    clean_ = makeGroup(QStringLiteral("clean"));
    groups->addWidget(original_.box);
    groups->addWidget(clean_.box);
    // Matches the unchecked toggle. The toggled signal comes only with a change, so the starting
    // state is set by hand here and by updateArrow below.
    content_->setVisible(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Appearance::blocksGroupSpacing);
    column->addWidget(toggle_, 0, Qt::AlignLeft);
    column->addWidget(content_);

    // The button is already checked or unchecked when toggled arrives, so expanded() gives the new
    // state to updateArrow and refill.
    connect(toggle_, &QToolButton::toggled, this, [this](bool on) {
        content_->setVisible(on);
        updateArrow();
        refill();
    });
    updateArrow();
}

bool BlocksSection::expanded() const { return toggle_->isChecked(); }

// The key becomes the prefix of the object names: "original" gives "originalSize",
// "originalSha256" and "originalBlocks". content_ must exist before this is called, since it is
// the parent of the box.
BlocksSection::Group BlocksSection::makeGroup(const QString& key) {
    Group g{};
    g.box = new QWidget(content_);
    auto* lines = new QVBoxLayout(g.box);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(Appearance::blocksLineSpacing);

    QFont title = Appearance::font(Appearance::TextStyle::caption);
    title.setBold(true);
    g.size = new TextLabel(QString(), title, Tone::primary, g.box);
    g.size->setObjectName(key + QStringLiteral("Size"));

    g.sha256 = new TextLabel(QString(), Appearance::monospaced(Appearance::font(Appearance::TextStyle::caption2)),
                             Tone::primary, g.box);
    g.sha256->setObjectName(key + QStringLiteral("Sha256"));
    g.sha256->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    g.sha256->setCursor(Qt::IBeamCursor);
    // Has to follow setTextInteractionFlags, which sets the focus policy to click only when text
    // is selectable by keyboard. Strong focus lets Tab reach the hash too.
    g.sha256->setFocusPolicy(Qt::StrongFocus);

    g.names = new TextLabel(QString(), Appearance::font(Appearance::TextStyle::caption), Tone::secondary, g.box);
    g.names->setObjectName(key + QStringLiteral("Blocks"));
    g.names->setWordWrap(true);

    lines->addWidget(g.size);
    lines->addWidget(g.sha256);
    lines->addWidget(g.names);
    return g;
}

void BlocksSection::findingsChanged() {
    // Cleared before refill, which would otherwise return at once and leave the texts of the
    // previous findings.
    filled_ = false;
    clean_.box->setVisible(work_.report().has_value());
    refill();
}

void BlocksSection::refill() {
    // While the section is closed or there is no snapshot, filled_ stays false, so a later call
    // tries again.
    if (filled_ || !expanded() || !work_.before()) return;
    fill(original_, QStringLiteral("Original"), *work_.before());
    // Without a report the clean group is not written; findingsChanged has hidden its box by then.
    if (work_.report()) fill(clean_, QStringLiteral("Clean copy"), work_.report()->after);
    filled_ = true;
}

// The first line reads like "Original · 12,345 bytes". The hash line has no visible title, so its
// accessible name says which file it belongs to.
void BlocksSection::fill(Group& group, const QString& title, const NimbrelEngine::Snapshot& snapshot) {
    group.size->setText(title + separator + grouped(snapshot.bytes) + QStringLiteral(" bytes"));
    group.sha256->setText(qtext(snapshot.sha256));
    group.sha256->setAccessibleName(title + QStringLiteral(" SHA-256"));
    group.names->setText(blockNames(snapshot.blocks));
}

void BlocksSection::updateArrow() {
    // The closed arrow points the way the text runs, so it has to be set again when the layout
    // direction changes.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    toggle_->setArrowType(expanded() ? Qt::DownArrow : (rtl ? Qt::LeftArrow : Qt::RightArrow));
    toggle_->setAccessibleDescription(expanded() ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
}

void BlocksSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) updateArrow();
}
