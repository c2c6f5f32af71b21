// How far the running import, background inspection or export has come, as the window shows it.
#pragma once

#include <cstdint>

#include <QMetaType>
#include <QString>

struct JobProgress {
    enum class Stage : std::uint8_t { idle, adding, inspecting, cleaning };
    Stage stage = Stage::idle;
    // Files finished of the total; a total of 0 means it is not known yet.
    qint64 done = 0;
    qint64 total = 0;

    // "Cleaning 53 of 200" ("Adding", "Inspecting"); "Adding files…" while the total is unknown;
    // "" when idle.
    QString text() const;

    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

Q_DECLARE_METATYPE(JobProgress)
