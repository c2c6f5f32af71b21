// `nimbrel batch`: a stream of requests on standard input, one answer line each on standard
// output, in the order of the requests, the work done by a pool of threads.
#pragma once

#include <cstdio>

#include "BatchRequests.h"

namespace nimbrel_cli {

// Answers every request line of `in` on `out` (see answerRequest) with `jobs` threads; blank
// lines are skipped. At most a few lines per thread are read ahead of the oldest unanswered one,
// so memory holds only the files being worked on. Returns 0 at the end of `in`, or 74 when
// reading `in` or writing `out` failed (the requests already started are finished first).
int runBatch(std::FILE* in, std::FILE* out, const BatchDefaults& defaults, unsigned jobs);

}  // namespace nimbrel_cli
