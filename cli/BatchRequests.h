// `nimbrel batch`: one request line in, one answer line out. The work of a line is what `nimbrel
// audit` or `nimbrel clean` does with the same paths, and its answer is their JSON, on one line.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "CleanCommand.h"
#include "NewFile.h"
#include "nimbrel/NimbrelEngine.h"

namespace nimbrel_cli {

// What every line of one batch shares: the options given on the command line.
struct BatchDefaults {
    NimbrelEngine::Policy policy;
    NimbrelEngine::CodecCopy codecCopy;
    // Flush::later: clean copies wait in their staged files, to be flushed many at once.
    Flush flush = Flush::alone;
};

// An answer, or under Flush::later the answer of a clean whose copy still waits to be flushed and
// moved into place (see finishAnswer).
struct Answer {
    std::string line;
    std::unique_ptr<nimbrel_posix::StagedFile> waiting;
    nlohmann::json held;  // the answer to give once the copy is in place
};

// The longest request line read; a longer one is answered with a usage error and skipped.
inline constexpr std::size_t maxRequestBytes = 64 * 1024;

// The answer to one request line, as one line of compact JSON without its line end:
// - {"in": PATH} audits PATH: the snapshot `nimbrel audit` prints, with "in";
// - {"in": PATH, "out": PATH} cleans PATH into a new file: the audit record `nimbrel clean`
//   prints, with "in" and "out"; an optional "policy" (rights, ai or full) overrides the batch's.
// A request that fails is answered with its "in" and "out" (as far as the line gave them),
// "error" (the reason, as the single command words it) and "status" (the single command's exit
// status: 64 for a line that is no request, 65 an image that cannot be used, 70 internal, 74 a
// file error or out of memory). `number` is the line's number from 1, given back as "line" when
// the line is no request.
Answer answerRequest(std::string_view line, std::uint64_t number, const BatchDefaults& defaults);

// The line of an answer whose copy waited, once it was flushed (with `flushFailure` when that
// failed): the copy moved into place, or the failure of the flush or of the move. The staged file
// is gone either way.
std::string finishAnswer(Answer& answer, const std::exception_ptr& flushFailure);

// The answer to a line longer than maxRequestBytes.
std::string answerOverlongLine(std::uint64_t number);

}  // namespace nimbrel_cli
