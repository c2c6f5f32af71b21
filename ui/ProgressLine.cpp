/*
 * Shows the workspace's job progress as text and as a bar. Each jobProgressChanged makes the
 * handler read the progress again and rewrite both. Cancel is wired straight to the workspace, so
 * a click changes nothing here until the workspace reports it.
 */
#include "ProgressLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <limits>

#include "Appearance.h"
#include "Workspace.h"

ProgressLine::ProgressLine(Workspace& work, QWidget* parent) : QWidget(parent), work_(work) {
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("progressText"));
    text_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setTextVisible(false);
    bar_->setAccessibleName(QStringLiteral("Progress"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setToolTip(QStringLiteral("Stop now (Esc): nothing is added or saved"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Appearance::progressMargin, Appearance::progressMargin, Appearance::progressMargin,
                            Appearance::progressMargin);
    row->setSpacing(12);
    row->addWidget(text_);
    row->addWidget(bar_, 1);
    row->addWidget(cancel_);

    connect(cancel_, &QPushButton::clicked, &work_, &Workspace::cancel);
    connect(&work_, &Workspace::jobProgressChanged, this, &ProgressLine::progressChanged);
    progressChanged();
}

void ProgressLine::progressChanged() {
    const JobProgress& progress = work_.jobProgress();
    text_->setText(progress.text());
    setAccessibleName(progress.text());
    // A range of 0 to 0 is QProgressBar's busy state; it has no value to set, hence the early
    // return.
    if (progress.total <= 0) {
        bar_->setRange(0, 0);
        return;
    }
    const auto clamp = [](qint64 n) { return static_cast<int>(std::min<qint64>(n, std::numeric_limits<int>::max())); };
    // The range comes first because setValue ignores a value outside the current range. Counts
    // beyond the int limit stop there instead of wrapping.
    bar_->setRange(0, clamp(progress.total));
    bar_->setValue(clamp(progress.done));
}
