/*
 * Links the queue's widgets to the workspace in both directions. Row changes, clicks, the two
 * lower buttons and drops call the workspace, which owns the entries and the selection. Its
 * changes come back as signals that move the list's current row, rewrite the summary or, after a
 * model reset, refresh both along with the buttons. A flag marks the moments when the column
 * itself moves the current row, so that this is not taken for user input.
 */
#include "QueueColumn.h"

#include <QDragEnterEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Appearance.h"
#include "Divider.h"
#include "DropLocations.h"
#include "QueueModel.h"
#include "QueueRowDelegate.h"
#include "Symbols.h"
#include "TextLabel.h"
#include "Workspace.h"

QueueColumn::QueueColumn(Workspace& work, QAction* addFiles, QAction* addFolder, QWidget* parent)
    : QWidget(parent), work_(work) {
    setObjectName(QStringLiteral("queueColumn"));
    setFixedWidth(Appearance::queueWidth);
    setAcceptDrops(true);
    setAccessibleName(QStringLiteral("File queue"));

    auto* title = new TextLabel(QStringLiteral("File queue"), Appearance::font(Appearance::TextStyle::headline),
                                Tone::primary, this);

    add_ = new QPushButton(QStringLiteral("Add files or folder"), this);
    add_->setObjectName(QStringLiteral("addButton"));
    auto* menu = new QMenu(add_);
    menu->addAction(addFiles);
    menu->addAction(addFolder);
    add_->setMenu(menu);

    auto* hint = new TextLabel(QStringLiteral("Drop images or folders here."),
                               Appearance::font(Appearance::TextStyle::body), Tone::secondary, this);
    hint->setWordWrap(true);

    summary_ = new TextLabel(QString(), Appearance::font(Appearance::TextStyle::caption), Tone::secondary, this);
    summary_->setObjectName(QStringLiteral("queueSummary"));
    summary_->setWordWrap(true);

    model_ = new QueueModel(work_, this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("queueList"));
    list_->setAccessibleName(QStringLiteral("Queued files"));
    list_->setModel(model_);
    // The view does not take ownership of a delegate, so the list is made its parent as well.
    list_->setItemDelegate(new QueueRowDelegate(list_));
    list_->setUniformItemSizes(true);
    // The selection belongs to the workspace and is painted from the model's SelectedRole. The
    // view keeps only a current row, which still moves in this mode.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setMouseTracking(true);
    // Neither the viewport nor the list fills itself, so the background painted by the column
    // shows between the rows.
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);

    loadSample_ = new QPushButton(QStringLiteral("Load Sample AI Photo"), this);
    loadSample_->setObjectName(QStringLiteral("queueLoadSample"));
    remove_ = new QPushButton(QStringLiteral("Remove selected"), this);
    remove_->setObjectName(QStringLiteral("removeSelected"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Appearance::queueMargin, Appearance::queueMargin, Appearance::queueMargin,
                               Appearance::queueMargin);
    column->setSpacing(Appearance::queueSpacing);
    column->addWidget(title);
    column->addWidget(add_, 0, Qt::AlignLeft);
    column->addWidget(hint);
    column->addWidget(new Divider(Qt::Horizontal, this));
    column->addWidget(summary_);
    column->addWidget(list_, 1);
    column->addWidget(loadSample_, 0, Qt::AlignLeft);
    column->addWidget(remove_, 0, Qt::AlignLeft);

    connect(loadSample_, &QPushButton::clicked, &work_, &Workspace::loadSample);
    connect(remove_, &QPushButton::clicked, &work_, &Workspace::removeSelected);
    // A click and the arrow keys both move the current row; the current row is the selection.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        // showSelection() is moving the row to match the workspace; passing that on would send the
        // selection back to where it came from.
        if (showingSelection_) return;
        // An invalid index has no id, so losing the current row leaves the workspace's selection
        // alone.
        if (const auto id = model_->idAt(index)) work_.setSelected(id);
    });
    // Clicking the row that is already current emits no currentChanged, so clicks need their own
    // way to setSelected. On another row both handlers run, with the same id.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (const auto id = model_->idAt(index)) work_.setSelected(id);
    });
    // Listening to the model's reset instead of the workspace's signal means the rows are already
    // rebuilt when showSelection() asks for an index.
    connect(model_, &QAbstractItemModel::modelReset, this, &QueueColumn::entriesChanged);
    connect(&work_, &Workspace::selectedChanged, this, &QueueColumn::showSelection);
    connect(&work_, &Workspace::findingChanged, this, &QueueColumn::showSummary);
    // The signals report later changes only; the state at construction has to be shown by hand.
    entriesChanged();
    tintIcons();
}

// Qt builds the menu from the list's own actions, so no menu handler is needed. Repeated calls add
// to the list, and ownership of the actions stays with the caller.
void QueueColumn::setContextActions(const QList<QAction*>& actions) {
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    list_->addActions(actions);
}

// An empty queue hides the buttons that follow the list and keeps the list from taking focus. The
// current row is set again here because a model reset drops it.
void QueueColumn::entriesChanged() {
    const bool any = !work_.entries().isEmpty();
    loadSample_->setVisible(any);
    remove_->setVisible(any);
    list_->setFocusPolicy(any ? Qt::StrongFocus : Qt::NoFocus);
    showSelection();
    showSummary();
}

void QueueColumn::showSummary() {
    const QString text = model_->summary();
    summary_->setText(text);
    // A hidden label takes no room in the layout, so an empty summary leaves no blank line.
    summary_->setVisible(!text.isEmpty());
}

void QueueColumn::showSelection() {
    const QModelIndex index = model_->indexOf(work_.selected());
    // currentChanged is emitted inside setCurrentIndex, so the flag needs to cover that call
    // alone. With nothing selected the index is invalid, which clears the current row and skips
    // the scrolling.
    showingSelection_ = true;
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    showingSelection_ = false;
    if (index.isValid()) list_->scrollTo(index);
}

// The colour is fixed when the icon is made, so changeEvent() calls this again for a new palette.
void QueueColumn::tintIcons() { add_->setIcon(Symbols::icon(Symbol::addFiles, palette().color(QPalette::ButtonText))); }

void QueueColumn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Appearance::queueBackground(palette()));
    if (dropHighlight_) {
        QColor edge = Appearance::accent();
        p.setPen(QPen(edge, 2));
        // A pen 2 wide reaches 1 to either side of its path. Moved in by 1, the frame covers 0 to
        // 2 at the left edge and is not clipped.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void QueueColumn::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) tintIcons();
}

void QueueColumn::setDropHighlight(bool on) {
    if (dropHighlight_ == on) return;
    dropHighlight_ = on;
    update();
}

namespace {

// Originals stay where they are: a drop is only ever taken as a copy (or a link), never as a
// move that would let the source delete its files afterwards.
bool acceptAsCopy(QDropEvent* event) {
    if (DropLocations::of(event->mimeData()).isEmpty()) return false;
    // Copy wins over link when both are offered, and a source offering only a move is refused. The
    // action is set explicitly because the one proposed by the source may be a move.
    if (event->possibleActions() & Qt::CopyAction) event->setDropAction(Qt::CopyAction);
    else if (event->possibleActions() & Qt::LinkAction) event->setDropAction(Qt::LinkAction);
    else return false;
    event->accept();
    return true;
}

}  // namespace

void QueueColumn::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptAsCopy(event)) setDropHighlight(true);
    else event->ignore();
}

// The offered actions can change during a drag, so the test is repeated on each move.
void QueueColumn::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptAsCopy(event)) event->ignore();
}

void QueueColumn::dragLeaveEvent(QDragLeaveEvent*) { setDropHighlight(false); }

void QueueColumn::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the frame is removed here, even if the drop is
    // then refused.
    setDropHighlight(false);
    if (!acceptAsCopy(event)) {
        event->ignore();
        return;
    }
    work_.importFiles(DropLocations::of(event->mimeData()));
}
