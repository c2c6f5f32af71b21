// The light look at every queued file: which risks it carries and whether it can be cleaned
// under the chosen preset. Only this summary is kept per entry, never the report.
#pragma once

#include <optional>
#include <stop_token>

#include <QMetaType>
#include <QString>

#include "Entry.h"
#include "nimbrel/NimbrelEngine.h"

struct Finding {
    // Risks the file carries before cleaning; none when it cannot be read.
    NimbrelEngine::RiskSet risks;
    // Why the file cannot be read, or cannot be cleaned under the preset, in the window's words
    // (FailureText::plain), without the file's name; "" when a clean copy can be made.
    QString problem;

    friend bool operator==(const Finding&, const Finding&) = default;
};

Q_DECLARE_METATYPE(Finding)

// The finding of a file whose snapshot before cleaning is `before`: its risks, and `problem`.
Finding findingOf(const NimbrelEngine::Snapshot& before, QString problem);

// Reads the private copy and cleans it under `policy` (as `codecCopy` says) for its findings (inspecting it instead
// when cleaning fails). Never throws for the file's sake: every failure becomes the problem.
// Once a stop is requested, the engine stops at its next step and nothing is returned.
std::optional<Finding> screen(const Entry& entry, NimbrelEngine::Policy policy, NimbrelEngine::CodecCopy codecCopy,
                              std::stop_token stop);
