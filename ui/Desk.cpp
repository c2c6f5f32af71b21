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

#include "Activity.h"
#include "Appearance.h"
#include "CleaningControls.h"
#include "Divider.h"
#include "FileDialogs.h"
#include "InspectionPanel.h"
#include "QueueColumn.h"
#include "StatusLine.h"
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

    auto makeAction = [this](const QString& text, const QKeySequence& keys) {
        auto* action = new QAction(text, this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        return action;
    };
    addFiles_ = makeAction(QStringLiteral("Files…"), QKeySequence::Open);
    addFolder_ = makeAction(QStringLiteral("Folder…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    remove_ = makeAction(QStringLiteral("Remove selected"), QKeySequence::Delete);
    export_ = makeAction(QStringLiteral("Export"), QKeySequence(Qt::CTRL | Qt::Key_E));
    quit_ = makeAction(QStringLiteral("Quit"), QKeySequence::Quit);
    connect(addFiles_, &QAction::triggered, this, &Desk::addFiles);
    connect(addFolder_, &QAction::triggered, this, &Desk::addFolder);
    connect(remove_, &QAction::triggered, &work_, &Workspace::removeSelected);
    connect(export_, &QAction::triggered, this, [this] { exportCopies(false); });
    connect(quit_, &QAction::triggered, this, &QWidget::close);

    // Everything the user can operate, disabled as a whole while the workspace is busy.
    content_ = new QWidget(this);
    queue_ = new QueueColumn(work_, addFiles_, addFolder_, content_);

    auto* panels = new QWidget;
    panels->setObjectName(QStringLiteral("rightPanel"));
    welcome_ = new WelcomePanel(work_, panels);
    inspection_ = new InspectionPanel(work_, panels);
    auto* panelColumn = new QVBoxLayout(panels);
    panelColumn->setContentsMargins(Appearance::panelMargin, Appearance::panelMargin, Appearance::panelMargin,
                                    Appearance::panelMargin);
    panelColumn->addWidget(welcome_);
    panelColumn->addWidget(inspection_);
    panels->setMaximumWidth(Appearance::panelReadableWidth + 2 * Appearance::panelMargin);

    auto* panelHolder = new QWidget;
    auto* holderRow = new QHBoxLayout(panelHolder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    holderRow->addWidget(panels, 1);
    holderRow->addStretch(0);
    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName(QStringLiteral("panelScroll"));
    scroll_->setWidget(panelHolder);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves through the panel's controls, and the area scrolls to each; the area itself
    // draws no focus, so it takes none.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);
    panelHolder->setAutoFillBackground(false);

    auto* mainRow = new QHBoxLayout;
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    mainRow->addWidget(queue_);
    mainRow->addWidget(new Divider(Qt::Vertical, content_));
    mainRow->addWidget(scroll_, 1);

    auto* contentColumn = new QVBoxLayout(content_);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    contentColumn->addWidget(makeHeader());
    contentColumn->addWidget(new Divider(Qt::Horizontal, content_));
    contentColumn->addLayout(mainRow, 1);

    busyLine_ = new Activity(QStringLiteral("Preparing files…"), this);
    busyLine_->setObjectName(QStringLiteral("busyLine"));
    busyLine_->setContentsMargins(Appearance::progressMargin, Appearance::progressMargin, Appearance::progressMargin,
                                  Appearance::progressMargin);
    statusLine_ = new StatusLine(this);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    window->addWidget(content_, 1);
    window->addWidget(busyLine_);
    window->addWidget(statusLine_);

    connect(inspection_->controls(), &CleaningControls::exportRequested, this, &Desk::exportCopies);
    connect(inspection_->controls(), &CleaningControls::exportAvailable, this, &Desk::updateActions);
    connect(&work_, &Workspace::busyChanged, this, &Desk::busyChanged);
    connect(&work_, &Workspace::messageChanged, this, &Desk::messageChanged);
    connect(&work_, &Workspace::selectedChanged, this, &Desk::selectionChanged);
    connect(&work_, &Workspace::entriesChanged, this, &Desk::selectionChanged);
    busyChanged();
    messageChanged();
    selectionChanged();
}

QWidget* Desk::makeHeader() {
    auto* header = new QWidget(content_);
    const QFont name = Appearance::serifPixels(Appearance::appNamePixels, QFont::DemiBold);
    auto* mark = new SymbolView(Symbol::mark, QFontMetrics(name).height(), [](const QPalette&) { return Appearance::accent(); },
                                header);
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
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    if (QWindow* handle = windowHandle()) handle->requestActivate();
}

void Desk::addFiles() {
    if (work_.busy()) return;
    FileDialogs::openImages(this, [work = QPointer<Workspace>(&work_)](const QStringList& files) {
        if (work) work->importFiles(files);
    });
}

void Desk::addFolder() {
    if (work_.busy()) return;
    FileDialogs::openFolder(this, [work = QPointer<Workspace>(&work_)](const QStringList& folders) {
        if (work) work->importFiles(folders);
    });
}

void Desk::exportCopies(bool zip) {
    if (work_.busy() || !work_.selectedEntry()) return;
    FileDialogs::chooseExportFolder(this, [work = QPointer<Workspace>(&work_), zip](const QString& folder) {
        // The queue, preset and audit choice as they stand when the folder is confirmed.
        if (work) work->exportCopies(work->entries(), work->policy(), work->reports(), zip, folder);
    });
}

void Desk::busyChanged() {
    const bool busy = work_.busy();
    if (busy) {
        QWidget* focused = QApplication::focusWidget();
        focusBeforeBusy_ = focused && content_->isAncestorOf(focused) ? focused : nullptr;
    }
    content_->setEnabled(!busy);
    busyLine_->setVisible(busy);
    if (!busy && focusBeforeBusy_ && focusBeforeBusy_->isVisible() && focusBeforeBusy_->isEnabled())
        focusBeforeBusy_->setFocus(Qt::OtherFocusReason);
    if (!busy) focusBeforeBusy_.clear();
    updateActions();
}

void Desk::messageChanged() {
    statusLine_->setText(work_.message());
    statusLine_->setVisible(!work_.message().isEmpty());
}

void Desk::selectionChanged() {
    const bool selected = work_.selectedEntry().has_value();
    welcome_->setVisible(!selected);
    inspection_->setVisible(selected);
    if (work_.selected() != shownSelection_) {
        shownSelection_ = work_.selected();
        scroll_->verticalScrollBar()->setValue(0);
    }
    updateActions();
}

void Desk::updateActions() {
    const bool idle = !work_.busy();
    addFiles_->setEnabled(idle);
    addFolder_->setEnabled(idle);
    remove_->setEnabled(idle && work_.selectedEntry().has_value());
    export_->setEnabled(idle && inspection_->controls()->exportFilesButton()->isEnabled());
}
