// The one-line status or error text along the bottom of the window (inside StatusArea, which
// draws its bar). Its text can be selected and copied.
#pragma once

#include <QLabel>

class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);
};
