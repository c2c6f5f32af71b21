// How a background import or export ended, as the main thread receives it.
#pragma once

#include <cstdint>

#include <QMetaType>
#include <QString>

struct Outcome {
    enum class Kind : std::uint8_t {
        success,
        image,     // an ImageError or a LocalIssue: the input cannot be used as it is
        file,      // a FileError: the file system refused
        internal,  // anything else (an unexpected exception)
        memory,    // out of memory
        stopped,   // LocalFiles::Stopped or NimbrelEngine::Stopped: the work was asked to stop
    };
    Kind kind = Kind::success;
    // The failure's description, exactly as `Workspace::message` shows it; empty on success.
    QString description;
    // Display name of the one file the failure concerns, when it concerns one (a batch export
    // that stops at a damaged file); empty otherwise.
    QString subject;

    bool succeeded() const { return kind == Kind::success; }
    // The outcome of the exception being handled; call only inside a catch block.
    static Outcome ofCurrentException();

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Q_DECLARE_METATYPE(Outcome)
