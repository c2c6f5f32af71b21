// The workspace's entries as list rows, in queue order, each knowing whether it is selected and
// what the look at its file found: the risks it carries, or why it cannot be read or cleaned.
// The row's accessible description says the same in words.
#pragma once

#include <QAbstractListModel>
#include <QUuid>

#include <optional>

class Workspace;

class QueueModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        SelectedRole = Qt::UserRole + 1,
        // The row's marks, as the names a screen reader says: one per risk ("GPS Location"), in
        // the engine's order, after "Cannot be cleaned" when the file cannot be read or cleaned
        // under the preset. Empty before the file was looked at.
        MarksRole,
        // Why the file cannot be read or cleaned; "" when it can, or before it was looked at.
        ProblemRole,
    };

    explicit QueueModel(const Workspace& work, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The queue in one line: "200 files · 37 GPS · 12 serial · 2 cannot be cleaned" (counts of
    // none left out), with "· 5 to check" while files wait for their look; "" when empty.
    QString summary() const;

    // The row of the entry with this id; invalid when there is none.
    QModelIndex indexOf(const std::optional<QUuid>& id) const;
    std::optional<QUuid> idAt(const QModelIndex& index) const;

private:
    void entriesChanged();
    void selectedChanged();
    void findingChanged(const QUuid& id);

    const Workspace& work_;
    // The selection the rows were last drawn with, so that its old row can be redrawn.
    std::optional<QUuid> shownSelection_;
};
