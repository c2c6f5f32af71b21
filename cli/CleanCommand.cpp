#include "CleanCommand.h"

#include <future>
#include <optional>
#include <system_error>

#include "nimbrel/Alongside.h"
#include "nimbrel/CleanRun.h"
#include "nimbrel/FileRead.h"

namespace nimbrel_cli {

using namespace NimbrelEngine;
using nimbrel_posix::StagedFile;

StagedCopy stageCleanCopy(const std::filesystem::path& input, Policy policy, CodecCopy codecCopy,
                          const std::filesystem::path& output, Flush flush) {
    const FileBytes file(input);
    std::optional<CleanRun> run = CleanRun::start(file.span(), policy);
    if (!run) {
        CleanCopy copy = clean(file.span(), policy, codecCopy);
        auto staged = std::make_unique<StagedFile>(output);
        staged->write(copy.data);
        if (flush == Flush::alone) staged->flush();
        return {std::move(copy.report), std::move(staged)};
    }
    // A large copy is assembled and verified on a second thread while this one hands its units to
    // the disk; a small one is verified when asked.
    std::future<Snapshot> after = startAlongside(run->bytes(), [&run] { return run->verify(); });
    std::unique_ptr<StagedFile> staged;
    try {
        staged = std::make_unique<StagedFile>(output);
        staged->write(run->units());
        // The disk takes the copy while it is verified; only a verified copy is moved into place.
        if (flush == Flush::alone) staged->flush();
    } catch (const std::system_error&) {
        // clean() verifies its copy before any file work, so a copy that fails its check is
        // reported ahead of the file error.
        after.get();
        throw;
    }
    CleanCopy copy = run->finish(after.get());
    return {std::move(copy.report), std::move(staged)};
}

MetadataAuditReport cleanToFile(const std::filesystem::path& input, Policy policy, CodecCopy codecCopy,
                                const std::filesystem::path& output) {
    StagedCopy staged = stageCleanCopy(input, policy, codecCopy, output, Flush::alone);
    staged.file->commit();
    return std::move(staged.report);
}

}  // namespace nimbrel_cli
