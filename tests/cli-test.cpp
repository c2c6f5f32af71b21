// The nimbrel command line as a script sees it: exit statuses, output, and files written.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Bytes.h"
#include "JpegBuilder.h"
#include "PngBuilder.h"
#include "Spawn.h"
#include "RiffBuilder.h"
#include "TiffBuilder.h"

namespace fs = std::filesystem;
using namespace nimbrel::test;

namespace {

// Starts the real program in a child process for each step and judges it by exit status, captured
// output and the files it leaves. The Cli fixture gives each test a temporary folder of its own;
// run() launches the program there, collects its two output streams and removes its own capture
// files again, so that entries() counts only what the test and the program made. Expected bytes
// come from the image builders, and checksums from OpenSSL instead of the program. The batch tests
// compare each answer with a run of the matching single command. NIMBREL_CLI must name the
// program, and some tests also need NIMBREL_TEST_DATA.
struct Result {
    int status = -1;  // -1: killed, or did not end within the deadline
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, without an error. Where a missing file
// matters, a test has to check that it exists as well.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Computes the checksum independently of the program, so that a report cannot agree merely with
// its own mistake. Each byte gives two lower-case digits, high half first: 0xAB becomes "ab", and
// 32 bytes become 64 characters.
std::string sha256Of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += {digits[digest[i] >> 4], digits[digest[i] & 0x0F]};
    return hex;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset variable stops the test here; gtest does not run a test body after a fatal
        // failure in SetUp().
        const char* bin = std::getenv("NIMBREL_CLI");
        ASSERT_NE(bin, nullptr);
        binary_ = bin;
        // mkdtemp() replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/nimbrel-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program on exactly these arguments, without a shell, with `input` (when given) as
    // its standard input and `output` (when given) as its standard output; a run that has not
    // ended after a minute is killed, so that a program waiting on its input fails rather than
    // hangs.
    Result run(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt,
               std::optional<fs::path> output = std::nullopt) {
        // The capture files sit in the test's folder under hidden names. They are deleted before
        // run() returns, so a test that counts entries does not see them.
        const fs::path out = output.value_or(dir_ / ".stdout"), err = dir_ / ".stderr", in = dir_ / ".stdin";
        // The temporary stream is closed at the end of this statement, so the whole input is in
        // the file before the child starts.
        if (input) std::ofstream(in, std::ios::binary) << *input;
        // The program's path becomes argument 0. That is why the message about a run that did not
        // end takes args[1], the command, when there is one.
        args.insert(args.begin(), binary_.string());
        std::optional<int> raw;
        {
            apptest::Child child(args, "NIMBREL_TEST=1", out.string(), err.string(), input ? in.string() : "");
            if (!child.started()) {
                ADD_FAILURE() << "cannot start " << binary_;
                return {};
            }
            raw = child.waitFor(60000);
            if (!raw) {
                ADD_FAILURE() << (args.size() > 1 ? args[1] : args[0]) << " did not end";
                // The status that kill() returns replaces the missing one, so `raw` holds a value
                // whenever the code below reads it.
                raw = child.kill();
            }
        }
        // A child ended by a signal has no exit status and is reported as -1, which no expected
        // status in these tests equals. With a caller's own `output` the text is left empty, and
        // that path is not removed either, since it may be a device.
        Result r{WIFEXITED(*raw) ? WEXITSTATUS(*raw) : -1, output ? "" : slurp(out), slurp(err)};
        if (!output) fs::remove(out);
        fs::remove(err);
        fs::remove(in);
        return r;
    }
    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // Drops all line ends at the end first, so "a\nb\n" gives "b". Text of a single line comes
    // back whole, and empty text stays empty.
    static std::string lastLine(const std::string& text) {
        std::string t = text;
        while (!t.empty() && t.back() == '\n') t.pop_back();
        const auto nl = t.rfind('\n');
        return nl == std::string::npos ? t : t.substr(nl + 1);
    }
    // Counts the direct children of the folder, hidden ones included, so a staging file left
    // behind would raise the number. A subfolder counts as one whatever it holds.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path binary_, dir_;
};

// Compared in full with the last line of standard error, so changing the program's wording means
// changing these too.
const std::string invalidMessage = "The file is damaged or its container is unsupported.";
const std::string largeMessage = "This image exceeds the local processing limit.";

}  // namespace

TEST_F(Cli, UsageAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Covers no command, an unknown command, too few and too many operands, an unknown policy, an
    // option without its value and an unknown option. The operands need not exist, because usage
    // is settled before any file is opened.
    const std::vector<Case> cases = {
        {{}, 64},
        {{"--help"}, 0},
        {{"audit", "--help"}, 0},
        {{"parts", "--help"}, 0},
        {{"clean", "--help"}, 0},
        {{"sample", "--help"}, 0},
        {{"frobnicate", "x"}, 64},
        {{"audit"}, 64},
        {{"audit", "a", "b"}, 64},
        {{"clean", "only-one"}, 64},
        {{"clean", "--policy", "nope", "a", "b"}, 64},
        {{"clean", "--policy"}, 64},
        {{"audit", "--verbose", "x"}, 64},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        // Help that was asked for goes to standard output with status 0; the same text after a
        // mistake goes to standard error, so a script never takes it for a result.
        if (c.status == 0) EXPECT_NE(r.out.find("Usage: nimbrel"), std::string::npos) << what;
        else EXPECT_NE(r.err.find("Usage: nimbrel"), std::string::npos) << what;
    }
}

TEST_F(Cli, AuditAndPartsOfAPng) {
    const fs::path png = write("a.png", PngBuilder::image({PngBuilder::textChunk("Comment", "hello")}));
    const Result audit = run({"audit", png.string()});
    ASSERT_EQ(audit.status, 0) << audit.err;
    const auto snap = nlohmann::json::parse(audit.out);
    EXPECT_EQ(snap["bytes"], fs::file_size(png));
    EXPECT_EQ(snap["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(snap["blocks"][0]["name"], "PNG signature");

    const Result parts = run({"parts", png.string()});
    ASSERT_EQ(parts.status, 0) << parts.err;
    const auto list = nlohmann::json::parse(parts.out);
    ASSERT_TRUE(list.is_array());
    // The PNG signature is 8 bytes long, so the first range is 0 to 8 with the end excluded.
    EXPECT_EQ(list[0]["range"], nlohmann::json::array({0, 8}));
    for (const auto& p : list) {
        // Every key must be present in every part, even where there is nothing to tell, so that a
        // script can read it without testing for it.
        for (const char* key : {"range", "name", "role", "risks", "copyright", "technical", "group"})
            EXPECT_TRUE(p.contains(key)) << key;
    }
    EXPECT_EQ(list.back()["name"], "IEND");

    const fs::path text = write("notes.txt", bytesOf("just text"));
    const Result none = run({"parts", text.string()});
    EXPECT_EQ(none.status, 0);
    // A file that cannot be split into parts is not a failure of `parts`: it prints null and exits
    // with 0. `audit` refuses the same text with 65, as the next test shows.
    EXPECT_EQ(nlohmann::json::parse(none.out), nullptr);
}

TEST_F(Cli, FailuresHaveTheirStatusAndExactMessage) {
    const fs::path text = write("notes.txt", bytesOf("just text"));
    Result r = run({"audit", text.string()});
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(lastLine(r.err), invalidMessage);

    // A sparse file one byte over the limit is refused without being read.
    const fs::path big = dir_ / "big.png";
    { std::ofstream(big) << ""; }
    // 192 MiB is 201,326,592 bytes, and this is one more. resize_file() only sets the length, so
    // the file takes almost no space on a file system with sparse files.
    fs::resize_file(big, 201'326'593);
    r = run({"audit", big.string()});
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(lastLine(r.err), largeMessage);

    r = run({"audit", (dir_ / "missing.png").string()});
    EXPECT_EQ(r.status, 74);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos);
    // A folder exists but cannot be read as a file, so it counts as a file error (74) and not as a
    // damaged image (65).
    r = run({"audit", dir_.string()});
    EXPECT_EQ(r.status, 74);
}

TEST_F(Cli, InputThatIsNotARegularFileIsRefusedAtOnce) {
    // Nothing ever writes to the FIFO: a program that opened and read it would wait for ever.
    const fs::path fifo = dir_ / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/null would read as an empty file; the refusal must come from the kind of file and not
    // from its contents.
    for (const fs::path& input : {fifo, fs::path("/dev/null")}) {
        for (const std::string command : {"audit", "parts"}) {
            const Result r = run({command, input.string()});
            EXPECT_EQ(r.status, 74) << command << " " << input;
            EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        }
        // The output path is free, so a refusal that came too late would show up as a new out.png.
        const Result r = run({"clean", input.string(), (dir_ / "out.png").string()});
        EXPECT_EQ(r.status, 74) << input;
        EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    }
}

TEST_F(Cli, CleanWritesOnceAndNeverOverwrites) {
    const fs::path png = write(
        "in.png", PngBuilder::image({PngBuilder::textChunk("parameters", "a lighthouse, Steps: 20, Sampler: Euler")}));
    const fs::path out = dir_ / "out.png";
    Result r = run({"clean", "--policy", "full", png.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["policy"], "Full Zero-Trace Strip");
    EXPECT_EQ(report["format"], "PNG");
    EXPECT_EQ(report["after"]["bytes"], fs::file_size(out));
    EXPECT_NE(r.out.find("Full Zero-Trace Strip"), std::string::npos);
    // Kept to prove that the refused second clean leaves these bytes as they are.
    const std::string first = slurp(out);

    // A second clean to the same name fails with the system's message and leaves the file alone.
    r = run({"clean", png.string(), out.string()});
    EXPECT_EQ(r.status, 74);
    EXPECT_NE(r.err.find("File exists"), std::string::npos);
    EXPECT_EQ(slurp(out), first);

    // A refused input writes nothing at all, not even a staging file.
    const std::size_t before = entries();
    const fs::path text = write("bad.png", bytesOf("\x89PNG\r\n\x1a\n broken"));
    r = run({"clean", text.string(), (dir_ / "never.png").string()});
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(lastLine(r.err), invalidMessage);
    EXPECT_FALSE(fs::exists(dir_ / "never.png"));
    EXPECT_EQ(entries(), before + 1);

    // An output folder that does not exist is a file error.
    r = run({"clean", png.string(), (dir_ / "no/such/dir/x.png").string()});
    EXPECT_EQ(r.status, 74);
}

namespace {

// A PNG of about 9 MB with a prompt chunk: over two write slices and of an odd size, with its
// image data in more chunks than one system call takes. `head` and `tail` are its bytes before
// and after the prompt.
Bytes largePng(Bytes& head, Bytes& rest) {
    // 9,437,189 is 9 MiB plus 5 bytes, so the data does not end on a round boundary.
    Bytes pixels(9'437'189);
    std::uint32_t state = 12345;
    // A fixed seed and unsigned wrap-around give the same noise in every run. The top byte is
    // taken because the low bits of such a generator repeat after short periods.
    for (std::uint8_t& b : pixels) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const Bytes stream = PngBuilder::zlib(pixels, 0);
    // Another name for the output parameter. It is cleared first, so a caller may pass a buffer
    // that has been used before.
    Bytes& tail = rest;
    tail.clear();
    // Pieces of 3001 bytes turn the stream into more than three thousand IDAT chunks. std::min()
    // keeps the last, shorter piece inside the stream.
    for (std::size_t at = 0; at < stream.size(); at += 3001) {
        const auto end = stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 3001));
        const Bytes idat = PngBuilder::chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), end));
        tail.insert(tail.end(), idat.begin(), idat.end());
    }
    const Bytes iend = PngBuilder::iendChunk();
    tail.insert(tail.end(), iend.begin(), iend.end());
    // The prompt is put between the two outputs, so a caller gets the expected clean copy by
    // joining `head` and `tail` and needs no parsing.
    head = join({PngBuilder::signature(), PngBuilder::ihdrChunk(2048, 1536)});
    const Bytes prompt = PngBuilder::textChunk("parameters", "a lighthouse, Steps: 20, Sampler: Euler");
    return join({head, prompt, tail});
}

}  // namespace

TEST_F(Cli, ALargeCleanCopyIsWrittenWholeAndVerified) {
    // Verified on a second thread while it is written.
    Bytes head, tail;
    const fs::path in = write("large.png", largePng(head, tail));
    const fs::path out = dir_ / "large clean.png";

    const Result r = run({"clean", "--policy", "full", in.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The input without its prompt chunk; everything else must arrive unchanged and in order.
    const Bytes expected = join({head, tail});
    const std::string copy = slurp(out);
    EXPECT_EQ(copy, std::string(expected.begin(), expected.end()));
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["after"]["bytes"], expected.size());
    EXPECT_EQ(report["after"]["sha256"], sha256Of(copy));
    EXPECT_EQ(report["before"]["bytes"], fs::file_size(in));
    EXPECT_EQ(report["before"]["sha256"], sha256Of(slurp(in)));
    // Exactly one block goes, the prompt; a lost or doubled image chunk would change the
    // difference.
    EXPECT_EQ(report["after"]["blocks"].size(), report["before"]["blocks"].size() - 1);
    // Only the copy is left: no staging file.
    EXPECT_EQ(entries(), 2u);
}

// Killed at any moment, a clean leaves either the whole copy or nothing in the destination
// folder: the copy has no name there until it is complete and on the disk.
TEST_F(Cli, AKilledCleanLeavesNothingHalfWritten) {
    Bytes head, tail;
    const fs::path in = write("large.png", largePng(head, tail));
    // A folder of its own, because the capture files of the killed child stay in dir_ and would
    // otherwise be found by the loop.
    const fs::path folder = dir_ / "out";
    fs::create_directory(folder);
    const auto whole = head.size() + tail.size();
    // The delays are spread so that the kill can fall at different stages. A run may also end by
    // itself within its delay, and then the whole copy is there.
    for (const int ms : {0, 2, 5, 10, 20, 40}) {
        SCOPED_TRACE(ms);
        apptest::Child child({binary_.string(), "clean", "--policy", "full", in.string(), (folder / "copy.png").string()},
                             "NIMBREL_TEST=1", (dir_ / ".stdout").string(), (dir_ / ".stderr").string());
        ASSERT_TRUE(child.started());
        if (!child.waitFor(ms)) child.kill();
        // An empty folder passes: the loop then has nothing to check. A name other than copy.png
        // would be a staging file, and another size a partial copy.
        for (const auto& e : fs::directory_iterator(folder)) {
            EXPECT_EQ(e.path().filename(), "copy.png");
            EXPECT_EQ(fs::file_size(e.path()), whole);
        }
        // Makes room for the next round, which would otherwise be refused because the name exists.
        // Removing a file that is not there is no error for fs::remove().
        fs::remove(folder / "copy.png");
    }
}

TEST_F(Cli, CleanNeverTouchesItsInput) {
    TiffBuilder exif;
    exif.text(0, 0x8298, "(c) Ada").gps(0);
    const Bytes tiff = exif.build();
    const std::string prompt = "<x:xmpmeta><a>Stable Diffusion, Negative prompt: blurry</a></x:xmpmeta>";
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each input carries something that every policy removes, so no copy may equal its source. The
    // names contain a space, to show that paths are passed on whole.
    const std::vector<Case> inputs = {
        {"in put.png", PngBuilder::image({PngBuilder::exifChunk(tiff), PngBuilder::textChunk("parameters", prompt)})},
        {"in put.jpg", JpegBuilder().jfif(2, 1).exif(tiff).xmp(prompt).image().build()},
        {"in put.webp", RiffBuilder()
                            .vp8x(RiffBuilder::exifFlag | RiffBuilder::xmpFlag)
                            .vp8l()
                            .chunk("EXIF", tiff)
                            .chunk("XMP ", prompt)
                            .build()},
    };
    for (const Case& c : inputs) {
        const fs::path in = write(c.name, c.bytes);
        const auto stamp = [&in] {
            struct stat st {};
            EXPECT_EQ(::stat(in.c_str(), &st), 0);
            // The inode shows a replaced file, the modification time a rewritten one, and the
            // change time a change of mode or attributes. The access time is left out because
            // merely reading the file may move it.
            return std::tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        };
        // Taken after the input is written and before the first clean; all three policies are
        // compared with this one stamp, so changes cannot add up unseen.
        const auto before = stamp();
        for (const std::string policy : {"rights", "ai", "full"}) {
            const fs::path out = dir_ / (policy + " " + c.name);
            const Result r = run({"clean", "--policy", policy, in.string(), out.string()});
            ASSERT_EQ(r.status, 0) << c.name << " " << policy << "\n" << r.err;
            EXPECT_NE(slurp(out), slurp(in)) << c.name << " " << policy;
            // Same bytes, same file, neither written nor changed in its attributes.
            EXPECT_EQ(slurp(in), std::string(c.bytes.begin(), c.bytes.end())) << c.name << " " << policy;
            EXPECT_EQ(stamp(), before) << c.name << " " << policy;
        }
    }
}

TEST_F(Cli, SampleIsWrittenOnce) {
    const fs::path out = dir_ / "sample.png";
    Result r = run({"sample", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The length 8 belongs to the PNG signature, so only the start of the sample is checked here.
    EXPECT_EQ(slurp(out).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    r = run({"sample", out.string()});
    EXPECT_EQ(r.status, 74);
}

TEST_F(Cli, CodecFormatsAreAuditedAndRebuiltAsTiff) {
    const fs::path data = fs::path(std::getenv("NIMBREL_TEST_DATA")) / "fallback";
    // These formats go through the codec module and are not split into byte ranges. That is why
    // the first block gives its size as -1 and `parts` answers null.
    for (const char* name : {"meta-le.tif", "meta.heic", "meta.avif"}) {
        const fs::path in = data / name;
        Result r = run({"audit", in.string()});
        ASSERT_EQ(r.status, 0) << name << r.err;
        const auto snap = nlohmann::json::parse(r.out);
        EXPECT_EQ(snap["blocks"][0]["bytes"], -1) << name;
        EXPECT_NE(r.out.find("GPS Location"), std::string::npos) << name;

        r = run({"parts", in.string()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(nlohmann::json::parse(r.out), nullptr) << name;

        const fs::path out = dir_ / (std::string(name) + ".tiff");
        r = run({"clean", "--policy", "full", in.string(), out.string()});
        ASSERT_EQ(r.status, 0) << name << r.err;
        const auto report = nlohmann::json::parse(r.out);
        EXPECT_EQ(report["method"], "ImageIO rebuilt TIFF");
        EXPECT_EQ(report["after"]["bytes"], fs::file_size(out));
        // A TIFF begins with its byte order, II for little-endian or MM for big-endian, and then
        // the number 42 in that order. The length 4 is needed because both marks contain a NUL.
        const std::string head = slurp(out).substr(0, 4);
        EXPECT_TRUE(head == std::string("II*\0", 4) || head == std::string("MM\0*", 4)) << name;

        // The preset that keeps everything but AI marks has no meaning for a rebuilt file.
        r = run({"clean", "--policy", "ai", in.string(), (dir_ / "ai.tiff").string()});
        EXPECT_EQ(r.status, 65);
        EXPECT_EQ(lastLine(r.err),
                  "For ImageIO formats, select a privacy or copyright preset to export a rebuilt TIFF.");
        // Checked because a refusal must come before the output gets its name.
        EXPECT_FALSE(fs::exists(dir_ / "ai.tiff"));
    }

    // A rebuilt TIFF holds one image.
    const Result r = run({"clean", (data / "two-images.heic").string(), (dir_ / "two.tiff").string()});
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(lastLine(r.err), "This ImageIO container has multiple images. Export each frame separately.");
    EXPECT_FALSE(fs::exists(dir_ / "two.tiff"));
}

TEST_F(Cli, CodecFormatsKeepTheirFormatWhenAsked) {
    const fs::path data = fs::path(std::getenv("NIMBREL_TEST_DATA")) / "fallback";
    for (const char* name : {"meta-le.tif", "meta.heic", "meta.avif", "two-images.heic", "two-pages.tif"}) {
        const fs::path in = data / name;
        // Read once as the reference for byte order and brand, before any clean has run on it.
        const std::string original = slurp(in);
        for (const char* policy : {"rights", "ai", "full"}) {
            const fs::path out = dir_ / (std::string(policy) + "-" + name);
            const Result r = run({"clean", "--policy", policy, "--keep-format", in.string(), out.string()});
            ASSERT_EQ(r.status, 0) << name << " " << policy << r.err;
            const auto report = nlohmann::json::parse(r.out);
            EXPECT_EQ(report["method"], "Original image bitstream in its own container") << name << " " << policy;
            EXPECT_EQ(report["after"]["bytes"], fs::file_size(out));
            // The copy is the same kind of file: a TIFF of the same byte order, or the same major brand.
            const bool tiff = original[0] == 'I' || original[0] == 'M';
            const std::string head = slurp(out).substr(0, 12);
            EXPECT_EQ(tiff ? head.substr(0, 4) : head.substr(4, 8), tiff ? original.substr(0, 4) : original.substr(4, 8))
                << name;
            // Searches the whole record as text, so a risk is found in whichever block it is
            // listed.
            const std::string risks = report["after"].dump();
            // ai has to lose only the AI findings, so no claim is made about its GPS data; rights
            // and full must lose the position.
            if (std::string_view(policy) == "ai") {
                EXPECT_EQ(risks.find("AI Provenance"), std::string::npos) << name;
                EXPECT_EQ(risks.find("Prompt Leak"), std::string::npos) << name;
            } else {
                EXPECT_EQ(risks.find("GPS Location"), std::string::npos) << name << " " << policy;
            }
        }
    }
}

TEST_F(Cli, OnlyTheCommandsAndFilesThatNeedThemLoadQtOrTheCodecs) {
    // The dynamic loader lists every library it maps, at start and on dlopen.
    ::setenv("LD_DEBUG", "files", 1);
    const fs::path data = fs::path(std::getenv("NIMBREL_TEST_DATA")) / "fallback";
    const std::vector<fs::path> walked = {
        write("a.png", PngBuilder::image({PngBuilder::textChunk("parameters", "a prompt")})),
        write("a.jpg", JpegBuilder().jfif(2, 1).image().build()),
        write("a.webp", RiffBuilder().vp8l().build()),
    };
    std::vector<Result> results;
    for (const fs::path& in : walked) {
        results.push_back(run({"audit", in.string()}));
        results.push_back(
            run({"clean", "--policy", "full", in.string(), (dir_ / ("out-" + in.filename().string())).string()}));
    }
    // Also the control for the checks on the walked formats: it shows that the loader's list
    // reaches `err`, without which a missing library name would prove nothing.
    const Result tiff = run({"audit", (data / "meta-le.tif").string()});
    // Text that is not ASCII (a Latin-1 "© Zoë" in a tEXt chunk) is what needs ICU.
    const Result accented =
        run({"audit", write("zoe.png", PngBuilder::image({PngBuilder::textChunk("Copyright", "\xA9 Zo\xEB")})).string()});
    ::unsetenv("LD_DEBUG");
    for (const Result& r : results) {
        EXPECT_EQ(r.status, 0) << r.err;
        // The names are searched without version suffixes, so any version of a library counts.
        for (const char* library :
             {"libQt6Core", "libnimbrel-codec", "libtiff", "libheif", "libexiv2", "libnimbrel-unicode", "libicuuc"})
            EXPECT_EQ(r.err.find(library), std::string::npos) << library;
    }
    EXPECT_EQ(tiff.status, 0);
    EXPECT_NE(tiff.err.find("libnimbrel-codec"), std::string::npos);
    EXPECT_EQ(accented.status, 0);
    EXPECT_NE(accented.err.find("libnimbrel-unicode"), std::string::npos);
    EXPECT_NE(accented.err.find("libicuuc"), std::string::npos);
}

TEST_F(Cli, AMissingOrDamagedModuleRefusesOnlyWhatNeedsIt) {
    // A copy of the program with nothing beside it, then with a module that is not one.
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(binary_, bin / "nimbrel");
    // run() starts whatever binary_ names, so from here on each command uses the lone copy. The
    // fixture is made anew for each test, so the change ends with this one.
    binary_ = bin / "nimbrel";
    const fs::path png = write("in.png", PngBuilder::image());
    const fs::path tiff = fs::path(std::getenv("NIMBREL_TEST_DATA")) / "fallback" / "meta-le.tif";
    const fs::path accented = write("zoe.png", PngBuilder::image({PngBuilder::textChunk("Copyright", "\xA9 Zo\xEB")}));
    const std::string refusal =
        "This image needs the image codec module (libnimbrel-codec.so), which is missing or damaged.";
    // The first round has no modules at all, the second has text files under the right names. Both
    // must give the same refusals, so a file that fails to load counts the same as one that is
    // missing.
    for (const bool damaged : {false, true}) {
        if (damaged) {
            fs::create_directories(bin / NIMBREL_MODULE_PATH);
            for (const char* module : {"libnimbrel-codec.so", "libnimbrel-export.so", "libnimbrel-unicode.so"})
                std::ofstream(bin / NIMBREL_MODULE_PATH / module) << "not a library";
        }
        // A PNG with nothing in need of a module has to work in both rounds.
        EXPECT_EQ(run({"audit", png.string()}).status, 0) << damaged;
        // The same command on the same format as the line above, but the Latin-1 text needs the
        // Unicode module, so the refusal depends on the content and not on the file type.
        Result text = run({"audit", accented.string()});
        EXPECT_EQ(text.status, 65) << damaged;
        EXPECT_EQ(lastLine(text.err),
                  "This image needs the Unicode module (libnimbrel-unicode.so), which is missing or damaged.");
        Result r = run({"audit", tiff.string()});
        EXPECT_EQ(r.status, 65) << damaged;
        EXPECT_EQ(lastLine(r.err), refusal) << damaged;
        const fs::path out = dir_ / "out.tiff";
        r = run({"clean", "--policy", "full", tiff.string(), out.string()});
        EXPECT_EQ(r.status, 65) << damaged;
        EXPECT_EQ(lastLine(r.err), refusal) << damaged;
        EXPECT_FALSE(fs::exists(out));
        r = run({"export", "--to", dir_.string(), png.string()});
        EXPECT_EQ(r.status, 70) << damaged;
        // rfind() with position 0 matches only at the very start. The rest of the message is left
        // open, since the reason differs between a missing module and a damaged one.
        EXPECT_EQ(r.err.rfind("nimbrel: export is not available: ", 0), 0u) << r.err;
    }
}

namespace {

// The answers of a batch, one JSON object a line.
std::vector<nlohmann::json> answers(const std::string& out) {
    std::vector<nlohmann::json> list;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        list.push_back(nlohmann::json::parse(out.substr(at, end - at)));
    EXPECT_EQ(at, out.size()) << "the last answer has no line end";
    return list;
}

// Fields that are not given are left out of the object, not set to null. Without "out" the request
// is an audit, and without "policy" the batch's own option decides.
nlohmann::json request(const fs::path& in, std::optional<fs::path> out = std::nullopt, const char* policy = nullptr) {
    nlohmann::json r{{"in", in.string()}};
    if (out) r["out"] = out->string();
    if (policy) r["policy"] = policy;
    return r;
}

}  // namespace

TEST_F(Cli, BatchAnswersEachRequestAsTheSingleCommandWould) {
    const fs::path png = write("a.png", PngBuilder::image({PngBuilder::textChunk("parameters", "a fox, Steps: 20")}));
    const fs::path jpg = write("b.jpg", JpegBuilder().jfif(2, 1).image().build());
    const fs::path damaged = write("bad.png", bytesOf("\x89PNG\r\n\x1a\n broken"));
    const fs::path taken = write("taken.png", bytesOf("already here"));
    const fs::path batchOut = dir_ / "batch", singleOut = dir_ / "single";
    fs::create_directories(batchOut);
    fs::create_directories(singleOut);

    // Each request, and the single command that does the same.
    struct Case {
        std::string line;
        std::vector<std::string> single;  // empty: no single command; the answer is a usage error
    };
    // The same name in two folders lets the batch and the single command each create a copy
    // without meeting the other's. A null `policy` is left out of the request but spelled "full"
    // for the single command, matching the --policy the batch is started with.
    const auto clean = [&](const fs::path& in, const std::string& name, const char* policy) {
        return Case{request(in, batchOut / name, policy).dump(),
                    {"clean", "--policy", policy ? policy : "full", in.string(), (singleOut / name).string()}};
    };
    const std::vector<Case> cases = {
        {request(png).dump(), {"audit", png.string()}},
        clean(png, "a-full.png", nullptr),
        clean(png, "a-ai.png", "ai"),
        clean(jpg, "b.jpg", "rights"),
        {request(damaged).dump(), {"audit", damaged.string()}},
        clean(damaged, "never.png", nullptr),
        {request(dir_ / "missing.png").dump(), {"audit", (dir_ / "missing.png").string()}},
        {request(png, taken).dump(), {"clean", png.string(), taken.string()}},
        {"not json", {}},
        {R"({"in": "a.png", "ouy": "x.png"})", {}},
        {R"({"in": "a.png", "out": "x.png", "policy": "none"})", {}},
        {R"({"in": 7})", {}},
        {R"(["a.png"])", {}},
    };
    std::string input;
    for (const Case& c : cases) input += c.line + "\n\n";  // blank lines are no requests
    input += std::string(70'000, ' ') + "x\n";              // a line over the limit

    const Result batch = run({"batch", "--policy", "full", "--jobs", "3"}, input);
    // The batch ends with 0 although several requests fail; each failure is told in its own
    // answer.
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::vector<nlohmann::json> got = answers(batch.out);
    ASSERT_EQ(got.size(), cases.size() + 1);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        nlohmann::json answer = got[k];
        // The third argument turns exceptions off, so the line that is not JSON gives a discarded
        // value instead of ending the test. `asked` is read only after the usage errors have been
        // passed over.
        const nlohmann::json asked = nlohmann::json::parse(c.line, nullptr, false);
        if (c.single.empty()) {
            EXPECT_EQ(answer["status"], 64) << c.line;
            EXPECT_EQ(answer["line"], 2 * k + 1) << c.line;
            EXPECT_TRUE(answer["error"].is_string()) << c.line;
            continue;
        }
        EXPECT_EQ(answer["in"], asked["in"]) << c.line;
        // value() gives null where the field is missing, so an audit without "out" compares null
        // with null, and an answer that invents an "out" fails.
        EXPECT_EQ(answer.value("out", nlohmann::json()), asked.value("out", nlohmann::json())) << c.line;
        // The single command prints neither path, so both go before the two reports are compared
        // as a whole.
        answer.erase("in");
        answer.erase("out");
        const Result single = run(c.single);
        if (single.status == 0) {
            EXPECT_EQ(answer, nlohmann::json::parse(single.out)) << c.line;
            if (asked.contains("out")) {
                EXPECT_EQ(slurp(asked["out"].get<std::string>()), slurp(c.single.back())) << c.line;
            }
        } else {
            EXPECT_EQ(answer["status"], single.status) << c.line;
            std::string message = lastLine(single.err);
            // The single command may put its 9-character name prefix before a message; the batch
            // answer carries the message alone.
            if (message.rfind("nimbrel: ", 0) == 0) message.erase(0, 9);
            EXPECT_EQ(answer["error"], message) << c.line;
            // `taken` is left out because it existed before the batch; its contents are compared
            // after the loop.
            if (asked.contains("out") && asked["out"] != taken.string()) {
                EXPECT_FALSE(fs::exists(asked["out"].get<std::string>())) << c.line;
            }
        }
    }
    EXPECT_EQ(got.back()["status"], 64);
    // With 13 cases the overlong line is number 27, so the blank lines before it were counted.
    EXPECT_EQ(got.back()["line"], 2 * cases.size() + 1);
    EXPECT_EQ(slurp(taken), "already here");
    // Nothing but the copies: no staging file in either folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(batchOut), fs::directory_iterator()), 3);
}

TEST_F(Cli, BatchKeepsTheOrderOfItsRequests) {
    // Large and small files alternate, so that on several threads answers are ready out of order.
    Bytes head, tail;
    const fs::path big = write("big.png", largePng(head, tail));
    const fs::path small = write("small.png", PngBuilder::image({PngBuilder::textChunk("Comment", "hi")}));
    // Copies flushed one by one, or together: each is in place, whole, when it is answered.
    for (const std::string flush : {"each", "batch"}) {
        std::string input;
        std::vector<fs::path> outs;
        for (int k = 0; k < 24; ++k) {
            outs.push_back(dir_ / ("copy-" + flush + "-" + std::to_string(k) + ".png"));
            // Every fourth request audits the large file, and every odd one copies the small file;
            // the others audit the small one. An answer for a small file is thus often ready while
            // a large one before it is still at work.
            input += request(k % 4 == 0 ? big : small, k % 2 ? std::optional(outs.back()) : std::nullopt).dump() + "\n";
        }
        // A name taken meanwhile is that copy's failure alone.
        write(outs[5].filename().string(), bytesOf("taken"));
        const Result r = run({"batch", "--jobs", "4", "--flush", flush}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<nlohmann::json> got = answers(r.out);
        ASSERT_EQ(got.size(), 24u);
        for (int k = 0; k < 24; ++k) {
            EXPECT_EQ(got[k]["in"], (k % 4 == 0 ? big : small).string()) << flush << k;
            // Only the report of a copy has "after". Eleven of the twelve odd requests have it,
            // all but number 5.
            EXPECT_EQ(got[k].contains("after"), k % 2 == 1 && k != 5) << flush << k;
            if (k % 2 == 1 && k != 5)
                EXPECT_EQ(got[k]["after"]["bytes"], fs::file_size(outs[k])) << flush << k;
            else
                EXPECT_EQ(fs::exists(outs[k]), k == 5) << flush << k;
        }
        EXPECT_EQ(got[5]["status"], 74);
        EXPECT_EQ(slurp(outs[5]), "taken");
    }
}

TEST_F(Cli, BatchOptionsAndItsOwnFailures) {
    // The standard input is empty, so a batch that wrongly accepted one of these options would end
    // at once with another status instead of waiting for requests.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"batch", "extra"}, {"batch", "--jobs", "0"}, {"batch", "--jobs", "x"}, {"batch", "--policy", "no"},
             {"batch", "--flush", "never"}}) {
        const Result r = run(args, "");
        EXPECT_EQ(r.status, 64) << args.back();
        EXPECT_NE(r.err.find("Usage: nimbrel batch"), std::string::npos) << args.back();
    }
    const Result help = run({"batch", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: nimbrel batch"), std::string::npos);
    // No requests at all is a valid batch and not a usage error.
    EXPECT_EQ(run({"batch"}, "").status, 0);
    // Answers that cannot be written end the batch with 74; the copy under way is still whole.
    const fs::path png = write("a.png", PngBuilder::image({PngBuilder::textChunk("Comment", "hi")}));
    for (const std::string flush : {"each", "batch"}) {
        const fs::path copy = dir_ / ("copy-" + flush + ".png");
        // Every write to /dev/full fails with "No space left on device", which stands in for a
        // full disk on the answer side only; the copy itself goes to the test's folder.
        const Result full = run({"batch", "--flush", flush}, request(png, copy).dump() + "\n", fs::path("/dev/full"));
        EXPECT_EQ(full.status, 74) << flush;
        EXPECT_EQ(lastLine(full.err), "nimbrel: cannot write the answers: No space left on device") << flush;
        // The answer was lost but the copy was not: an audit that succeeds shows that it is in
        // place and can be read from start to end.
        EXPECT_EQ(run({"audit", copy.string()}).status, 0) << flush;
    }
}
