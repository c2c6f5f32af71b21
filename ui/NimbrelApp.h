// The application object: it owns the process's one Workspace and its one window, both made on
// first use and kept until the process ends, and it opens files handed to the app.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class Desk;
class Workspace;

class NimbrelApp : public QObject {
    Q_OBJECT
public:
    // `workingRoot` holds the working folders (empty: the per-user default).
    explicit NimbrelApp(QString workingRoot = {}, QObject* parent = nullptr);
    ~NimbrelApp() override;

    Workspace& workspace();
    Desk& window();

    // Imports `locations` as a drop on the queue would, then raises the window. Locations that
    // arrive while an import or export runs are imported as soon as it ends.
    void open(const QStringList& locations);

private:
    void importPending();

    QString workingRoot_;
    // Declared before the window, which refers to it, so that it is destroyed after it.
    std::unique_ptr<Workspace> workspace_;
    std::unique_ptr<Desk> window_;
    QStringList pending_;
};
