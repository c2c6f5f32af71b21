// The background inspection of the selected file.
#pragma once

#include <optional>
#include <stop_token>

#include <QImage>
#include <QString>

#include "Entry.h"
#include "Screening.h"
#include "nimbrel/NimbrelEngine.h"

struct InspectionResult {
    NimbrelEngine::Snapshot before;
    std::optional<QImage> thumbnail;
    // Absent when the policy cannot be applied to this file.
    std::optional<NimbrelEngine::MetadataAuditReport> report;
    // "" after a successful preview cleaning, else the cleaning failure's description in the
    // window's words, naming the file ("IMG_5195.HEIC: choose ...").
    QString message;
    // What the queue row shows for the file under `policy` (see Screening).
    Finding finding;
};

// Reads the private copy, makes its preview and cleans it under `policy` (a TIFF, HEIC, HEIF or
// AVIF file as `codecCopy` says) for the report; when
// cleaning fails, inspects it instead and keeps the cleaning failure's description. Throws when
// the file cannot be read or inspected at all: an image failure as a LocalIssue naming the file. Once a stop is
// requested, the engine stops at its next step, nothing more is done and nothing is returned.
std::optional<InspectionResult> inspect(const Entry& entry, NimbrelEngine::Policy policy,
                                        NimbrelEngine::CodecCopy codecCopy, std::stop_token stop);
