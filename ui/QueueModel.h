// The workspace's entries as list rows, in queue order, each knowing whether it is selected.
#pragma once

#include <QAbstractListModel>
#include <QUuid>

#include <optional>

class Workspace;

class QueueModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SelectedRole = Qt::UserRole + 1 };

    explicit QueueModel(const Workspace& work, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The row of the entry with this id; invalid when there is none.
    QModelIndex indexOf(const std::optional<QUuid>& id) const;
    std::optional<QUuid> idAt(const QModelIndex& index) const;

private:
    void entriesChanged();
    void selectedChanged();

    const Workspace& work_;
    // The selection the rows were last drawn with, so that its old row can be redrawn.
    std::optional<QUuid> shownSelection_;
};
