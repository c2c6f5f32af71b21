// Cleaning the export's entries into the copies folder, several files at a time.
#pragma once

#include <stop_token>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "Entry.h"
#include "LocalFiles.h"
#include "nimbrel/NimbrelEngine.h"

namespace LocalFiles {

struct CleanedCopies {
    QStringList files;                                        // in entry order
    std::vector<NimbrelEngine::MetadataAuditReport> reports;  // in entry order, with auditFiles
};

// Reads, cleans and writes every entry into `folder` with up to `workers` threads, each holding
// one file at a time. Names and the failure reported are exactly those of cleaning the entries
// one by one in order: names are taken in entry order, and the failing entry that comes first
// in the list is the one whose error is thrown, that entry stored in `failedEntry` if given.
// `stop` is asked before each entry; once it answers true no further entry starts. `engineStop`
// ends the files in hand at the engine's next step (NimbrelEngine::Stopped).
CleanedCopies cleanCopies(const QList<Entry>& entries, NimbrelEngine::Policy policy,
                          NimbrelEngine::CodecCopy codecCopy, const QString& folder,
                          bool auditFiles, const Progress& progress, int workers, Entry* failedEntry = nullptr,
                          const StopCheck& stop = {}, std::stop_token engineStop = {});

}  // namespace LocalFiles
