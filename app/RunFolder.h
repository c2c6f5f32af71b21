// This run's private working folder. Each run folder holds a lock file that its workspace keeps
// locked for as long as it lives, so that a second instance sweeping the root at its start
// removes only the folders of runs that have ended.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "Descriptor.h"
#include "FileError.h"

class RunFolder {
public:
    // Opens `root` without following a symbolic link, creating it (mode 0700) when it is missing,
    // and uses it only when it is a folder of this user (the effective user id) that only this
    // user may open (mode 0700); any other root is refused and left exactly as it is. Then
    // removes every run folder in it whose lock can be taken and creates and locks a fresh run
    // folder (mode 0700). Never throws: on failure path() is empty and failure() says why.
    explicit RunFolder(const QString& root);
    // Removes the run folder with everything in it, then releases its lock.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const QString& path() const { return path_; }
    // Why there is no run folder (FileError::Operation::workingFolder); empty when there is one.
    const std::optional<FileError>& failure() const { return failure_; }

private:
    QString path_;
    std::string name_;                        // the run folder's name inside the root
    nimbrel_posix::FileDescriptor root_{-1};  // opened once: every later step is relative to it
    nimbrel_posix::FileDescriptor lock_{-1};
    std::optional<FileError> failure_;
};
