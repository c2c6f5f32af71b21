// `nimbrel export` as a script sees it: usage, output, exit statuses, and that nothing partial
// ever reaches the destination or touches the inputs even when the process is killed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "AppTestSupport.h"
#include "Spawn.h"
#include "nimbrel/NimbrelEngine.h"

using namespace apptest;
using NimbrelEngine::Policy;

namespace {

// What one finished run left behind. The status stays -1 when the process timed out or died by a
// signal, a value that no real exit status (0 to 255) can equal.
struct Result {
    int status = -1;
    std::string out, err;
};

// Gives each test its own tree under /tmp: `in` for sources, `cache` for the working root, and
// destinations made on request. The captured output lies beside these folders, so it shows up in
// neither a destination listing nor an input folder.
class ExportCli : public ::testing::Test {
protected:
    void SetUp() override {
        const char* binary = std::getenv("NIMBREL_CLI");
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // `binary_` and `dir_` being set.
        ASSERT_NE(binary, nullptr);
        binary_ = binary;
        // mkdtemp overwrites the X's in place, so the pattern must be a writable array rather than
        // a pointer to a literal.
        char pattern[] = "/tmp/nimbrel-export-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "in");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts `nimbrel ARGS...` with its working folder under this test's own cache folder.
    std::unique_ptr<Child> start(std::vector<std::string> args) {
        // The list is taken by value, so putting the binary in front as the program name leaves
        // the caller's arguments as they were.
        args.insert(args.begin(), binary_);
        // Every child started here writes to the same `.out` and `.err`. Read them before the next
        // start, and give children that run side by side their own logs, as the concurrent test
        // does.
        return std::make_unique<Child>(args, "XDG_CACHE_HOME=" + (dir_ / "cache").string(), (dir_ / ".out").string(),
                                       (dir_ / ".err").string());
    }
    // Runs to the end and collects the output. A timeout is recorded as a failure and also
    // returned as status -1, so the caller's own status check fails too.
    Result run(const std::vector<std::string>& args) {
        auto child = start(args);
        EXPECT_TRUE(child->started());
        const auto status = child->waitFor(60000);
        EXPECT_TRUE(status.has_value());
        const Bytes out = readFile(dir_ / ".out"), err = readFile(dir_ / ".err");
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first and a
        // death by signal becomes -1.
        return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, std::string(out.begin(), out.end()),
                std::string(err.begin(), err.end())};
    }
    // Writes one source file and returns its full path. `name` may hold folders, as in
    // "text/notes.txt", so the parent is created first.
    std::string input(const std::string& name, const Bytes& bytes) {
        fs::create_directories((dir_ / "in" / name).parent_path());
        writeFile(dir_ / "in" / name, bytes);
        return (dir_ / "in" / name).string();
    }
    std::string folder(const std::string& name) {
        fs::create_directories(dir_ / name);
        return (dir_ / name).string();
    }
    // Trailing newlines go first, otherwise text ending in one would give an empty last line:
    // "a\nb\n" gives "b", text without a newline is returned whole, and empty text stays empty.
    static std::string lastLine(std::string text) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const auto nl = text.rfind('\n');
        return nl == std::string::npos ? text : text.substr(nl + 1);
    }
    // The run folders left in the cache's working root.
    std::vector<std::string> runFolders() const {
        std::vector<std::string> out;
        // The root's own `.lock` file outlives the runs and is not a run folder, so it does not
        // count as something left behind.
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
    // Status 0 is help that was asked for; 64, EX_USAGE in sysexits.h, is a malformed command
    // line. The cases cover a missing destination, missing paths, an option without its value, an
    // unknown policy and an unknown option.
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
        // Requested help belongs on standard output, where it can be piped, while a usage error
        // prints the same text on standard error.
        EXPECT_NE((c.status == 0 ? r.out : r.err).find("Usage: nimbrel export"), std::string::npos);
    }
    // Several of the rejected command lines name a real destination and a good image, so this
    // shows that arguments are judged before anything is written.
    EXPECT_TRUE(listing(to).empty());
    const Result help = run({"--help"});
    EXPECT_NE(help.out.find("export [OPTIONS] --to DEST PATH..."), std::string::npos);
}

TEST_F(ExportCli, SavesOrFailsWithTheStatusAndTheSentence) {
    const Bytes png = promptPng();
    const std::string a = input("a.png", png), b = input("b.jpg", gpsSerialJpeg()),
                      notes = input("text/notes.txt", bytesOf("text"));
    // Nothing ever writes to the FIFO or connects to the socket: reading either would wait for ever.
    const fs::path special = folder("in/special");
    // The name ends in .png, so a refusal has to come from the kind of file and not from its
    // extension.
    ASSERT_EQ(::mkfifo((special / "pipe.png").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array and `address` starts out zeroed, so the path is
    // terminated whatever its length.
    std::strncpy(address.sun_path, (special / "socket.png").c_str(), sizeof address.sun_path - 1);
    // Binding is what creates the socket's file; no listen() is needed, because the test wants
    // only the directory entry.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;  // standard output on success, the last line of standard error otherwise
    };
    const std::string to = folder("out");
    // Besides the outcomes, the cases use both spellings of an option's value, `--policy full` and
    // `--policy=ai`. Failures split into 65 for input that cannot be exported and 74 for files or
    // folders that cannot be read or written.
    const std::vector<Case> cases = {
        {{"--no-audit", "--policy", "full", a}, 0, "Saved a-clean.png."},
        {{"--zip", "--policy=ai", a, b}, 0, "Saved Nimbrel Copies.zip."},
        {{"--to", (dir_ / "in" / "text").string(), (dir_ / "in" / "text").string()},
         65,
         "No supported images were found."},
        {{notes}, 65, "notes.txt: The file is damaged or its container is unsupported."},
        {{a, notes, b}, 65, "notes.txt: The file is damaged or its container is unsupported."},
        {{(dir_ / "in" / "missing.png").string()},
         74,
         "Could not read \u201Cmissing.png\u201D: No such file or directory."},
        {{"--to", (dir_ / "nowhere").string(), a},
         74,
         "Could not save in \u201Cnowhere\u201D: No such file or directory."},
        // Special files named are refused by name; inside a folder they are skipped.
        {{a, (special / "pipe.png").string()}, 74, "Could not read \u201Cpipe.png\u201D: it is not a regular file."},
        {{(special / "socket.png").string()}, 74, "Could not read \u201Csocket.png\u201D: it is not a regular file."},
        {{"/dev/null"}, 74, "Could not read \u201Cnull\u201D: it is not a regular file."},
        {{special.string()}, 65, "No supported images were found."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export", "--to", to};
        // A case with its own `--to` ends up giving the option twice. The message about "nowhere"
        // shows that the later one is used.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.line + "\n");
            EXPECT_EQ(r.err, "");
        } else {
            // Only the last line is compared on failure, since other lines, such as the one naming
            // the file that stopped a batch, may come before it.
            EXPECT_EQ(lastLine(r.err), c.line);
            EXPECT_EQ(r.out, "");
            // A batch that stops at one file names it, so that it can be found among thousands.
            if (c.line.starts_with("notes.txt: The file is damaged")) {
                EXPECT_NE(r.err.find("nimbrel: nothing was saved: notes.txt cannot be exported\n"), std::string::npos)
                    << r.err;
            }
        }
    }
    // Only the two successful cases may have left anything here. The expected list is in byte
    // order, where "N" comes before "a".
    EXPECT_EQ(listing(to), (std::vector<std::string>{"Nimbrel Copies.zip", "a-clean.png"}));
    EXPECT_EQ(readFile(fs::path(to) / "a-clean.png"), NimbrelEngine::clean(png, Policy::full).data);
    EXPECT_TRUE(runFolders().empty());  // each run removes its private copies when it ends
    ::close(listener);
}

TEST_F(ExportCli, AFileOverTheLimitIsNamedAndLeftOutOfTheExport) {
    const std::string a = input("batch/a.png", promptPng()), big = input("batch/IMG_9.tif", {});
    // Growing an empty file fills it with zeros, on most file systems without using the disk
    // space. The size, 210,000,000 bytes, is over the limit of 192 MiB, or 201,326,592 bytes; the
    // message gives the size in decimal MB and the limit in binary MiB.
    fs::resize_file(big, 210'000'000);
    const std::string to = folder("out");
    const Result saved = run({"export", "--no-audit", "--to", to, (dir_ / "in" / "batch").string()});
    EXPECT_EQ(saved.status, 0) << saved.err;
    // With the large file left out and audits off, one item remains, so it is delivered as a plain
    // file and not in a folder.
    EXPECT_EQ(saved.out, "Saved a-clean.png.\n");
    EXPECT_EQ(saved.err, "nimbrel: Not added: IMG_9.tif is 210 MB; files up to 192 MiB can be inspected.\n");

    // Named on its own, the same file leaves nothing to export, so what was a warning with status
    // 0 becomes a failure with status 65.
    const Result refused = run({"export", "--to", to, big});
    EXPECT_EQ(refused.status, 65);
    EXPECT_EQ(lastLine(refused.err), "IMG_9.tif is 210 MB; files up to 192 MiB can be inspected.");
    EXPECT_EQ(listing(to), std::vector<std::string>{"a-clean.png"});
}

TEST_F(ExportCli, AWorkingFolderThatIsNotPrivateIsNamedAndLeftAsItIs) {
    const Bytes png = promptPng();
    const std::string a = input("a.png", png), to = folder("out");
    const fs::path root = dir_ / "cache" / "Nimbrel-Workspace", pictures = dir_ / "in";
    // Only the parent is made here, so that each case can put its own kind of object at `root`.
    fs::create_directories(root.parent_path());
    // A known mode on the folder behind the link makes a permission change that went through the
    // link visible below.
    fs::permissions(pictures, fs::perms(0755));
    struct Case {
        std::function<void()> make;
        std::string reason;
    };
    // Each case puts something unsuitable where the working root belongs. The last folder takes
    // its mode from the umask: with 022 it becomes 0755, which other users may open.
    const std::vector<Case> cases = {
        {[&] { fs::create_directory_symlink(pictures, root); }, "it is a symbolic link"},
        {[&] { writeFile(root, bytesOf("a file")); }, "it is not a folder"},
        {[&] { fs::create_directory(root); },
         "it must be a folder of this user that only this user may open (mode 0700)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        c.make();
        // symlink_status reads the link itself; status would follow it and report the mode of the
        // pictures folder.
        const auto mode = fs::symlink_status(root).permissions();
        const Result r = run({"export", "--to", to, a});
        EXPECT_EQ(r.status, 74) << r.err;
        EXPECT_EQ(lastLine(r.err),
                  "Could not use the working folder \u201C" + root.string() + "\u201D: " + c.reason + ".");
        // In the link case, a working folder created through the link would appear here, among the
        // user's pictures.
        EXPECT_EQ(listing(pictures), std::vector<std::string>{"a.png"});
        EXPECT_EQ(readFile(a), png);
        EXPECT_EQ(fs::status(pictures).permissions(), fs::perms(0755));
        EXPECT_EQ(fs::symlink_status(root).permissions(), mode);
        EXPECT_TRUE(listing(to).empty());
        // Clears the place for the next case. fs::remove takes away a link without touching its
        // target, and throws on a folder that is not empty, so a stray file in the working root
        // would also fail the test.
        fs::remove(root);
    }
}

TEST_F(ExportCli, OutOfMemoryIsTheSameStatusForEveryCommand) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory does not fit a data limit";
#endif
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
    // A file just under the size limit, for a process allowed 100 MB of data: no command can hold it.
    const std::string big = input("big.png", PngBuilder::image());
    // 190 MiB is below the 192 MiB size limit, so the file is not turned away for its size, yet
    // well above the 100 MiB of data the process may have.
    fs::resize_file(big, 190 << 20);
    const std::string to = folder("out");
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"audit", big}, {"clean", big, to + "/big-clean.png"}, {"export", "--to", to, big}}) {
        // prlimit sets the limit and then becomes the command after `--`, so the status seen is
        // that command's own. start() cannot be used because it puts the binary first.
        std::vector<std::string> args = {"/usr/bin/prlimit", "--data=" + std::to_string(100 << 20), "--", binary_};
        args.insert(args.end(), command.begin(), command.end());
        Child child(args, "XDG_CACHE_HOME=" + (dir_ / "cache").string(), (dir_ / ".out").string(),
                    (dir_ / ".err").string());
        ASSERT_TRUE(child.started());
        const auto status = child.waitFor(60000);
        ASSERT_TRUE(status.has_value()) << command[0];
        const Bytes err = readFile(dir_ / ".err");
        // Requiring a normal exit matters: an allocation failure that nobody caught would end the
        // process by a signal instead.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 74)
            << command[0] << ": " << std::string(err.begin(), err.end());
    }
    EXPECT_TRUE(listing(to).empty());
    EXPECT_TRUE(runFolders().empty());
}

TEST_F(ExportCli, ConcurrentExportsOfOneNameEachSaveUnderAFreeName) {
    const Bytes png = promptPng();
    const std::string a = input("a.png", png), to = folder("out");
    std::vector<std::unique_ptr<Child>> children;
    // All ten are started before the first is waited for, so that their searches for a free name
    // can overlap.
    for (int i = 0; i < 10; ++i) {
        const std::string log = (dir_ / ("." + std::to_string(i))).string();
        children.push_back(
            std::make_unique<Child>(std::vector<std::string>{binary_, "export", "--no-audit", "--to", to, a},
                                    "XDG_CACHE_HOME=" + (dir_ / "cache").string(), log + ".out", log + ".err"));
    }
    std::vector<std::string> expected = {"a-clean.png"};
    for (int i = 0; i < 10; ++i) {
        const auto status = children[std::size_t(i)]->waitFor(60000);
        const Bytes err = readFile(dir_ / ("." + std::to_string(i) + ".err"));
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << std::string(err.begin(), err.end());
        // Which child gets which name depends on timing, so only the set is checked:
        // "a-clean.png", then "a-clean 2.png" up to "a-clean 10.png".
        if (i > 0) expected.push_back("a-clean " + std::to_string(i + 1) + ".png");
    }
    // Byte order differs from counting order: a space sorts before a dot, and "a-clean 10.png"
    // before "a-clean 2.png".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(to), expected);
    // No policy was given, so the bytes must match the default, `rights`. Comparing each file
    // whole also rules out two exports having written into one.
    for (const std::string& name : listing(to))
        EXPECT_EQ(readFile(fs::path(to) / name), NimbrelEngine::clean(png, Policy::rights).data);
}

TEST_F(ExportCli, ASignalStopsTheExportAndItsPrivateCopiesLeaveWithIt) {
    // The fixed seed gives the same noise each time. 200 files of about 40 KB, some 8 MB together,
    // keep an export busy long enough to be caught in the middle.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        Bytes noise(40 * 1024);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        input("set/" + std::to_string(i) + ".png",
              PngBuilder().ihdr().text("parameters", "seed").add("IDAT", noise).idat().iend().build());
    }
    // Whether a run folder holds an entry that `match` accepts (entries come and go meanwhile).
    const auto runHolds = [&](const std::function<bool(const fs::directory_entry&)>& match) {
        // With an error code, opening a folder that is not there yet, or is already gone, gives an
        // empty loop instead of an exception. The root's `.lock` is no folder and is passed over
        // the same way.
        std::error_code ec;
        for (const auto& run : fs::directory_iterator(dir_ / "cache" / "Nimbrel-Workspace", ec))
            for (const auto& item : fs::directory_iterator(run.path(), ec))
                if (item.path().filename() != ".lock" && match(item)) return true;
        return false;
    };
    // Any entry besides the lock means that private copies are being made.
    const auto copying = [](const fs::directory_entry&) { return true; };
    // Sources are copied in as plain files, so a folder among them is the staging folder, and its
    // presence means that cleaning has begun.
    const auto cleaning = [](const fs::directory_entry& item) {
        std::error_code ec;
        return item.is_directory(ec);
    };
    struct Case {
        int signal;
        std::function<bool(const fs::directory_entry&)> moment;
        const char* name;
    };
    const std::vector<Case> cases = {
        {SIGTERM, copying, "TERM"}, {SIGINT, cleaning, "INT"}, {SIGHUP, copying, "HUP"}, {SIGTERM, cleaning, "TERM"}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // Each case has its own destination, so an empty listing speaks for that run alone.
        const std::string to = folder("out" + std::to_string(i));
        auto child = start({"export", "--to", to, (dir_ / "in" / "set").string()});
        ASSERT_TRUE(child->started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!runHolds(c.moment) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // Asked again because the loop also ends at the deadline. Without this, the signal could
        // go to a run that never reached the wanted moment.
        ASSERT_TRUE(runHolds(c.moment));
        child->signal(c.signal);
        const auto status = child->waitFor(60000);
        ASSERT_TRUE(status.has_value());
        // The process must catch the signal, clean up and exit by itself with the shell's
        // convention: 143 for SIGTERM (15), 130 for SIGINT (2), 129 for SIGHUP (1).
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + c.signal) << *status;
        const Bytes err = readFile(dir_ / ".err");
        EXPECT_EQ(lastLine(std::string(err.begin(), err.end())),
                  std::string("nimbrel: stopped by SIG") + c.name + "; nothing was saved");
        EXPECT_TRUE(listing(to).empty());
        // The next case depends on this as well: a run folder still here would satisfy `runHolds`
        // before the new child had done anything.
        EXPECT_TRUE(runFolders().empty());
    }
}

TEST_F(ExportCli, AKilledExportLeavesEitherTheWholeResultOrNothing) {
    // Two hundred files of about 40 KB each, in folders.
    std::mt19937 random(20240611);
    std::map<std::string, Bytes> inputs;
    for (int i = 0; i < 200; ++i) {
        Bytes noise(40 * 1024);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        // The number keeps names unique while i % 7 spreads them over set0 to set6. Multiples of
        // three become JPEGs, 67 of them, and the other 133 are PNGs.
        const std::string name = "set" + std::to_string(i % 7) + "/" + std::to_string(i) + (i % 3 ? ".png" : ".jpg");
        const Bytes bytes = i % 3 ? PngBuilder().ihdr().text("parameters", "seed " + std::to_string(i)).add("IDAT", noise).idat().iend().build()
                                  : JpegBuilder().jfif().comment(std::string(noise.begin(), noise.begin() + 30000)).exif(
                                        [] { nimbrel::test::TiffBuilder t; t.gps(0); return t.build(); }()).image().build();
        input(name, bytes);
        // Kept in memory so that the sources can be compared byte for byte after all the kills.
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
        // A single delivered file is stored under the empty name and a folder by its files' names.
        // The delivered item's own name is left out because a folder's name differs from run to
        // run.
        std::map<std::string, Bytes> out;
        if (fs::is_regular_file(item)) out[""] = readFile(item);
        else
            for (const auto& f : fs::directory_iterator(item)) out[f.path().filename().string()] = readFile(f.path());
        return out;
    };
    // The first mode delivers a folder, the second a single archive, so both ways of moving a
    // result into place get killed.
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
    // 200 copies plus Audit.json and Audit.csv.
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
        // Rounds 0 and 1 of every four are free and 2 and 3 are aimed, while odd and even choose
        // the mode, so each mode gets eight of either kind.
        const bool aimed = round % 4 >= 2;
        // With a whole run of 500 ms and the earliest complete result at 450 ms, an aimed delay
        // falls in 350 to 450 ms and a free one in 0 to 550 ms. The lower bound is held at zero
        // for very short runs.
        const int from = aimed ? firstComplete[m] - mode.millis / 5 : 0;
        const int delay = std::uniform_int_distribution<int>(std::max(from, 0), aimed ? firstComplete[m] : mode.millis * 11 / 10)(random);
        auto child = start(args);
        ASSERT_TRUE(child->started());
        // No value means that the child was still running after the delay. One that finished in
        // time is left alone and is then judged like the killed ones.
        if (!child->waitFor(delay)) child->kill();

        std::vector<std::string> visible;
        for (const std::string& name : listing(to)) {
            // A killed run cannot remove its temporary folder, so a hidden name is accepted, but
            // only with the prefix that later deliveries look for.
            if (name.starts_with('.')) EXPECT_TRUE(name.starts_with(".nimbrel-")) << name;
            else visible.push_back(name);
        }
        ASSERT_LE(visible.size(), 1u) << "round " << round;
        if (visible.empty()) {
            ++nothing;
            continue;
        }
        ++complete;
        // Each earlier success moves the aimed window forward, so later rounds close in on the
        // moment of delivery.
        firstComplete[m] = std::min(firstComplete[m], delay);
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of image data.
        EXPECT_TRUE(contents(fs::path(to) / visible[0]) == mode.result) << "round " << round << ": " << visible[0];
    }
    // The split is printed and not asserted, because it depends on the speed of the machine.
    std::printf("killed runs: %d left the whole result, %d left nothing\n", complete, nothing);

    for (const auto& [name, bytes] : inputs) EXPECT_TRUE(readFile(dir_ / "in" / name) == bytes) << name;
    // The next run sweeps every killed run's working folder.
    ASSERT_EQ(run({"export", "--zip", "--to", folder("last"), source}).status, 0);
    EXPECT_TRUE(runFolders().empty());
}
