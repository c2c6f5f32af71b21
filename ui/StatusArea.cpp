/*
 * Shows the workspace's message, or a count of failed entries when there is no message, next to a
 * button that triggers the caller's action. Both workspace signals lead to changed(), which reads
 * the message and the failures afresh, so their order does not matter. The area hides itself when
 * it has no text.
 */
#include "StatusArea.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "Appearance.h"
#include "StatusLine.h"
#include "Workspace.h"

StatusArea::StatusArea(Workspace& work, QAction* removeFailed, QWidget* parent) : QWidget(parent), work_(work) {
    setObjectName(QStringLiteral("statusArea"));
    line_ = new StatusLine(this);
    removeFailed_ = new QPushButton(removeFailed->text(), this);
    removeFailed_->setObjectName(QStringLiteral("removeFailedButton"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, Appearance::statusMargin, 0);
    row->setSpacing(0);
    row->addWidget(line_, 1);
    row->addWidget(removeFailed_, 0, Qt::AlignRight | Qt::AlignVCenter);

    connect(removeFailed_, &QPushButton::clicked, removeFailed, &QAction::trigger);
    connect(removeFailed, &QAction::changed, this,
            [this, removeFailed] { removeFailed_->setEnabled(removeFailed->isEnabled()); });
    connect(&work_, &Workspace::messageChanged, this, &StatusArea::changed);
    connect(&work_, &Workspace::failuresChanged, this, &StatusArea::changed);
    changed();
}

void StatusArea::changed() {
    // With another file selected the failure's own message is gone; the marks still say so.
    const qsizetype marked = work_.failures().size();
    // The message wins over the count: with no message and 3 marked entries the text is "3 files
    // cannot be cleaned."
    QString text = work_.message();
    if (text.isEmpty() && marked == 1) text = QStringLiteral("1 file cannot be cleaned.");
    else if (text.isEmpty() && marked > 1) text = QStringLiteral("%1 files cannot be cleaned.").arg(marked);
    line_->setText(text);
    line_->setVisible(!text.isEmpty());
    removeFailed_->setVisible(marked > 0);
    // A marked entry always yields some text, so hiding the area never hides a button that is
    // needed.
    setVisible(!text.isEmpty());
}

void StatusArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor tint = palette().color(QPalette::WindowText);
    tint.setAlphaF(0.05f);
    p.fillRect(rect(), tint);
    // The same tint, stronger, makes a line one unit high along the top edge.
    tint.setAlphaF(0.14f);
    p.fillRect(QRect(0, 0, width(), 1), tint);
}
