// A hairline between sections, in a faint shade of the text colour.
#pragma once

#include <QWidget>

class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr);


    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

};
