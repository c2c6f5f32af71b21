/*
 * Turns one line of JSON into an audit or a clean and words the result, or the failure, as one
 * line of JSON. A request is parsed without exceptions, its paths are set aside for the answer,
 * and only then is it validated and carried out. An audit is answered at once; a clean yields a
 * staged copy that finishAnswer moves into place, either immediately or after the caller has
 * flushed a group of them.
 */
#include "BatchRequests.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "CleanCommand.h"
#include "ExitStatus.h"
#include "PolicyOption.h"
#include "nimbrel/AuditJson.h"
#include "nimbrel/FileRead.h"

namespace nimbrel_cli {

namespace {

using nlohmann::json;
using namespace NimbrelEngine;

struct Request {
    std::string in;
    std::optional<std::string> out;
    Policy policy = defaultPolicy;
};

// A line that is no request: why, as a usage error says it.
struct NotARequest {
    std::string reason;
};

std::string failed(json answer, Failure failure, std::string_view reason) {
    answer["error"] = reason;
    answer["status"] = exitStatus(failure);
    return jsonLine(answer);
}

// The paths an answer gives back so that it can be matched to its file: the "in" and "out" of
// `j` that are strings.
json pathsOf(const json& j) {
    // Looser than pathField on purpose of matching: {"in": ""} is refused as a request, yet its
    // answer still carries "in": "".
    json paths = json::object();
    if (!j.is_object()) return paths;
    for (const char* key : {"in", "out"})
        if (const auto it = j.find(key); it != j.end() && it->is_string()) paths[key] = *it;
    return paths;
}

// The answer to the exception being handled; call only inside a catch block.
std::string failedNow(json answer) {
    return reportCurrentException([&](Failure failure, const char* lead, const char* message) {
        return failed(std::move(answer), failure, std::string(lead) + message);
    });
}

// A path must be a non-empty string without a NUL, which no file name can hold.
std::optional<std::string> pathField(const json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    const std::string& path = it->get_ref<const std::string&>();
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

Request readRequest(const json& request, const BatchDefaults& defaults) {
    if (!request.is_object()) throw NotARequest{"a request is a JSON object"};
    // Unknown keys are refused before anything else is read, so a misspelt "policy" is reported
    // and the clean does not run under the batch's default.
    for (const auto& [key, value] : request.items()) {
        if (key != "in" && key != "out" && key != "policy") throw NotARequest{"unknown key \"" + key + "\""};
    }
    Request r;
    r.policy = defaults.policy;
    const auto in = pathField(request, "in");
    if (!in) throw NotARequest{"\"in\" must name a file"};
    r.in = *in;
    // Tests for presence first, because pathField gives nullopt both for a missing key and for a
    // bad value. Without it, "out": null would turn a clean into an audit.
    if (request.contains("out")) {
        r.out = pathField(request, "out");
        if (!r.out) throw NotARequest{"\"out\" must name a file"};
    }
    if (const auto it = request.find("policy"); it != request.end()) {
        const auto policy = it->is_string() ? policyNamed(it->get_ref<const std::string&>()) : std::nullopt;
        if (!policy)
            throw NotARequest{it->is_string() ? unknownPolicy(it->get_ref<const std::string&>())
                                              : "\"policy\" must be one of " + policyChoices()};
        if (!r.out) throw NotARequest{"\"policy\" needs \"out\": only a clean has one"};
        r.policy = *policy;
    }
    return r;
}

}  // namespace

Answer answerRequest(std::string_view line, std::uint64_t number, const BatchDefaults& defaults) {
    // With exceptions off, a syntax error gives a discarded value. pathsOf treats that as no
    // object and returns no paths, and the check inside the try block reports it.
    json request = json::parse(line.begin(), line.end(), nullptr, false);
    json answer = pathsOf(request);
    try {
        if (request.is_discarded()) throw NotARequest{"not a JSON text"};
        const Request r = readRequest(request, defaults);
        if (!r.out) {
            const FileBytes file(r.in);
            json result = toJson(audit(file.span()));
            // The request's paths are merged last, so they win over any key of the same name in
            // the report.
            result.update(answer);
            return {jsonLine(result)};
        }
        StagedCopy copy = stageCleanCopy(r.in, r.policy, defaults.codecCopy, *r.out, defaults.flush);
        json result = toJson(copy.report);
        result.update(answer);
        // The line stays empty while the copy waits; a non-null `waiting` is what tells the caller
        // to flush and call finishAnswer.
        Answer waiting{{}, std::move(copy.file), std::move(result)};
        if (defaults.flush == Flush::later) return waiting;
        return {finishAnswer(waiting, nullptr)};
    } catch (const NotARequest& e) {
        answer["line"] = number;
        return {failed(std::move(answer), Failure::usage, e.reason)};
    } catch (...) {
        return {failedNow(std::move(answer))};
    }
}

std::string finishAnswer(Answer& answer, const std::exception_ptr& flushFailure) {
    // Takes ownership first, so the staged file is destroyed on every way out, after the commit or
    // after a failure. Without a flush failure, `waiting` must not be null.
    const std::unique_ptr<nimbrel_posix::StagedFile> staged = std::move(answer.waiting);
    try {
        if (flushFailure) std::rethrow_exception(flushFailure);
        staged->commit();
        return jsonLine(answer.held);
    } catch (...) {
        // Only the paths are kept from the held answer, so a failed clean does not also give the
        // report of a copy that is not in place.
        return failedNow(pathsOf(answer.held));
    }
}

std::string answerOverlongLine(std::uint64_t number) {
    return failed(json{{"line", number}}, Failure::usage,
                  "a request line is at most " + std::to_string(maxRequestBytes) + " bytes");
}

}  // namespace nimbrel_cli
