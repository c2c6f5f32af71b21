// The filled push button of the window's main actions, in the accent colour with light text.
// Its disabled form keeps the shape, faded; keyboard focus draws a light ring inside the fill, so
// the fill lines up with the edges of the controls around it.
#pragma once

#include <QPushButton>

class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    explicit ProminentButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
