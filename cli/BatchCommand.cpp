#include "BatchCommand.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ExitStatus.h"

namespace nimbrel_cli {

namespace {

// How many lines may be read ahead of the oldest unanswered one, per thread: enough that no
// thread waits for a line while one slow file holds up the answers behind it.
constexpr std::size_t linesAheadPerJob = 4;

// One request line, from the moment it is read until its answer is written.
struct Slot {
    std::string line;
    std::uint64_t number = 0;
    bool overlong = false;
    std::optional<std::string> answer;
};

// The answer that needs the least memory, for when even building an answer ran out of it.
std::string outOfMemoryAnswer(std::optional<std::uint64_t> number) {
    return "{\"error\":\"out of memory\"," + (number ? "\"line\":" + std::to_string(*number) + "," : std::string()) +
           "\"status\":" + std::to_string(exitStatus(Failure::memory)) + "}";
}

// Reads one line without its end into `line`, keeping at most maxRequestBytes of it; false at the
// end of the input. Only the reading thread uses the stream.
bool readLine(std::FILE* in, std::string& line, bool& overlong) {
    line.clear();
    overlong = false;
    bool any = false;
    for (int c; (c = getc_unlocked(in)) != EOF;) {
        any = true;
        if (c == '\n') break;
        if (line.size() < maxRequestBytes) line.push_back(static_cast<char>(c));
        else overlong = true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\f\v") == std::string::npos; }

// The lines between reading and writing: the reader appends them, the workers answer them in
// any order, the writer takes answers off the front in line order.
class Stream {
public:
    Stream(std::FILE* out, const BatchDefaults& defaults, unsigned jobs)
        : out_(out), defaults_(defaults), capacity_(std::size_t{jobs} * linesAheadPerJob) {
        try {
            for (unsigned k = 0; k < jobs; ++k) workers_.emplace_back([this] { work(); });
            if (defaults_.flush == Flush::later) committer_ = std::thread([this] { commit(); });
            writer_ = std::thread([this] { write(); });
        } catch (...) {
            // A thread the system would not start: the ones started end before the failure is
            // reported.
            finish();
            throw;
        }
    }

    // Waits while the window is full, then adds the line; false once the output has failed, when
    // nothing more should be read.
    bool add(Slot slot) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return window_.size() < capacity_ || outputFailed_; });
        if (outputFailed_) return false;
        window_.push_back(std::move(slot));
        todo_.push_back(first_ + window_.size() - 1);
        work_.notify_one();
        return true;
    }

    // The errno of the write that failed, once one has.
    int outputError() const { return outputError_; }

    // No more lines: waits until every line read is answered and written. True when writing
    // never failed.
    bool finish() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        work_.notify_all();
        for (std::thread& t : workers_)
            if (t.joinable()) t.join();
        if (committer_.joinable()) {
            {
                const std::lock_guard lock(mutex_);
                workersDone_ = true;
            }
            waiting_.notify_all();
            committer_.join();
        }
        answered_.notify_all();
        if (writer_.joinable()) writer_.join();
        return !outputFailed_;
    }

private:
    void work() {
        for (;;) {
            std::uint64_t index;
            Slot taken;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return !todo_.empty() || closed_; });
                if (todo_.empty()) return;
                index = todo_.front();
                todo_.pop_front();
                Slot& slot = window_[index - first_];
                taken.line = std::move(slot.line);
                taken.number = slot.number;
                taken.overlong = slot.overlong;
            }
            Answer answer;
            try {
                answer = taken.overlong ? Answer{answerOverlongLine(taken.number)}
                                        : answerRequest(taken.line, taken.number, defaults_);
            } catch (...) {
                // Only running out of memory while wording an answer gets here.
                answer = Answer{outOfMemoryAnswer(taken.number)};
            }
            if (answer.waiting) {
                {
                    const std::lock_guard lock(mutex_);
                    copies_.emplace_back(index, std::move(answer));
                }
                waiting_.notify_one();
                continue;
            }
            {
                const std::lock_guard lock(mutex_);
                window_[index - first_].answer = std::move(answer.line);
            }
            answered_.notify_one();
        }
    }

    // Group commit: whatever copies wait when it wakes are flushed together, then moved into
    // place, and only then answered; while it flushes, the next group gathers.
    void commit() {
        for (;;) {
            std::vector<std::pair<std::uint64_t, Answer>> group;
            {
                std::unique_lock lock(mutex_);
                waiting_.wait(lock, [&] { return !copies_.empty() || workersDone_; });
                if (copies_.empty()) return;
                group.swap(copies_);
            }
            std::vector<nimbrel_posix::StagedFile*> files;
            for (auto& [index, answer] : group) files.push_back(answer.waiting.get());
            std::exception_ptr failure;
            try {
                nimbrel_posix::StagedFile::flushTogether(files);
            } catch (...) {
                failure = std::current_exception();
            }
            std::vector<std::string> lines;
            for (auto& [index, answer] : group) {
                try {
                    lines.push_back(finishAnswer(answer, failure));
                } catch (...) {
                    lines.push_back(outOfMemoryAnswer(std::nullopt));
                }
            }
            {
                const std::lock_guard lock(mutex_);
                for (std::size_t k = 0; k < group.size(); ++k)
                    window_[group[k].first - first_].answer = std::move(lines[k]);
            }
            answered_.notify_one();
        }
    }

    void write() {
        std::vector<std::string> ready;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                answered_.wait(
                    lock, [&] { return (!window_.empty() && window_.front().answer) || (closed_ && window_.empty()); });
                if (window_.empty()) return;
                while (!window_.empty() && window_.front().answer) {
                    ready.push_back(std::move(*window_.front().answer));
                    window_.pop_front();
                    ++first_;
                }
            }
            space_.notify_one();
            // Written outside the lock, then flushed at once, so that a caller waiting for an
            // answer before it sends the next request gets it now.
            bool ok = !outputFailed_;
            for (const std::string& answer : ready) {
                if (!ok) break;
                ok = std::fwrite(answer.data(), 1, answer.size(), out_) == answer.size() &&
                     std::fputc('\n', out_) != EOF;
            }
            ok = ok && std::fflush(out_) == 0;
            ready.clear();
            if (!ok && !outputFailed_) {
                outputError_ = errno;
                {
                    // No answer can reach the caller any more: the lines no worker has taken are
                    // given up (answered with nothing), and only the files under way are finished.
                    const std::lock_guard lock(mutex_);
                    outputFailed_ = true;
                    for (std::uint64_t index : todo_) window_[index - first_].answer = std::string();
                    todo_.clear();
                }
                space_.notify_all();
                answered_.notify_all();
            }
        }
    }

    std::FILE* const out_;
    const BatchDefaults defaults_;
    const std::size_t capacity_;

    std::mutex mutex_;
    std::condition_variable work_;                          // a line to answer, or the end of the input
    std::condition_variable answered_;                      // an answer, or the end of the input
    std::condition_variable space_;                         // room in the window, or the output failed
    std::deque<Slot> window_;                               // the lines read and not yet written, in order
    std::uint64_t first_ = 0;                               // the index of window_.front() among all lines added
    std::deque<std::uint64_t> todo_;                        // indexes of the lines no worker has taken yet
    std::condition_variable waiting_;                       // a copy to commit, or no worker left
    std::vector<std::pair<std::uint64_t, Answer>> copies_;  // answers whose copies wait, by line index
    bool closed_ = false;
    bool workersDone_ = false;
    std::atomic<bool> outputFailed_ = false;
    int outputError_ = 0;  // written by the writer before outputFailed_, read after finish()

    std::vector<std::thread> workers_;
    std::thread committer_;
    std::thread writer_;
};

}  // namespace

int runBatch(std::FILE* in, std::FILE* out, const BatchDefaults& defaults, unsigned jobs) {
    Stream stream(out, defaults, jobs);
    std::uint64_t number = 0;
    Slot slot;
    while (readLine(in, slot.line, slot.overlong)) {
        slot.number = ++number;
        if (!slot.overlong && blank(slot.line)) continue;
        if (!stream.add(std::move(slot))) break;
        slot = Slot{};
    }
    const int inputError = std::ferror(in) ? (errno != 0 ? errno : EIO) : 0;
    const bool written = stream.finish();
    if (inputError) std::fprintf(stderr, "nimbrel: cannot read the requests: %s\n", std::strerror(inputError));
    if (!written) std::fprintf(stderr, "nimbrel: cannot write the answers: %s\n", std::strerror(stream.outputError()));
    return written && !inputError ? exitOK : exitStatus(Failure::file);
}

}  // namespace nimbrel_cli
