// The filled push button of the window's main actions, in the accent colour with light text.
// Its disabled form keeps the shape, faded; keyboard focus draws a ring around it.
#pragma once

#include <QPushButton>

class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    // Room kept around the fill for the focus ring; neighbours match the fill, not the ring.
    static constexpr int ringWidth = 2;

    explicit ProminentButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
