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
    row->addWidget(removeFailed_, 0, Qt::AlignVCenter);

    connect(removeFailed_, &QPushButton::clicked, removeFailed, &QAction::trigger);
    connect(removeFailed, &QAction::changed, this,
            [this, removeFailed] { removeFailed_->setEnabled(removeFailed->isEnabled()); });
    connect(&work_, &Workspace::messageChanged, this, &StatusArea::changed);
    connect(&work_, &Workspace::failuresChanged, this, &StatusArea::changed);
    changed();
}

void StatusArea::changed() {
    line_->setText(work_.message());
    line_->setVisible(!work_.message().isEmpty());
    removeFailed_->setVisible(!work_.failures().isEmpty());
    setVisible(!work_.message().isEmpty() || !work_.failures().isEmpty());
}

void StatusArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor tint = palette().color(QPalette::WindowText);
    tint.setAlphaF(0.05f);
    p.fillRect(rect(), tint);
    tint.setAlphaF(0.14f);
    p.fillRect(QRect(0, 0, width(), 1), tint);
}
