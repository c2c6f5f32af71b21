#include "QueueModel.h"

#include "Workspace.h"

QueueModel::QueueModel(const Workspace& work, QObject* parent) : QAbstractListModel(parent), work_(work) {
    shownSelection_ = work_.selected();
    connect(&work_, &Workspace::entriesChanged, this, &QueueModel::entriesChanged);
    connect(&work_, &Workspace::selectedChanged, this, &QueueModel::selectedChanged);
}

int QueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(work_.entries().size());
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= work_.entries().size()) return {};
    const Entry& entry = work_.entries().at(index.row());
    const bool selected = work_.selected() == entry.id;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole: return entry.name;
    case Qt::AccessibleDescriptionRole: return selected ? tr("Selected") : QString();
    case SelectedRole: return selected;
    default: return {};
    }
}

QModelIndex QueueModel::indexOf(const std::optional<QUuid>& id) const {
    if (!id) return {};
    const QList<Entry>& entries = work_.entries();
    for (qsizetype row = 0; row < entries.size(); ++row)
        if (entries[row].id == *id) return index(static_cast<int>(row));
    return {};
}

std::optional<QUuid> QueueModel::idAt(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= work_.entries().size()) return std::nullopt;
    return work_.entries().at(index.row()).id;
}

void QueueModel::entriesChanged() {
    beginResetModel();
    shownSelection_ = work_.selected();
    endResetModel();
}

void QueueModel::selectedChanged() {
    const QModelIndex before = indexOf(shownSelection_);
    shownSelection_ = work_.selected();
    const QModelIndex now = indexOf(shownSelection_);
    if (before.isValid()) emit dataChanged(before, before, {SelectedRole, Qt::AccessibleDescriptionRole});
    if (now.isValid()) emit dataChanged(now, now, {SelectedRole, Qt::AccessibleDescriptionRole});
}
