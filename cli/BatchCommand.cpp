#include "BatchCommand.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
std::string outOfMemoryAnswer(std::uint64_t number) {
    return "{\"error\":\"out of memory\",\"line\":" + std::to_string(number) +
           ",\"status\":" + std::to_string(exitStatus(Failure::memory)) + "}";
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

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t\r\f\v") == std::string::npos;
}

// The lines between reading and writing: the reader appends them, the workers answer them in
// any order, the writer takes answers off the front in line order.
class Stream {
public:
    Stream(std::FILE* out, const BatchDefaults& defaults, unsigned jobs)
        : out_(out), defaults_(defaults), capacity_(std::size_t{jobs} * linesAheadPerJob) {
        for (unsigned k = 0; k < jobs; ++k) workers_.emplace_back([this] { work(); });
        writer_ = std::thread([this] { write(); });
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

    // No more lines: waits until every line read is answered and written. True when writing
    // never failed.
    bool finish() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        work_.notify_all();
        answered_.notify_all();
        for (std::thread& t : workers_) t.join();
        writer_.join();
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
            std::string answer;
            try {
                answer = taken.overlong ? answerOverlongLine(taken.number)
                                        : answerRequest(taken.line, taken.number, defaults_);
            } catch (...) {
                // Only running out of memory while wording an answer gets here.
                answer = outOfMemoryAnswer(taken.number);
            }
            {
                const std::lock_guard lock(mutex_);
                window_[index - first_].answer = std::move(answer);
            }
            answered_.notify_one();
        }
    }

    void write() {
        std::vector<std::string> ready;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                answered_.wait(lock, [&] { return (!window_.empty() && window_.front().answer) || (closed_ && window_.empty()); });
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
                ok = std::fwrite(answer.data(), 1, answer.size(), out_) == answer.size() && std::fputc('\n', out_) != EOF;
            }
            ok = ok && std::fflush(out_) == 0;
            ready.clear();
            if (!ok && !outputFailed_) {
                {
                    const std::lock_guard lock(mutex_);
                    outputFailed_ = true;
                }
                space_.notify_all();
            }
        }
    }

    std::FILE* const out_;
    const BatchDefaults defaults_;
    const std::size_t capacity_;

    std::mutex mutex_;
    std::condition_variable work_;      // a line to answer, or the end of the input
    std::condition_variable answered_;  // an answer, or the end of the input
    std::condition_variable space_;     // room in the window, or the output failed
    std::deque<Slot> window_;           // the lines read and not yet written, in order
    std::uint64_t first_ = 0;           // the index of window_.front() among all lines added
    std::deque<std::uint64_t> todo_;    // indexes of the lines no worker has taken yet
    bool closed_ = false;
    std::atomic<bool> outputFailed_ = false;

    std::vector<std::thread> workers_;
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
    const bool inputFailed = std::ferror(in) != 0;
    const bool written = stream.finish();
    return written && !inputFailed ? exitOK : exitStatus(Failure::file);
}

}  // namespace nimbrel_cli
