#include "BlocksSection.h"

#include <QEvent>
#include <QLocale>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Appearance.h"
#include "TextLabel.h"

namespace {

QString qtext(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The byte count in the user's digit grouping; the C locale groups too ("12,345").
QString byteCount(std::int64_t bytes) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qlonglong>(bytes));
}

}  // namespace

BlocksSection::BlocksSection(QWidget* parent) : QWidget(parent) {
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
    content_->setVisible(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Appearance::blocksGroupSpacing);
    column->addWidget(toggle_, 0, Qt::AlignLeft);
    column->addWidget(content_);

    connect(toggle_, &QToolButton::toggled, this, [this](bool on) {
        content_->setVisible(on);
        updateArrow();
        refill();
    });
    updateArrow();
}

bool BlocksSection::expanded() const { return toggle_->isChecked(); }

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
    g.sha256->setFocusPolicy(Qt::StrongFocus);

    g.names = new TextLabel(QString(), Appearance::font(Appearance::TextStyle::caption), Tone::secondary, g.box);
    g.names->setObjectName(key + QStringLiteral("Blocks"));
    g.names->setWordWrap(true);

    lines->addWidget(g.size);
    lines->addWidget(g.sha256);
    lines->addWidget(g.names);
    return g;
}

void BlocksSection::display(const NimbrelEngine::Snapshot& before,
                            const std::optional<NimbrelEngine::MetadataAuditReport>& report) {
    before_ = before;
    after_ = report ? std::optional(report->after) : std::nullopt;
    filled_ = false;
    clean_.box->setVisible(after_.has_value());
    refill();
}

void BlocksSection::refill() {
    if (filled_ || !expanded() || !before_) return;
    fill(original_, QStringLiteral("Original"), *before_);
    if (after_) fill(clean_, QStringLiteral("Clean copy"), *after_);
    filled_ = true;
}

void BlocksSection::fill(Group& group, const QString& title, const NimbrelEngine::Snapshot& snapshot) {
    group.size->setText(title + QStringLiteral(" \u00B7 ") + byteCount(snapshot.bytes) + QStringLiteral(" bytes"));
    group.sha256->setText(qtext(snapshot.sha256));
    group.sha256->setAccessibleName(title + QStringLiteral(" SHA-256"));
    QStringList names;
    names.reserve(static_cast<qsizetype>(snapshot.blocks.size()));
    for (const NimbrelEngine::Block& block : snapshot.blocks) names.append(qtext(block.name));
    group.names->setText(names.join(QStringLiteral(" \u00B7 ")));
}

void BlocksSection::updateArrow() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    toggle_->setArrowType(expanded() ? Qt::DownArrow : (rtl ? Qt::LeftArrow : Qt::RightArrow));
    toggle_->setAccessibleDescription(expanded() ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
}

void BlocksSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) updateArrow();
}
