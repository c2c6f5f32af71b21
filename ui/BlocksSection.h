// The collapsible "Blocks and fingerprints" section: for the original file and, when there is
// one, the clean copy, the byte count, the selectable SHA-256 and the names of the blocks.
// Whether it is expanded lasts as long as the section, across selections.
#pragma once

#include <QWidget>

#include "nimbrel/NimbrelEngine.h"

class QToolButton;
class TextLabel;
class Workspace;

class BlocksSection : public QWidget {
    Q_OBJECT
public:
    explicit BlocksSection(const Workspace& work, QWidget* parent = nullptr);

    // The workspace's findings changed: the texts are made again when next shown.
    void findingsChanged();
    bool expanded() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Group {
        QWidget* box;
        TextLabel* size;
        TextLabel* sha256;
        TextLabel* names;
    };
    Group makeGroup(const QString& key);
    void fill(Group& group, const QString& title, const NimbrelEngine::Snapshot& snapshot);
    // Lays the texts out only while expanded: a file may list many thousands of blocks.
    void refill();
    void updateArrow();

    QToolButton* toggle_;
    QWidget* content_;
    Group original_;
    Group clean_;
    const Workspace& work_;
    bool filled_ = false;
};
