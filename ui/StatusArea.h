// The bottom of the window, on a faint bar of its own: the status line and, while entries are
// marked as impossible to clean, the button that removes them all.
#pragma once

#include <QWidget>

class QAction;
class QPushButton;
class StatusLine;
class Workspace;

class StatusArea : public QWidget {
    Q_OBJECT
public:
    // `removeFailed` is the window's "Remove files that cannot be cleaned" action.
    StatusArea(Workspace& work, QAction* removeFailed, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    Workspace& work_;
    StatusLine* line_;
    QPushButton* removeFailed_;
};
