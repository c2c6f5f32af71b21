// The collapsible "Blocks and fingerprints" section: for the original file and, when there is
// one, the clean copy, the byte count, the selectable SHA-256 and the names of the blocks.
// Whether it is expanded lasts as long as the section, across selections.
#pragma once

#include <QWidget>

#include <optional>

#include "NimbrelEngine.h"

class QToolButton;
class TextLabel;

class BlocksSection : public QWidget {
    Q_OBJECT
public:
    explicit BlocksSection(QWidget* parent = nullptr);

    void display(const NimbrelEngine::Snapshot& before, const std::optional<NimbrelEngine::MetadataAuditReport>& report);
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
    std::optional<NimbrelEngine::Snapshot> before_;
    std::optional<NimbrelEngine::Snapshot> after_;
    bool filled_ = false;
};
