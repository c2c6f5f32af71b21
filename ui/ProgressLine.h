// The line shown while an import or export runs: what it does ("Cleaning 53 of 200"), a bar
// that fills with the files done (or runs back and forth while the total is not known yet), and
// the Cancel button.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class Workspace;

class ProgressLine : public QWidget {
    Q_OBJECT
public:
    explicit ProgressLine(Workspace& work, QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return cancel_; }

private:
    void progressChanged();

    Workspace& work_;
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};
