// An indeterminate progress indicator with its label ("Reading image…", "Preparing files…").
// It animates only while it is shown.
#pragma once

#include <QWidget>

class QLabel;

class Activity : public QWidget {
    Q_OBJECT
public:
    Activity(const QString& text, QWidget* parent = nullptr);

    QString text() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Spinner;
    Spinner* spinner_;
    QLabel* label_;
};
