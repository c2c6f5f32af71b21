// clean() for TIFF, HEIC, HEIF and AVIF files whose format is kept: the copy is made in the file's
// own container, then proved before it is handed out. Whatever cannot be proved is rebuilt as a
// TIFF instead, and the audit record says why.
#include "KeepFormat.h"

#include "ModuleTable.h"
#include "codec/CodecFallback.h"
#include "codec/ImageCodec.h"
#include "containers/Containers.h"
#include "nimbrel/CleanRun.h"

namespace NimbrelEngine {

namespace {

std::string extensionOf(std::string_view type) {
    if (type == codec::typeHEIC) return "heic";
    if (type == codec::typeAVIF) return "avif";
    if (type == codec::typeHEIF) return "heif";
    return "tiff";
}

// Risks a copy may still show under the policy: none under `rights` and `full` (the copyright
// notice kept under `rights` carries none), and anything but provenance and prompts under `ai`.
bool allowedAfter(const Snapshot& after, Policy policy) {
    for (const Risk risk : after.risks()) {
        if (policy != Policy::ai) return false;
        if (risk == Risk::provenance || risk == Risk::prompt) return false;
    }
    return true;
}

// Under `ai` only the parts carrying provenance or prompts go; under the other policies every
// metadata part goes but the one minimal Exif item that holds the copyright under `rights`.
void checkNothingLeft(const std::vector<Part>& copyParts, Policy policy) {
    for (const Part& part : copyParts) {
        if (keeps(part, policy)) continue;
        const bool notice = policy == Policy::rights && part.copyright && part.risks.empty();
        if (!notice) throw FormatNotKept("the copy would still hold " + part.name);
    }
}

CleanCopy keepFormat(ByteSpan file, Policy policy, const std::stop_token& stop) {
    const ByteView view(file);
    const bool heif = recognisesHEIF(view);
    if (!heif && !recognisesTIFF(view)) throw FormatNotKept("its format is not one the cleaner keeps");
    auto source = codec::openSource(file);
    const auto type = source ? source->typeIdentifier() : std::nullopt;
    source.reset();
    if (!type) throw ImageError(ImageError::invalid);
    // The inspection every window and report shows for the file: it refuses what the codec cannot read.
    Snapshot before = auditFallback(file, stop);
    throwIfStopped(stop);

    Bytes copy = heif ? keepHEIF(file, policy) : keepTIFF(file, policy);
    if (static_cast<std::int64_t>(copy.size()) > maxFileBytes) throw FormatNotKept("the copy would be too large");
    throwIfStopped(stop);
    if (heif) {
        if (const auto why = heifImagesChanged(file, copy)) throw FormatNotKept(*why);
        checkNothingLeft(readHEIFParts(copy), policy);
    }
    if (const auto why = pixelsDiffer(file, copy)) throw FormatNotKept(*why);
    throwIfStopped(stop);
    Snapshot after = auditFallback(copy, stop);
    if (!allowedAfter(after, policy)) throw FormatNotKept("the copy would still carry a risk the preset removes");
    const CopyMethod method = CopyMethod::keptFormat;
    return CleanCopy{std::move(copy), extensionOf(*type),
                     MetadataAuditReport{*type, policy, method.text(), method, std::move(before), std::move(after)}};
}

}  // namespace

bool recognisesTIFF(ByteView file) {
    return file.matches(0, std::string_view("II*\0", 4)) || file.matches(0, std::string_view("MM\0*", 4)) ||
           file.matches(0, std::string_view("II+\0", 4)) || file.matches(0, std::string_view("MM\0+", 4));
}

CleanCopy clean(ByteSpan file, Policy policy, CodecCopy codecCopy, std::stop_token stop) {
    if (codecCopy == CodecCopy::rebuildTIFF) return clean(file, policy, std::move(stop));
    throwIfStopped(stop);
    if (auto run = CleanRun::start(file, policy)) {
        throwIfStopped(stop);
        return run->finish(run->verify());
    }
    std::string reason;
    try {
        return keepFormat(file, policy, stop);
    } catch (const FormatNotKept& notKept) {
        reason = notKept.what();
    } catch (const MissingModule&) {
        throw;
    } catch (const ImageError& error) {
        // Our own walk is stricter than the codec's: a file it refuses may still be read and rebuilt.
        if (error.member() != ImageError::invalid || ByteView(file).size() == 0) throw;
        reason = "its boxes or directories could not be walked";
    }
    CleanCopy rebuilt = rebuildTIFF(file, policy, std::move(stop));
    rebuilt.report.copyMethod = CopyMethod::rebuiltTIFFFallback;
    rebuilt.report.method = rebuilt.report.copyMethod.text(reason);
    return rebuilt;
}

}  // namespace NimbrelEngine
