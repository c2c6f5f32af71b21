// This run's private working folder. Each run folder holds a lock file that its workspace keeps
// locked for as long as it lives, so that a second instance sweeping the root at its start
// removes only the folders of runs that have ended.
#pragma once

#include <QString>

class RunFolder {
public:
    // Creates `root` (mode 0700) if needed, removes every run folder in it whose lock can be
    // taken, then creates and locks a fresh run folder (mode 0700). Never throws: on failure the
    // path is still set, and later writes into it report their own errors.
    explicit RunFolder(const QString& root);
    // Removes the run folder with everything in it, then releases its lock.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const QString& path() const { return path_; }

private:
    QString path_;
    int lock_ = -1;
};
