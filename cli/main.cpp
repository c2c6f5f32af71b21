// nimbrel: the engine's commands for scripts and batch work.
#include <algorithm>
#include <bit>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "BatchCommand.h"
#include "CleanCommand.h"
#include "ExitStatus.h"
#include "ExportCommand.h"
#include "NewFile.h"
#include "PartsJson.h"
#include "PolicyOption.h"
#include "nimbrel/AuditJson.h"
#include "nimbrel/FileRead.h"
#include "nimbrel/Module.h"
#include "nimbrel/NimbrelEngine.h"

namespace {

using namespace NimbrelEngine;

using namespace nimbrel_cli;

constexpr std::string_view toolHelp =
    "Usage: nimbrel COMMAND [ARGS]\n"
    "\n"
    "Shows what private metadata an image carries and writes clean copies.\n"
    "Originals are only read; outputs are always new files.\n"
    "\n"
    "Commands:\n"
    "  audit FILE                               print the file's snapshot as JSON\n"
    "  parts FILE                               print the file's units as JSON\n"
    "  clean [--policy P] [--keep-format] FILE OUT\n"
    "                                           write a clean copy to OUT, print the audit\n"
    "  sample OUT                               write the built-in sample image to OUT\n"
    "  batch [--policy P] [--keep-format] [--jobs N] [--flush each|batch]\n"
    "                                           audit or clean the files that JSON lines on\n"
    "                                           standard input name, one JSON answer a line\n"
    "  export [OPTIONS] --to DEST PATH...       save clean copies of files and folders into DEST\n"
    "\n"
    "Run 'nimbrel COMMAND --help' for a command's help.\n"
    "Exit status: 0 success, 64 usage error, 65 unreadable or unsupported image, 70 internal error,\n"
    "74 file error or out of memory.\n";

// The risks as the JSON names them.
std::string riskTexts() {
    std::string out;
    for (Risk risk : Risk::allCases) {
        if (!out.empty()) out += ", ";
        out += risk.rawValue();
    }
    return out;
}

const std::string& auditHelp() {
    static const std::string help =
        "Usage: nimbrel audit FILE\n"
        "\n"
        "Prints the snapshot of FILE as JSON: its length, SHA-256 fingerprint and one block per\n"
        "unit with the risks it reveals (" + riskTexts() + ").\n";
    return help;
}

constexpr std::string_view partsHelp =
    "Usage: nimbrel parts FILE\n"
    "\n"
    "Prints a JSON array with one object per unit of a PNG, JPEG or WebP file, in file order:\n"
    "range, name, role, risks, copyright, technical (hex) and group. Prints null for any other\n"
    "kind of file.\n";

const std::string& cleanHelp() {
    static const std::string help =
        "Usage: nimbrel clean [--policy " + policyChoices() + "] [--keep-format] FILE OUT\n"
        "\n"
        "Writes a clean copy of FILE to OUT (never overwriting it) and prints the audit record as JSON.\n" +
        policyHelp() +
        "  --keep-format    clean HEIC, HEIF, AVIF and TIFF files in their own format, keeping every\n"
        "                   image's coded data as it is; without it they are rebuilt as new TIFFs.\n"
        "                   A file that cannot keep its format is rebuilt, and the audit's method says why.\n";
    return help;
}

constexpr std::string_view sampleHelp =
    "Usage: nimbrel sample OUT\n"
    "\n"
    "Writes the built-in sample image (a PNG) to OUT, never overwriting it.\n";

const std::string& batchHelp() {
    static const std::string help =
        "Usage: nimbrel batch [--policy " + policyChoices() + "] [--keep-format] [--jobs N] [--flush each|batch]\n"
        "\n"
        "Reads one JSON request a line on standard input and writes one JSON answer a line on\n"
        "standard output, in the order of the requests (blank lines are skipped):\n"
        "  {\"in\": FILE}                     the snapshot `nimbrel audit FILE` prints, with \"in\"\n"
        "  {\"in\": FILE, \"out\": OUT}        cleans FILE into a new file OUT, as `nimbrel clean`\n"
        "                                   does: its audit record, with \"in\" and \"out\"\n"
        "  an optional \"policy\" (" + policyChoices() + ") sets one clean's policy.\n"
        "A request that fails is answered with \"error\" (the reason) and \"status\" (the exit status\n"
        "the single command would give); a line that is no request also with \"line\", its number.\n"
        "One failure never stops the stream. Paths are relative to the current folder.\n" +
        policyHelp() +
        "  --keep-format    clean HEIC, HEIF, AVIF and TIFF files in their own format (see clean)\n"
        "  --jobs N         work on N files at a time (default: one per processor)\n"
        "  --flush each     flush each copy to the disk on its own (default)\n"
        "  --flush batch    flush the copies made meanwhile together, with one flush of their file\n"
        "                   system: faster where flushes are slow. Either way a copy is whole and\n"
        "                   in place before its answer is written.\n"
        "Exit status: 0 at the end of the input, 64 usage error, 74 reading the input or writing\n"
        "the output failed.\n";
    return help;
}

// Thrown for a malformed command line and caught in main, which prints the message and then the
// help text. help is only a view, so it must refer to text that outlives the throw, as the
// constants above do.
struct UsageError {
    std::string message;
    std::string_view help;
};

bool isHelp(std::string_view a) { return a == "--help" || a == "-h"; }

// Results go to stdout and error messages to stderr, so a script can parse one without the other.
void print(const nlohmann::json& j) {
    const std::string text = jsonText(j);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// Positional arguments; "--" ends options so that file names may start with '-'.
// The value of --jobs: a whole number of threads from 1 to maxJobs.
constexpr unsigned maxJobs = 256;
std::optional<unsigned> jobsNamed(std::string_view value) {
    unsigned jobs = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
    if (error != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > maxJobs) return std::nullopt;
    return jobs;
}

// An option's value, given as "--name VALUE" or "--name=VALUE"; nullopt when `a` is another
// argument.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
                                       std::string_view help) {
    const std::string& a = args[i];
    if (a == name) {
        if (i + 1 >= args.size()) throw UsageError{std::string(name) + " needs a value", help};
        return args[++i];
    }
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=')
        return a.substr(name.size() + 1);
    return std::nullopt;
}

// The batch command's own options, beside the clean options it shares.
struct BatchOptions {
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    nimbrel_cli::Flush flush = nimbrel_cli::Flush::alone;
};

std::vector<std::string> positionals(const std::vector<std::string>& args, std::string_view help,
                                     std::optional<Policy>* policy = nullptr, CodecCopy* codecCopy = nullptr,
                                     BatchOptions* batch = nullptr) {
    std::vector<std::string> out;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (const auto value = options && policy ? optionValue(args, i, "--policy", help) : std::nullopt) {
            *policy = policyNamed(*value);
            if (!*policy) throw UsageError{unknownPolicy(*value), help};
        } else if (const auto count = options && batch ? optionValue(args, i, "--jobs", help) : std::nullopt) {
            const auto n = jobsNamed(*count);
            if (!n) throw UsageError{"--jobs takes a whole number from 1 to " + std::to_string(maxJobs), help};
            batch->jobs = *n;
        } else if (const auto flush = options && batch ? optionValue(args, i, "--flush", help) : std::nullopt) {
            if (*flush != "each" && *flush != "batch") throw UsageError{"--flush takes each or batch", help};
            batch->flush = *flush == "each" ? nimbrel_cli::Flush::alone : nimbrel_cli::Flush::later;
        } else if (options && codecCopy && a == "--keep-format") {
            *codecCopy = CodecCopy::keepFormat;
        } else if (options && a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option '" + a + "'", help};
        } else {
            out.push_back(a);
        }
    }
    return out;
}

// Qt and the application's code load only for this command.
int exportCommand(const std::vector<std::string>& args) {
    std::string error;
    void* entry = moduleEntry(nimbrel_cli::exportModule, nimbrel_cli::exportEntryName, error);
    if (!entry) {
        std::fprintf(stderr, "nimbrel: export is not available: %s\n", error.c_str());
        return exitStatus(Failure::internal);
    }
    // Nothing checks the signature when the module is loaded, so ExportEntry must match the
    // module's function exactly. The arguments are passed by pointer and stay owned by the caller,
    // which outlives the call.
    return std::bit_cast<nimbrel_cli::ExportEntry>(entry)(&args);
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError{"missing command", toolHelp};
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (isHelp(command)) {
        std::fputs(toolHelp.data(), stdout);
        return exitOK;
    }
    if (command == "export") return exportCommand(rest);
    const std::string_view help = command == "audit"    ? std::string_view(auditHelp())
                                  : command == "parts"  ? partsHelp
                                  : command == "clean"  ? std::string_view(cleanHelp())
                                  : command == "sample" ? sampleHelp
                                  : command == "batch"  ? std::string_view(batchHelp())
                                                        : std::string_view{};
    if (help.empty()) throw UsageError{"unknown command '" + command + "'", toolHelp};
    for (const std::string& a : rest) {
        if (a == "--") break;
        if (isHelp(a)) {
            std::fwrite(help.data(), 1, help.size(), stdout);
            return exitOK;
        }
    }

    if (command == "audit" || command == "parts") {
        const auto files = positionals(rest, help);
        if (files.size() != 1) throw UsageError{"expected one FILE", help};
        const FileBytes file(files[0]);
        if (command == "audit") print(toJson(audit(file.span())));
        else print(nimbrel_cli::partsJson(file.span()));
        return exitOK;
    }
    if (command == "clean") {
        std::optional<Policy> policy;
        CodecCopy codecCopy = CodecCopy::rebuildTIFF;
        const auto files = positionals(rest, help, &policy, &codecCopy);
        if (files.size() != 2) throw UsageError{"expected FILE and OUT", help};
        print(toJson(nimbrel_cli::cleanToFile(files[0], policy.value_or(defaultPolicy), codecCopy, files[1])));
        return exitOK;
    }
    if (command == "batch") {
        std::optional<Policy> policy;
        CodecCopy codecCopy = CodecCopy::rebuildTIFF;
        BatchOptions batch;
        if (!positionals(rest, help, &policy, &codecCopy, &batch).empty()) throw UsageError{"batch takes no FILE", help};
        // A reader that goes away is a failed write (74), not a signal that kills the requests
        // under way.
        std::signal(SIGPIPE, SIG_IGN);
        return nimbrel_cli::runBatch(stdin, stdout, {policy.value_or(defaultPolicy), codecCopy, batch.flush}, batch.jobs);
    }
    // sample
    const auto files = positionals(rest, help);
    if (files.size() != 1) throw UsageError{"expected OUT", help};
    nimbrel_posix::writeNewFile(files[0], sample());
    return exitOK;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "nimbrel: %s\n\n", e.message.c_str());
        std::fwrite(e.help.data(), 1, e.help.size(), stderr);
        return exitStatus(Failure::usage);
    } catch (...) {
        return exitStatusOfCurrentException();
    }
}
