/*
 * Assembles the main window and connects its actions, panels and dialogs to the workspace, which
 * holds the state. Imports and exports start from a file dialog whose callback hands the chosen
 * paths to the workspace; its signals then come back to slots that enable, show or hide parts of
 * the window. While work runs, content_ is disabled as a whole and the focus moves to the cancel
 * button. origin_ remembers the control the work was started from, so that busyChanged can give
 * the focus back at the end.
 */
#include "Desk.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include "Appearance.h"
#include "CleaningControls.h"
#include "Divider.h"
#include "FileDialogs.h"
#include "InspectionPanel.h"
#include "ProgressLine.h"
#include "QueueColumn.h"
#include "ShortcutsDialog.h"
#include "StatusArea.h"
#include "SymbolView.h"
#include "Symbols.h"
#include "TextLabel.h"
#include "WelcomePanel.h"
#include "Workspace.h"

namespace {
constexpr QSize defaultWindowSize(1060, 760);
constexpr QSize minimumWindowSize(850, 590);
}  // namespace

Desk::Desk(Workspace& work, QWidget* parent) : QWidget(parent), work_(work) {
    setObjectName(QStringLiteral("desk"));
    setWindowTitle(QStringLiteral("Nimbrel"));
    setWindowIcon(Symbols::appIcon());
    resize(defaultWindowSize);
    setMinimumSize(minimumWindowSize);

    // Adding the action to the window makes its shortcut work although no menu holds it, and the
    // window context lets it fire wherever the focus is in this window.
    auto makeAction = [this](const QString& text, const QList<QKeySequence>& keys) {
        auto* action = new QAction(text, this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        return action;
    };
    addFiles_ = makeAction(QStringLiteral("Files…"), QKeySequence::keyBindings(QKeySequence::Open));
    addFolder_ = makeAction(QStringLiteral("Folder…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)});
    remove_ = makeAction(QStringLiteral("Remove selected"), QKeySequence::keyBindings(QKeySequence::Delete));
    // Has no keys, so it is reached through the queue's context actions and the status area, which
    // is given it below.
    removeFailed_ = makeAction(QStringLiteral("Remove files that cannot be cleaned"), {});
    clearQueue_ = makeAction(QStringLiteral("Clear queue"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)});
    export_ = makeAction(QStringLiteral("Export clean copies"), {QKeySequence(Qt::CTRL | Qt::Key_E)});
    exportZip_ = makeAction(QStringLiteral("Export ZIP"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)});
    cancel_ = makeAction(QStringLiteral("Cancel the running import or export"), {QKeySequence(Qt::Key_Escape)});
    shortcuts_ = makeAction(QStringLiteral("Keyboard shortcuts"),
                            {QKeySequence(Qt::Key_F1), QKeySequence(Qt::CTRL | Qt::Key_Question)});
    quit_ = makeAction(QStringLiteral("Quit"), QKeySequence::keyBindings(QKeySequence::Quit));
    connect(addFiles_, &QAction::triggered, this, &Desk::addFiles);
    connect(addFolder_, &QAction::triggered, this, &Desk::addFolder);
    connect(remove_, &QAction::triggered, &work_, &Workspace::removeSelected);
    connect(removeFailed_, &QAction::triggered, &work_, &Workspace::removeFailed);
    connect(clearQueue_, &QAction::triggered, &work_, &Workspace::clear);
    connect(export_, &QAction::triggered, this, [this] { exportCopies(false); });
    connect(exportZip_, &QAction::triggered, this, [this] { exportCopies(true); });
    connect(cancel_, &QAction::triggered, &work_, &Workspace::cancel);
    connect(shortcuts_, &QAction::triggered, this, &Desk::showShortcuts);
    connect(quit_, &QAction::triggered, this, &QWidget::close);

    // Everything the user can operate, disabled as a whole while the workspace is busy.
    content_ = new QWidget(this);
    // The queue is handed actions, so they have to be made before it.
    queue_ = new QueueColumn(work_, addFiles_, addFolder_, content_);
    queue_->setContextActions({remove_, removeFailed_, clearQueue_});

    // Made without a parent: holderRow passes it to panelHolder, which the scroll area takes over
    // in setWidget.
    auto* panels = new QWidget;
    panels->setObjectName(QStringLiteral("rightPanel"));
    welcome_ = new WelcomePanel(work_, panels);
    inspection_ = new InspectionPanel(work_, panels);
    auto* panelColumn = new QVBoxLayout(panels);
    panelColumn->setContentsMargins(Appearance::panelMargin, Appearance::panelMargin, Appearance::panelMargin,
                                    Appearance::panelMargin);
    panelColumn->addWidget(welcome_);
    panelColumn->addWidget(inspection_);
    // The margins lie inside the panel, so both are added for the text to reach its full readable
    // width.
    panels->setMaximumWidth(Appearance::panelReadableWidth + 2 * Appearance::panelMargin);

    auto* panelHolder = new QWidget;
    auto* holderRow = new QHBoxLayout(panelHolder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    holderRow->addWidget(panels, 1);
    holderRow->addStretch(0);
    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName(QStringLiteral("panelScroll"));
    scroll_->setWidget(panelHolder);
    // The holder follows the width of the viewport, which suits the missing horizontal scroll bar;
    // only the height can scroll.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves through the panel's controls, and the area scrolls to each; the area itself
    // draws no focus, so it takes none.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget, which turns automatic background filling on for the widget it
    // is given.
    panelHolder->setAutoFillBackground(false);

    // The export bar stays under the scrolling panel, in view at every window size.
    controls_ = new CleaningControls(work_, content_);
    exportBar_ = new QWidget(content_);
    exportBar_->setObjectName(QStringLiteral("exportBar"));
    auto* barColumn = new QVBoxLayout(exportBar_);
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(0);
    barColumn->addWidget(new Divider(Qt::Horizontal, exportBar_));
    barColumn->addWidget(controls_);
    // The same limit as the panel above, so the bar does not grow wider than the panel's column.
    controls_->setMaximumWidth(Appearance::panelReadableWidth + 2 * Appearance::panelMargin);

    auto* rightColumn = new QVBoxLayout;
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(0);
    rightColumn->addWidget(scroll_, 1);
    rightColumn->addWidget(exportBar_);

    auto* mainRow = new QHBoxLayout;
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    mainRow->addWidget(queue_);
    mainRow->addWidget(new Divider(Qt::Vertical, content_));
    mainRow->addLayout(rightColumn, 1);

    auto* contentColumn = new QVBoxLayout(content_);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    contentColumn->addWidget(makeHeader());
    contentColumn->addWidget(new Divider(Qt::Horizontal, content_));
    contentColumn->addLayout(mainRow, 1);

    // The progress line and status area are children of the window and not of content_. Otherwise
    // disabling content_ would disable the cancel button with it.
    busyLine_ = new ProgressLine(work_, this);
    busyLine_->setObjectName(QStringLiteral("busyLine"));
    statusArea_ = new StatusArea(work_, removeFailed_, this);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    window->addWidget(content_, 1);
    window->addWidget(busyLine_);
    window->addWidget(statusArea_);

    connect(controls_, &CleaningControls::exportRequested, this, &Desk::exportCopies);
    // The signal's argument is dropped; updateActions asks the buttons instead.
    connect(controls_, &CleaningControls::exportAvailable, this, &Desk::updateActions);
    connect(&work_, &Workspace::busyChanged, this, &Desk::busyChanged);
    connect(&work_, &Workspace::jobProgressChanged, this, &Desk::progressChanged);
    connect(&work_, &Workspace::failuresChanged, this, &Desk::updateActions);
    connect(&work_, &Workspace::selectedChanged, this, &Desk::selectionChanged);
    connect(&work_, &Workspace::entriesChanged, this, &Desk::selectionChanged);
    // Brings the window to the workspace's present state, since the signals above tell only of
    // later changes. It also makes up for the exportAvailable that CleaningControls sent before it
    // was connected.
    busyChanged();
    selectionChanged();
}

QWidget* Desk::makeHeader() {
    auto* header = new QWidget(content_);
    const QFont name = Appearance::serifPixels(Appearance::appNamePixels, QFont::DemiBold);
    // The mark takes its size from the height of the title's font, so the two stay matched when
    // that font changes.
    auto* mark = new SymbolView(
        Symbol::mark, QFontMetrics(name).height(), [](const QPalette&) { return Appearance::accent(); }, header);
    auto* title = new TextLabel(QStringLiteral("Nimbrel"), name, Tone::primary, header);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(Appearance::headerMarginX, Appearance::headerMarginY, Appearance::headerMarginX,
                            Appearance::headerMarginY);
    row->setSpacing(8);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return header;
}

void Desk::showAndRaise() {
    show();
    // Only the minimized flag is cleared, so a window that was maximized comes back maximized.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    if (QWindow* handle = windowHandle()) handle->requestActivate();
}

// Returns the focused widget only when it lies inside content_. A control in the progress line,
// the status area or another window gives the fallback, which may be null.
QWidget* Desk::focusOr(QWidget* fallback) const {
    QWidget* focused = QApplication::focusWidget();
    return focused && content_->isAncestorOf(focused) ? focused : fallback;
}

void Desk::addFiles() {
    if (work_.busy()) return;
    // Noted before the dialog opens, because the dialog takes the focus. QPointer turns null if
    // the control is deleted in the meantime.
    QPointer<QWidget> origin = focusOr(findChild<QWidget*>(QStringLiteral("addButton")));
    FileDialogs::openImages(this, [this, desk = QPointer<Desk>(this), origin](const QStringList& files) {
        // The window may be gone or other work may have begun by the time the dialog answers. desk
        // is tested first, since work_ is reached through this.
        if (!desk || work_.busy()) return;
        // Set before the import starts, so that busyChanged finds it and does not replace it with
        // whatever has the focus then.
        origin_ = origin;
        work_.importFiles(files);
    });
}

void Desk::addFolder() {
    if (work_.busy()) return;
    QPointer<QWidget> origin = focusOr(findChild<QWidget*>(QStringLiteral("addButton")));
    FileDialogs::openFolder(this, [this, desk = QPointer<Desk>(this), origin](const QStringList& folders) {
        if (!desk || work_.busy()) return;
        origin_ = origin;
        work_.importFiles(folders);
    });
}

void Desk::exportCopies(bool zip) {
    // Needs a selected entry, although the export below covers the whole queue.
    if (work_.busy() || !work_.selectedEntry()) return;
    QPointer<QWidget> origin = focusOr(zip ? controls_->exportZipButton() : controls_->exportFilesButton());
    FileDialogs::chooseExportFolder(this, [this, desk = QPointer<Desk>(this), origin, zip](const QString& folder) {
        if (!desk || work_.busy()) return;
        origin_ = origin;
        // The queue, preset and audit choice as they stand when the folder is confirmed.
        work_.exportCopies(work_.entries(), work_.policy(), work_.reports(), zip, folder);
    });
}

// Lists the actions that have keys; removeFailed_ has none and is left out.
void Desk::showShortcuts() {
    ShortcutsDialog::show(
        this, {addFiles_, addFolder_, remove_, clearQueue_, export_, exportZip_, cancel_, shortcuts_, quit_});
}

void Desk::busyChanged() {
    const bool busy = work_.busy();
    // Must be read before content_ is disabled, because a disabled widget loses the focus. An
    // origin set by a dialog callback is kept; work started another way, such as by a drop, gets
    // the control focused now.
    if (busy && !origin_) origin_ = focusOr(nullptr);
    content_->setEnabled(!busy);
    // Shows the progress line before its cancel button is given the focus.
    progressChanged();
    // Space or Enter then cancels, as Esc does.
    if (busy) busyLine_->cancelButton()->setFocus(Qt::OtherFocusReason);
    if (!busy) {
        // Back to where the work started; when that control cannot take it now (an export that
        // stopped at a file leaves its buttons off until that file is judged), to the queue that
        // shows the marked file.
        QWidget* target = origin_;
        // isEnabled also takes account of the parents, so this test works only because content_
        // was enabled again above. With no usable origin and no failures, the focus is left alone.
        if (!target || !target->isVisible() || !target->isEnabled())
            target = work_.failures().isEmpty() ? nullptr : findChild<QWidget*>(QStringLiteral("queueList"));
        if (target) target->setFocus(Qt::OtherFocusReason);
        // Forgotten now, so the next piece of work notes its own starting point.
        origin_.clear();
    }
    updateActions();
}

void Desk::selectionChanged() {
    const bool selected = work_.selectedEntry().has_value();
    welcome_->setVisible(!selected);
    inspection_->setVisible(selected);
    exportBar_->setVisible(selected);
    // This slot also runs when the entries change. Going to the top only for a different selection
    // keeps the reader's place in the panel when files are added or removed.
    if (work_.selected() != shownSelection_) {
        shownSelection_ = work_.selected();
        scroll_->verticalScrollBar()->setValue(0);
    }
    updateActions();
}

// The line shows while an import or export runs, and while files are inspected in the background
// (the window stays usable then).
void Desk::progressChanged() {
    busyLine_->setVisible(work_.busy() || work_.jobProgress().stage == JobProgress::Stage::inspecting);
    // isVisibleTo tells whether the line would show along with the window. Plain isVisible would
    // be false as long as the window itself is not shown, as during construction.
    cancel_->setEnabled(busyLine_->isVisibleTo(this));
}

void Desk::updateActions() {
    // The actions belong to the window, so disabling content_ does not stop their shortcuts; they
    // are switched off here one by one.
    const bool idle = !work_.busy();
    addFiles_->setEnabled(idle);
    addFolder_->setEnabled(idle);
    remove_->setEnabled(idle && work_.selectedEntry().has_value());
    removeFailed_->setEnabled(idle && !work_.failures().isEmpty());
    clearQueue_->setEnabled(idle && !work_.entries().isEmpty());
    // Follows the export button, which is enabled only while there is a report, so shortcut and
    // button agree.
    export_->setEnabled(idle && controls_->exportFilesButton()->isEnabled());
    exportZip_->setEnabled(idle && controls_->exportZipButton()->isEnabled());
    // Not tied to idle: background inspection can be cancelled too while the workspace is not
    // busy.
    cancel_->setEnabled(busyLine_->isVisibleTo(this));
}
