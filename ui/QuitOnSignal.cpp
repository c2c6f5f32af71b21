#include "QuitOnSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler only writes a byte to this pipe; the event loop reads it and quits.
int wake[2] = {-1, -1};

void noteSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent) {
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(wake[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [] {
        char bytes[16];
        while (::read(wake[0], bytes, sizeof bytes) > 0) {}
        // A second signal, should quitting hang, ends the process at once.
        for (const int s : quitSignals) ::signal(s, SIG_DFL);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : quitSignals) {
        struct sigaction previous {};
        // A signal ignored when the process started (nohup) stays ignored.
        if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        if (::sigaction(s, &action, nullptr) == 0) installed_.push_back(s);
    }
}

QuitOnSignal::~QuitOnSignal() {
    for (const int s : installed_) ::signal(s, SIG_DFL);
    delete notifier_;
    notifier_ = nullptr;
    for (int& fd : wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}
