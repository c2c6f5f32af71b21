// The main window: the header, the file queue, the right panel in its states, the progress line
// and the status line. It shows the workspace's fields and turns each user action into one call
// of the workspace; it keeps no state of its own beyond what the widgets show.
#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class Activity;
class InspectionPanel;
class QAction;
class QLabel;
class StatusLine;
class QueueColumn;
class QScrollArea;
class TextLabel;
class WelcomePanel;
class Workspace;

class Desk : public QWidget {
    Q_OBJECT
public:
    explicit Desk(Workspace& work, QWidget* parent = nullptr);

    Workspace& workspace() const { return work_; }
    // Shows the window and brings it to the front.
    void showAndRaise();

public slots:
    void addFiles();
    void addFolder();
    // Asks for a folder, then exports every entry into it (as one ZIP archive when `zip`).
    void exportCopies(bool zip);

private:
    QWidget* makeHeader();
    void busyChanged();
    void messageChanged();
    void selectionChanged();
    void updateActions();

    Workspace& work_;
    QWidget* content_;
    // The selection the panel was last scrolled for; another one starts at the top again.
    std::optional<QUuid> shownSelection_;
    QueueColumn* queue_;
    QScrollArea* scroll_;
    WelcomePanel* welcome_;
    InspectionPanel* inspection_;
    Activity* busyLine_;
    StatusLine* statusLine_;
    QAction* addFiles_;
    QAction* addFolder_;
    QAction* remove_;
    QAction* export_;
    QAction* quit_;
    // The control that had the keyboard focus when the window went busy, given it back after.
    QPointer<QWidget> focusBeforeBusy_;
};
