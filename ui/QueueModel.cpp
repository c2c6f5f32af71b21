/*
 * Presents the workspace's entries and findings without copying them: data() and summary() read
 * the workspace at each call, and its signals are turned into model signals so that views ask
 * again. The only state kept here is the selection last shown, which selectedChanged() needs to
 * refresh the row that lost it. A finding that is absent means "not checked yet", which is kept
 * apart from a finding without risks.
 */
#include "QueueModel.h"

#include <array>

#include "Workspace.h"

namespace {

QString riskName(NimbrelEngine::Risk risk) {
    const std::string_view text = risk.label();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList marksOf(const std::optional<Finding>& finding) {
    QStringList marks;
    if (!finding) return marks;
    // The problem mark comes first and does not exclude the risks: a file can carry both.
    if (!finding->problem.isEmpty()) marks << QueueModel::tr("Cannot be cleaned");
    for (const NimbrelEngine::Risk risk : NimbrelEngine::Risk::allCases)
        if (finding->risks.contains(risk)) marks << riskName(risk);
    return marks;
}

// "Selected. GPS Location, Device Serial." or "Cannot be cleaned: REASON".
QString describe(bool selected, const std::optional<Finding>& finding) {
    QStringList parts;
    if (selected) parts << QueueModel::tr("Selected.");
    if (!finding) {
        parts << QueueModel::tr("Not checked yet.");
    } else if (!finding->problem.isEmpty()) {
        // A problem replaces the list of risks in the description, although marksOf() still
        // returns both.
        parts << QueueModel::tr("Cannot be cleaned: %1").arg(finding->problem);
    } else {
        QStringList risks = marksOf(finding);
        parts << (risks.isEmpty() ? QueueModel::tr("No risks found.") : risks.join(QStringLiteral(", ")) + u'.');
    }
    return parts.join(u' ');
}

}  // namespace

QueueModel::QueueModel(const Workspace& work, QObject* parent) : QAbstractListModel(parent), work_(work) {
    shownSelection_ = work_.selected();
    connect(&work_, &Workspace::entriesChanged, this, &QueueModel::entriesChanged);
    connect(&work_, &Workspace::selectedChanged, this, &QueueModel::selectedChanged);
    connect(&work_, &Workspace::findingChanged, this, &QueueModel::findingChanged);
}

int QueueModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so any valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(work_.entries().size());
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= work_.entries().size()) return {};
    const Entry& entry = work_.entries().at(index.row());
    const bool selected = work_.selected() == entry.id;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return entry.name;
    // The tooltip passes false, so it never says "Selected."; only the accessible description
    // does.
    case Qt::ToolTipRole: return entry.name + u'\n' + describe(false, work_.finding(entry.id));
    case Qt::AccessibleDescriptionRole: return describe(selected, work_.finding(entry.id));
    case SelectedRole: return selected;
    case MarksRole: return marksOf(work_.finding(entry.id));
    case ProblemRole: {
        const std::optional<Finding> finding = work_.finding(entry.id);
        return finding ? finding->problem : QString();
    }
    default: return {};
    }
}

QString QueueModel::summary() const {
    const QList<Entry>& entries = work_.entries();
    if (entries.isEmpty()) return {};
    std::array<qsizetype, 4> risks{};
    qsizetype problems = 0, unchecked = 0;
    for (const Entry& entry : entries) {
        const std::optional<Finding> finding = work_.finding(entry.id);
        if (!finding) {
            ++unchecked;
            continue;
        }
        if (!finding->problem.isEmpty()) ++problems;
        for (const NimbrelEngine::Risk risk : NimbrelEngine::Risk::allCases)
            if (finding->risks.contains(risk)) ++risks[static_cast<std::size_t>(risk)];
    }
    QStringList parts{entries.size() == 1 ? tr("1 file") : tr("%1 files").arg(entries.size())};
    const std::array<QString, 4> riskWords = {tr("AI"), tr("prompt"), tr("GPS"), tr("serial")};
    // Counts of {0, 0, 37, 12} add "37 GPS" and "12 serial"; the zeros add nothing.
    for (std::size_t i = 0; i < risks.size(); ++i)
        if (risks[i] > 0) parts << QStringLiteral("%1 %2").arg(risks[i]).arg(riskWords[i]);
    if (problems > 0) parts << tr("%1 cannot be cleaned").arg(problems);
    // Unchecked files are mentioned only while the workspace is screening, so the line promises no
    // check that is not running.
    if (unchecked > 0 && work_.screening()) parts << tr("%1 to check").arg(unchecked);
    return parts.join(QStringLiteral(" \u00B7 "));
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
    // A reset makes views drop their indexes and read all rows anew, so added, removed and
    // reordered entries need no separate handling.
    beginResetModel();
    shownSelection_ = work_.selected();
    endResetModel();
}

void QueueModel::selectedChanged() {
    // The old row must be looked up before shownSelection_ is overwritten, or it would keep its
    // selected look. Either index can be invalid, when nothing was selected or the entry is gone.
    const QModelIndex before = indexOf(shownSelection_);
    shownSelection_ = work_.selected();
    const QModelIndex now = indexOf(shownSelection_);
    if (before.isValid()) emit dataChanged(before, before, {SelectedRole, Qt::AccessibleDescriptionRole});
    if (now.isValid()) emit dataChanged(now, now, {SelectedRole, Qt::AccessibleDescriptionRole});
}

void QueueModel::findingChanged(const QUuid& id) {
    const QModelIndex row = indexOf(id);
    // The name does not depend on the finding, so DisplayRole is left out. An id that is no longer
    // in the queue is ignored.
    if (row.isValid())
        emit dataChanged(row, row, {MarksRole, ProblemRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}
