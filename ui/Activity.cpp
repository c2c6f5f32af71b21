/*
 * Shows a text beside a ring of fading spokes. Show and hide events start and stop the spinner's
 * timer; each tick advances a step and requests a repaint, which derives every spoke's opacity
 * from that step.
 */
#include "Activity.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

class Activity::Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        // Matches the spinner to the text height, read once at construction.
        const int side = fontMetrics().height();
        setFixedSize(side, side);
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // Eight steps of 80 ms make one turn in 640 ms.
            step_ = (step_ + 1) % spokes;
            update();
        });
    }
    void run(bool on) { on ? timer_.start() : timer_.stop(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        const double radius = width() / 2.0;
        QColor colour = palette().color(QPalette::WindowText);
        for (int i = 0; i < spokes; ++i) {
            // The spoke at the current step is darkest; the ones behind it fade out.
            const int age = (step_ - i + spokes) % spokes;
            // Opacity falls from 0.9 at age 0 to 0.2 at age 7. At step 1, spoke 6 has age 3 and
            // gets 0.6.
            colour.setAlphaF(static_cast<float>(0.9 - 0.7 * age / (spokes - 1)));
            p.setPen(QPen(colour, std::max(1.5, radius / 4.5), Qt::SolidLine, Qt::RoundCap));
            const double angle = 2 * std::numbers::pi * i / spokes;
            // Spoke 0 points up and the rest follow clockwise, as y grows downwards.
            const QPointF dir(std::sin(angle), -std::cos(angle));
            p.drawLine(dir * radius * 0.45, dir * radius * 0.9);
        }
    }

private:
    static constexpr int spokes = 8;
    QTimer timer_;
    int step_ = 0;
};

Activity::Activity(const QString& text, QWidget* parent) : QWidget(parent) {
    spinner_ = new Spinner(this);
    label_ = new QLabel(text, this);
    // Keeps markup characters in the text literal.
    label_->setTextFormat(Qt::PlainText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(spinner_);
    row->addWidget(label_);
    row->addStretch(1);
    setAccessibleName(text);
}

QString Activity::text() const { return label_->text(); }

void Activity::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    spinner_->run(true);
}

void Activity::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    spinner_->run(false);
}
