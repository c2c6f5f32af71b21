// Ends the event loop on SIGTERM, SIGINT or SIGHUP (a logout, Ctrl+C or a closed terminal), so
// that the window closes as it does when the user closes it: the private copies of the user's
// photos leave with the workspace instead of waiting in the cache folder for the next start.
#pragma once

#include <QObject>

#include <vector>

class QSocketNotifier;

class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    // One per process; it catches the signals from its creation on.
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    QSocketNotifier* notifier_ = nullptr;
    std::vector<int> installed_;  // the signals caught here
};
