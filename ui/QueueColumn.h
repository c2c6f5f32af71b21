// The file queue on the left: how to add files, the queue's count and findings in one line, one
// row per entry (click to select), and the buttons that act on the queue. The whole column takes
// drops of files and folders.
#pragma once

#include <QWidget>

class QAction;
class QListView;
class QPushButton;
class QueueModel;
class TextLabel;
class Workspace;

class QueueColumn : public QWidget {
    Q_OBJECT
public:
    // `addFiles` and `addFolder` are offered by the "Add files or folder" button's menu.
    QueueColumn(Workspace& work, QAction* addFiles, QAction* addFolder, QWidget* parent = nullptr);

    // The actions of the queue's context menu (right click on the list), in order.
    void setContextActions(const QList<QAction*>& actions);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void entriesChanged();
    void showSelection();
    void showSummary();
    void tintIcons();
    void setDropHighlight(bool on);

    Workspace& work_;
    TextLabel* summary_;
    QPushButton* add_;
    QListView* list_;
    QueueModel* model_;
    QPushButton* loadSample_;
    QPushButton* remove_;
    bool dropHighlight_ = false;
    bool showingSelection_ = false;
};
