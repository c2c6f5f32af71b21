// A failed file-system call of the application: the system's error number, what was being done
// and to which path. Its description is one sentence naming the file the user knows.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <QString>

class FileError : public std::exception {
public:
    enum class Operation : std::uint8_t {
        read,          // Could not read “NAME”: REASON.
        copy,          // Could not copy “NAME”: REASON.
        write,         // Could not write “NAME”: REASON.
        createFolder,  // Could not create the folder “NAME”: REASON.
        list,          // Could not open the folder “NAME”: REASON.
        save,          // Could not save “NAME” in “FOLDER”: REASON.  (path is the target file)
        saveIn,        // Could not save in “NAME”: REASON.           (path is the folder)
        special,       // Could not read “NAME”: it is not a regular file.
        // Could not use the working folder “PATH”: REASON. The whole path, so that it can be found;
        // ELOOP (a symbolic link), ENOTDIR (no folder) and EPERM (not this user's, or not mode
        // 0700) are the refusals of a working folder that is not its own, given in words.
        workingFolder,
    };

    // `shownName` is the name the user knows the file by; empty means the path's last component.
    FileError(int code, Operation operation, QString path, QString shownName = {});

    int code() const { return code_; }
    Operation operation() const { return operation_; }
    const QString& path() const { return path_; }
    // The same failure, described under another name (an entry's display name instead of the
    // UUID of its private copy).
    FileError named(const QString& shownName) const;

    QString description() const;
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    int code_;
    Operation operation_;
    QString path_;
    QString shownName_;
    std::string utf8_;
};
