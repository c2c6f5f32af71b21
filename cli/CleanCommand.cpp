#include "CleanCommand.h"

#include <future>
#include <optional>
#include <system_error>

#include "NewFile.h"
#include "nimbrel/Alongside.h"
#include "nimbrel/CleanRun.h"
#include "nimbrel/FileRead.h"

namespace nimbrel_cli {

using namespace NimbrelEngine;

MetadataAuditReport cleanToFile(const std::filesystem::path& input, Policy policy, CodecCopy codecCopy,
                                const std::filesystem::path& output) {
    const FileBytes file(input);
    std::optional<CleanRun> run = CleanRun::start(file.span(), policy);
    if (!run) {
        CleanCopy copy = clean(file.span(), policy, codecCopy);
        nimbrel_posix::writeNewFile(output, copy.data);
        return std::move(copy.report);
    }
    // A large copy is assembled and verified on a second thread while this one hands its units to
    // the disk; a small one is verified when asked.
    std::future<Snapshot> after = startAlongside(run->bytes(), [&run] { return run->verify(); });
    std::optional<nimbrel_posix::StagedFile> staged;
    try {
        staged.emplace(output);
        staged->write(run->units());
        // The disk takes the copy while it is verified; only a verified copy is moved into place.
        staged->flush();
    } catch (const std::system_error&) {
        // clean() verifies its copy before any file work, so a copy that fails its check is
        // reported ahead of the file error.
        after.get();
        throw;
    }
    CleanCopy copy = run->finish(after.get());
    staged->commit();
    return std::move(copy.report);
}

}  // namespace nimbrel_cli
