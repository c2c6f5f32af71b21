#include "CleanCommand.h"

#include <optional>
#include <system_error>

#include "CleanRun.h"
#include "FileIO.h"
#include "FileRead.h"

namespace nimbrel_cli {

using namespace NimbrelEngine;

MetadataAuditReport cleanToFile(const std::filesystem::path& input, Policy policy,
                                const std::filesystem::path& output) {
    const FileBytes file(input);
    std::optional<CleanRun> run = CleanRun::start(file.span(), policy);
    if (!run) {
        CleanCopy copy = clean(file.span(), policy);
        writeNewFile(output, copy.data);
        return std::move(copy.report);
    }
    std::optional<StagedFile> staged;
    try {
        staged.emplace(output);
        staged->write(run->output());
    } catch (const std::system_error&) {
        // clean() verifies its copy before any file work, so a copy that fails its check is
        // reported ahead of the file error.
        run->finish();
        throw;
    }
    CleanCopy copy = run->finish();
    staged->commit();
    return std::move(copy.report);
}

}  // namespace nimbrel_cli
