/*
 * Creates the workspace and window on demand, and queues opened locations until the workspace is
 * idle, trying again at each busyChanged.
 */
#include "NimbrelApp.h"

#include "Desk.h"
#include "Workspace.h"

NimbrelApp::NimbrelApp(QString workingRoot, QObject* parent) : QObject(parent), workingRoot_(std::move(workingRoot)) {}

NimbrelApp::~NimbrelApp() = default;

Workspace& NimbrelApp::workspace() {
    if (!workspace_) {
        workspace_ = workingRoot_.isEmpty() ? std::make_unique<Workspace>() : std::make_unique<Workspace>(workingRoot_);
        connect(workspace_.get(), &Workspace::busyChanged, this, &NimbrelApp::importPending);
    }
    return *workspace_;
}

Desk& NimbrelApp::window() {
    if (!window_) window_ = std::make_unique<Desk>(workspace());
    return *window_;
}

void NimbrelApp::open(const QStringList& locations) {
    pending_.append(locations);
    importPending();
    window().showAndRaise();
}

void NimbrelApp::importPending() {
    if (pending_.isEmpty() || workspace().busy()) return;
    // The queue is emptied before the import starts, so a busyChanged during the call finds
    // nothing to import twice.
    workspace().importFiles(std::exchange(pending_, {}));
}
