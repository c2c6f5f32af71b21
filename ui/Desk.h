// The main window: the header, the file queue, the right panel in its states above the export
// bar, the progress line with its Cancel button, and the status area. It shows the workspace's fields and turns each
// user action into one call of the workspace; it keeps no state of its own beyond what the widgets show.
#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class CleaningControls;
class InspectionPanel;
class ProgressLine;
class QAction;
class QLabel;
class StatusArea;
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
    // Shows the list of keyboard shortcuts.
    void showShortcuts();

private:
    QWidget* makeHeader();
    void busyChanged();
    void progressChanged();
    void selectionChanged();
    void updateActions();
    // The control focused now when it is one of the window's own, else `fallback`.
    QWidget* focusOr(QWidget* fallback) const;

    Workspace& work_;
    QWidget* content_;
    // The selection the panel was last scrolled for; another one starts at the top again.
    std::optional<QUuid> shownSelection_;
    QueueColumn* queue_;
    QScrollArea* scroll_;
    WelcomePanel* welcome_;
    InspectionPanel* inspection_;
    CleaningControls* controls_;
    QWidget* exportBar_;
    ProgressLine* busyLine_;
    StatusArea* statusArea_;
    QAction* addFiles_;
    QAction* addFolder_;
    QAction* remove_;
    QAction* removeFailed_;
    QAction* clearQueue_;
    QAction* export_;
    QAction* exportZip_;
    QAction* cancel_;
    QAction* shortcuts_;
    QAction* quit_;
    // The control that started the running import or export (or had the focus when the window
    // went busy), given the focus back once it ends.
    QPointer<QWidget> origin_;
};
