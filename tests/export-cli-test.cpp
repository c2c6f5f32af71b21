// `nimbrel export` as a script sees it: usage, output, exit statuses, and that nothing partial
// ever reaches the destination or touches the inputs even when the process is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>

#include "AppTestSupport.h"
#include "NimbrelEngine.h"
#include "Spawn.h"

using namespace apptest;
using NimbrelEngine::Policy;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

class ExportCli : public ::testing::Test {
protected:
    void SetUp() override {
        const char* binary = std::getenv("NIMBREL_CLI");
        ASSERT_NE(binary, nullptr);
        binary_ = binary;
        char pattern[] = "/tmp/nimbrel-export-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "in");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts `nimbrel ARGS...` with its working folder under this test's own cache folder.
    std::unique_ptr<Child> start(std::vector<std::string> args) {
        args.insert(args.begin(), binary_);
        return std::make_unique<Child>(args, "XDG_CACHE_HOME=" + (dir_ / "cache").string(), (dir_ / ".out").string(),
                                       (dir_ / ".err").string());
    }
    Result run(const std::vector<std::string>& args) {
        auto child = start(args);
        EXPECT_TRUE(child->started());
        const auto status = child->waitFor(60000);
        EXPECT_TRUE(status.has_value());
        const Bytes out = readFile(dir_ / ".out"), err = readFile(dir_ / ".err");
        return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, std::string(out.begin(), out.end()),
                std::string(err.begin(), err.end())};
    }
    std::string input(const std::string& name, const Bytes& bytes) {
        fs::create_directories((dir_ / "in" / name).parent_path());
        writeFile(dir_ / "in" / name, bytes);
        return (dir_ / "in" / name).string();
    }
    std::string folder(const std::string& name) {
        fs::create_directories(dir_ / name);
        return (dir_ / name).string();
    }
    static std::string lastLine(std::string text) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const auto nl = text.rfind('\n');
        return nl == std::string::npos ? text : text.substr(nl + 1);
    }
    // The run folders left in the cache's working root.
    std::vector<std::string> runFolders() const {
        std::vector<std::string> out;
        for (const std::string& name : listing(dir_ / "cache" / "Nimbrel-Workspace"))
            if (name != ".lock") out.push_back(name);
        return out;
    }

    std::string binary_;
    fs::path dir_;
};

}  // namespace

TEST_F(ExportCli, Usage) {
    const std::string a = input("a.png", promptPng()), to = folder("out");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"export", "--help"}, 0},
        {{"export"}, 64},
        {{"export", "--to", to}, 64},
        {{"export", a}, 64},
        {{"export", "--to"}, 64},
        {{"export", "--policy", "nope", "--to", to, a}, 64},
        {{"export", "--verbose", "--to", to, a}, 64},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find("Usage: nimbrel export"), std::string::npos);
    }
    EXPECT_TRUE(listing(to).empty());
    const Result help = run({"--help"});
    EXPECT_NE(help.out.find("export [OPTIONS] --to DEST PATH..."), std::string::npos);
}

TEST_F(ExportCli, SavesOrFailsWithTheStatusAndTheSentence) {
    const Bytes png = promptPng();
    const std::string a = input("a.png", png), b = input("b.jpg", gpsSerialJpeg()),
                      notes = input("text/notes.txt", bytesOf("text"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;  // standard output on success, the last line of standard error otherwise
    };
    const std::string to = folder("out");
    const std::vector<Case> cases = {
        {{"--no-audit", "--policy", "full", a}, 0, "Saved a-clean.png."},
        {{"--zip", "--policy=ai", a, b}, 0, "Saved Nimbrel Copies.zip."},
        {{"--to", (dir_ / "in" / "text").string(), (dir_ / "in" / "text").string()}, 65, "No supported images were found."},
        {{notes}, 65, "The file is damaged or its container is unsupported."},
        {{a, notes, b}, 65, "The file is damaged or its container is unsupported."},
        {{(dir_ / "in" / "missing.png").string()}, 74, "Could not read \u201Cmissing.png\u201D: No such file or directory."},
        {{"--to", (dir_ / "nowhere").string(), a}, 74, "Could not save in \u201Cnowhere\u201D: No such file or directory."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export", "--to", to};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.line + "\n");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(lastLine(r.err), c.line);
            EXPECT_EQ(r.out, "");
            // A batch that stops at one file names it, so that it can be found among thousands.
            if (c.line.starts_with("The file is damaged")) {
                EXPECT_NE(r.err.find("nimbrel: nothing was saved: notes.txt cannot be exported\n"), std::string::npos)
                    << r.err;
            }
        }
    }
    EXPECT_EQ(listing(to), (std::vector<std::string>{"Nimbrel Copies.zip", "a-clean.png"}));
    EXPECT_EQ(readFile(fs::path(to) / "a-clean.png"), NimbrelEngine::clean(png, Policy::full).data);
    EXPECT_TRUE(runFolders().empty());  // each run removes its private copies when it ends
}

TEST_F(ExportCli, AKilledExportLeavesEitherTheWholeResultOrNothing) {
    // Two hundred files of about 40 KB each, in folders.
    std::mt19937 random(20240611);
    std::map<std::string, Bytes> inputs;
    for (int i = 0; i < 200; ++i) {
        Bytes noise(40 * 1024);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        const std::string name = "set" + std::to_string(i % 7) + "/" + std::to_string(i) + (i % 3 ? ".png" : ".jpg");
        const Bytes bytes = i % 3 ? PngBuilder().ihdr().text("parameters", "seed " + std::to_string(i)).add("IDAT", noise).idat().iend().build()
                                  : JpegBuilder().jfif().comment(std::string(noise.begin(), noise.begin() + 30000)).exif(
                                        [] { nimbrel::test::TiffBuilder t; t.gps(0); return t.build(); }()).image().build();
        input(name, bytes);
        inputs[name] = bytes;
    }
    const std::string source = (dir_ / "in").string();

    // Complete results to compare with, and how long a whole run takes.
    struct Mode {
        std::vector<std::string> flags;
        std::map<std::string, Bytes> result;  // relative path in the delivered item -> bytes
        int millis = 0;
    };
    const auto contents = [](const fs::path& item) {
        std::map<std::string, Bytes> out;
        if (fs::is_regular_file(item)) out[""] = readFile(item);
        else
            for (const auto& f : fs::directory_iterator(item)) out[f.path().filename().string()] = readFile(f.path());
        return out;
    };
    Mode modes[2] = {{{"--policy", "full"}, {}, 0}, {{"--zip"}, {}, 0}};
    for (Mode& mode : modes) {
        const std::string to = folder("reference" + std::to_string(&mode - modes));
        std::vector<std::string> args = {"export", "--to", to};
        args.insert(args.end(), mode.flags.begin(), mode.flags.end());
        args.push_back(source);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(run(args).status, 0);
        mode.millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
        const auto delivered = listing(to);
        ASSERT_EQ(delivered.size(), 1u);
        mode.result = contents(fs::path(to) / delivered[0]);
    }
    ASSERT_EQ(modes[0].result.size(), 202u);

    // Half the kills fall anywhere in a run; the other half aim at the moments just before the
    // earliest kill that already found the whole result, where delivery happens.
    int complete = 0, nothing = 0;
    int firstComplete[2] = {modes[0].millis, modes[1].millis};
    for (int round = 0; round < 32; ++round) {
        const int m = round % 2;
        Mode& mode = modes[m];
        const std::string to = folder("killed" + std::to_string(round));
        std::vector<std::string> args = {"export", "--to", to};
        args.insert(args.end(), mode.flags.begin(), mode.flags.end());
        args.push_back(source);
        const bool aimed = round % 4 >= 2;
        const int from = aimed ? firstComplete[m] - mode.millis / 5 : 0;
        const int delay = std::uniform_int_distribution<int>(std::max(from, 0), aimed ? firstComplete[m] : mode.millis * 11 / 10)(random);
        auto child = start(args);
        ASSERT_TRUE(child->started());
        if (!child->waitFor(delay)) child->kill();

        std::vector<std::string> visible;
        for (const std::string& name : listing(to)) {
            if (name.starts_with('.')) EXPECT_TRUE(name.starts_with(".nimbrel-")) << name;
            else visible.push_back(name);
        }
        ASSERT_LE(visible.size(), 1u) << "round " << round;
        if (visible.empty()) {
            ++nothing;
            continue;
        }
        ++complete;
        firstComplete[m] = std::min(firstComplete[m], delay);
        EXPECT_TRUE(contents(fs::path(to) / visible[0]) == mode.result) << "round " << round << ": " << visible[0];
    }
    std::printf("killed runs: %d left the whole result, %d left nothing\n", complete, nothing);

    for (const auto& [name, bytes] : inputs) EXPECT_TRUE(readFile(dir_ / "in" / name) == bytes) << name;
    // The next run sweeps every killed run's working folder.
    ASSERT_EQ(run({"export", "--zip", "--to", folder("last"), source}).status, 0);
    EXPECT_TRUE(runFolders().empty());
}
