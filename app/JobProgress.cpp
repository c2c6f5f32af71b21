/*
 * Builds the progress line from the stage's verb and the counts.
 */
#include "JobProgress.h"

QString JobProgress::text() const {
    QString verb;
    switch (stage) {
    case Stage::idle: return {};
    case Stage::adding: verb = QStringLiteral("Adding"); break;
    case Stage::inspecting: verb = QStringLiteral("Inspecting"); break;
    case Stage::cleaning: verb = QStringLiteral("Cleaning"); break;
    }
    // Tested after the switch, so idle stays empty even with total 0.
    if (total <= 0) return verb + QStringLiteral(" files\u2026");
    return QStringLiteral("%1 %2 of %3").arg(verb).arg(done).arg(total);
}
