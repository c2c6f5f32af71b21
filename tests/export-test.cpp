// Export: names of the copies, the three kinds of delivery and their messages, the audit files'
// bytes, failures that leave nothing behind, no replacement at the destination, and archives
// that are identical from one export to the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <random>

#include "AppTestSupport.h"
#include "Delivery.h"
#include "FileError.h"
#include "LocalFiles.h"
#include "Workspace.h"
#include "nimbrel/AuditJson.h"

using namespace apptest;
using NimbrelEngine::ImageError;
using NimbrelEngine::Policy;
using NimbrelEngine::CodecCopy;

namespace {

// Keeps the user's files, the working folder and the destination in separate temporary folders
// that remove themselves. Tests that call LocalFiles directly stage in `work_`; those that go
// through a Workspace hand it `root_`.
class Export : public ::testing::Test {
protected:
    fs::path path(const QTemporaryDir& dir, const std::string& name = "") const {
        return name.empty() ? fs::path(dir.path().toStdString()) : fs::path(dir.path().toStdString()) / name;
    }
    // The user's file `name` with `bytes`, imported into the working folder as one entry.
    Entry entry(const std::string& name, const Bytes& bytes) {
        // A numbered folder for each source lets several entries carry the same file name, which
        // the naming tests rely on.
        const fs::path folder = path(sources_) / std::to_string(count_++);
        fs::create_directories(folder);
        writeFile(folder / name, bytes);
        return LocalFiles::collect({QString::fromStdString((folder / name).string())}, work_.path()).first();
    }
    // What the working folder holds besides the private copies (staging folders).
    std::vector<std::string> leftovers(const QString& folder) const {
        std::vector<std::string> out;
        // Only folders are counted, because the private copies of the entries are plain files and
        // rightly stay while the entries are in use.
        for (const auto& item : fs::directory_iterator(folder.toStdString()))
            if (item.is_directory()) out.push_back(item.path().filename().string());
        return out;
    }
    QString destination() const { return destination_.path(); }

    QTemporaryDir sources_, work_, destination_, root_;
    int count_ = 0;
};

// Runs one export on a workspace and waits for its end.
void runExport(Workspace& work, const QList<Entry>& entries, Policy policy, bool auditFiles, bool zip,
               const QString& destination) {
    // The spy is connected before the export starts so that the signal cannot be missed. wait()
    // then runs an event loop until it arrives or 30 seconds pass.
    QSignalSpy finished(&work, &Workspace::exportFinished);
    work.exportCopies(entries, policy, auditFiles, zip, destination);
    // A fatal assertion here returns from this helper only; the calling test goes on and fails
    // again at its check of the message.
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_FALSE(work.busy());
}

// Little-endian read, low byte first: 0x50 0x4B gives 0x4B50. at() throws past the end, so a
// malformed archive ends the test instead of reading stray memory.
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8); }
// The upper half is widened before the shift, since values from 0x8000 up would not fit a signed
// int. The bytes "PK", 3, 4 give 0x04034B50.
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | std::uint32_t(le16(b, at + 2)) << 16; }

}  // namespace

TEST_F(Export, CopiesThatKeepTheirFormatKeepTheOriginalsExtensionWhenItNamesThatFormat) {
    // The test needs NIMBREL_TEST_DATA to name the folder that contains `fallback`.
    const fs::path data = fs::path(std::getenv("NIMBREL_TEST_DATA")) / "fallback";
    const Bytes heic = readFile(data / "meta.heic"), tiff = readFile(data / "meta-le.tif");
    // The format comes from the bytes, not from the name. HEIC data called .HEIC and TIFF data
    // called .tif keep their spelling, whereas HEIC data called .jpg gets .heic and a name without
    // an extension gets .tiff.
    const std::vector<std::pair<std::string, Bytes>> sources = {
        {"IMG_0042.HEIC", heic}, {"scan.tif", tiff}, {"sent-as.jpg", heic}, {"noextension", tiff}};
    const std::vector<std::string> kept = {"IMG_0042-clean.HEIC", "scan-clean.tif", "sent-as-clean.heic",
                                           "noextension-clean.tiff"};
    QList<Entry> entries;
    for (const auto& [name, bytes] : sources) entries << entry(name, bytes);

    // The two flags after the codec choice ask for audit files and for an archive; both are off,
    // so the result is exactly one path for each entry.
    QStringList staged = LocalFiles::stageCopies(entries, Policy::full, CodecCopy::keepFormat, false, false, work_.path());
    // Fatal, because the loop below indexes `staged` by the expected count.
    ASSERT_EQ(staged.size(), qsizetype(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(fs::path(staged[qsizetype(i)].toStdString()).filename(), kept[i]);
    LocalFiles::removeStaging(staged, work_.path());

    // Rebuilt copies are TIFFs whatever the original was called.
    staged = LocalFiles::stageCopies(entries.mid(0, 2), Policy::full, CodecCopy::rebuildTIFF, false, false, work_.path());
    ASSERT_EQ(staged.size(), 2);
    EXPECT_EQ(fs::path(staged[0].toStdString()).filename(), "IMG_0042-clean.tiff");
    EXPECT_EQ(fs::path(staged[1].toStdString()).filename(), "scan-clean.tiff");
    LocalFiles::removeStaging(staged, work_.path());
}

TEST_F(Export, CopiesAreNamedInEntryOrderWhateverFinishesFirst) {
    struct Source {
        std::string name;
        Bytes bytes;
        std::string copy;
    };
    // The first picture is by far the largest and likely to finish after the small ones, yet it
    // must get the plain name and later namesakes 2, 3 and 4. Only the last extension is cut, so
    // "holiday.final.png" keeps its inner dot, and a source already called "photo-clean.png" does
    // not collide with the first copy.
    const std::vector<Source> sources = {
        {"photo.png", drawnImage(900, 900), "photo-clean.png"},
        {"photo.png", drawnImage(11, 11), "photo-clean 2.png"},
        {"README", drawnImage(12, 12), "README-clean.png"},
        {"holiday.final.png", drawnImage(13, 13), "holiday.final-clean.png"},
        {"IMG_0001.JPG", gpsSerialJpeg(), "IMG_0001-clean.jpg"},
        {"photo.png", drawnImage(14, 14), "photo-clean 3.png"},
        {"photo-clean.png", drawnImage(15, 15), "photo-clean-clean.png"},
        {"photo.png", drawnImage(16, 16), "photo-clean 4.png"},
    };
    QList<Entry> entries;
    for (const Source& s : sources) entries << entry(s.name, s.bytes);

    const QStringList staged = LocalFiles::stageCopies(entries, Policy::full, CodecCopy::rebuildTIFF, false, false, work_.path());
    ASSERT_EQ(staged.size(), qsizetype(sources.size()));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const fs::path copy = staged[qsizetype(i)].toStdString();
        EXPECT_EQ(copy.filename(), sources[i].copy);
        // The pictures differ in size, so a copy stored under another entry's name would show up
        // here.
        EXPECT_EQ(readFile(copy), NimbrelEngine::clean(sources[i].bytes, Policy::full).data) << sources[i].copy;
    }
    // All copies of one call share a single staging folder, which removeStaging takes away with
    // its contents.
    EXPECT_EQ(leftovers(work_.path()).size(), 1u);
    LocalFiles::removeStaging(staged, work_.path());
    EXPECT_TRUE(leftovers(work_.path()).empty());
}

TEST_F(Export, DeliveryKindsAndTheirMessages) {
    // Read once to work out the permissions that an ordinary new file would get from this process.
    const mode_t umask = currentUmask();
    Workspace work(root_.path());
    const Entry photo = entry("photo.png", promptPng()), jpeg = entry("IMG_0001.JPG", gpsSerialJpeg());
    // One delivery: what to export, what the destination already holds, and what must appear
    // there.
    struct Case {
        const char* what;
        QList<Entry> entries;
        bool auditFiles, zip;
        std::vector<std::string> existing;  // already in the destination
        QString delivered;                  // a pattern for the delivered name
        std::vector<std::string> inside;    // for a delivered folder, its files
    };
    // One staged item is delivered under its own name, with a number added if that is taken.
    // Several items, audit files included, go into a folder with eight random hex digits. An
    // archive is one item whatever it contains.
    const std::vector<Case> cases = {
        {"one copy", {photo}, false, false, {}, "photo-clean.png", {}},
        {"one copy, names taken", {jpeg}, false, false, {"IMG_0001-clean.jpg", "IMG_0001-clean 2.jpg"},
         "IMG_0001-clean 3.jpg", {}},
        {"one copy with audits", {photo}, true, false, {}, "Nimbrel Copies [0-9A-F]{8}",
         {"Audit.csv", "Audit.json", "photo-clean.png"}},
        {"several copies", {photo, jpeg}, false, false, {}, "Nimbrel Copies [0-9A-F]{8}",
         {"IMG_0001-clean.jpg", "photo-clean.png"}},
        {"archive, name taken", {photo, jpeg}, true, true, {"Nimbrel Copies.zip"}, "Nimbrel Copies 2.zip", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new destination for each case, so that names taken in one do not shift the numbers of
        // the next.
        QTemporaryDir dest;
        const fs::path folder = dest.path().toStdString();
        for (const std::string& name : c.existing) writeFile(folder / name, bytesOf("theirs"));

        runExport(work, c.entries, Policy::full, c.auditFiles, c.zip, dest.path());
        // `delivered` goes in as a pattern because the hex digits cannot be known beforehand; the
        // captured group then supplies the real name.
        const QRegularExpression saved("^Saved (" + c.delivered + ")\\.$");
        const auto match = saved.match(work.message());
        ASSERT_TRUE(match.hasMatch()) << work.message().toStdString();
        const fs::path delivered = folder / match.captured(1).toStdString();

        std::vector<std::string> expected = c.existing;
        expected.push_back(delivered.filename().string());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing(folder), expected);  // nothing else, nothing hidden
        // The files that were there first must keep their contents; they are avoided, not
        // replaced.
        for (const std::string& name : c.existing) EXPECT_EQ(readFile(folder / name), bytesOf("theirs"));
        if (!c.inside.empty()) {
            EXPECT_EQ(listing(delivered), c.inside);
        }
        // The listings are sorted and uppercase comes first, so the last name inside a folder is
        // an image copy and not an audit file.
        const fs::path file = c.inside.empty() ? delivered : delivered / c.inside.back();
        // The result must look like any file the user creates, not like a private working file:
        // with umask 022 that is 0644.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0666 & ~umask));
        EXPECT_TRUE(leftovers(work.directory()).empty());
    }
}

TEST_F(Export, AuditFilesHaveTheirExactBytes) {
    const Bytes png = promptPng(), jpeg = gpsSerialJpeg();
    const QList<Entry> entries = {entry("a.png", png), entry("b.jpg", jpeg)};
    const QStringList staged = LocalFiles::stageCopies(entries, Policy::rights, CodecCopy::rebuildTIFF, true, false, work_.path());
    // Two copies in entry order, then the two audit files.
    ASSERT_EQ(staged.size(), 4);
    EXPECT_EQ(fs::path(staged[2].toStdString()).filename(), "Audit.json");
    EXPECT_EQ(fs::path(staged[3].toStdString()).filename(), "Audit.csv");

    // The expected figures come from cleaning the same bytes directly, so the test pins the layout
    // of the files and leaves the findings to the engine.
    const auto a = NimbrelEngine::clean(png, Policy::rights).report, b = NimbrelEngine::clean(jpeg, Policy::rights).report;
    // Rows are numbered from 1 and carry no file names. They are separated by CRLF with none after
    // the last, several risks are joined by " | ", and the closing comma is an empty AfterRisks
    // column.
    const std::string csv = "Index,Format,BeforeBytes,AfterBytes,BeforeSHA256,AfterSHA256,BeforeRisks,AfterRisks\r\n"
                            "1,PNG," + std::to_string(png.size()) + "," + std::to_string(a.after.bytes) + "," +
                            a.before.sha256 + "," + a.after.sha256 + ",Prompt Leak,\r\n"
                            "2,JPEG," + std::to_string(jpeg.size()) + "," + std::to_string(b.after.bytes) + "," +
                            b.before.sha256 + "," + b.after.sha256 + ",GPS Location | Device Serial,";
    const Bytes csvBytes = readFile(staged[3].toStdString());
    EXPECT_EQ(std::string(csvBytes.begin(), csvBytes.end()), csv);

    const Bytes jsonBytes = readFile(staged[2].toStdString());
    const std::string json(jsonBytes.begin(), jsonBytes.end());
    // One array of reports in entry order, written by the engine's own formatter.
    EXPECT_EQ(json, NimbrelEngine::jsonText(nlohmann::json::array({NimbrelEngine::toJson(a), NimbrelEngine::toJson(b)})));
    // The slash is escaped in the file: the C++ literal's double backslash stands for the single
    // one in the JSON text.
    EXPECT_NE(json.find("\"policy\": \"Keep Copyright\\/ICC Only\""), std::string::npos);
    // Keys are written in alphabetical order, so "after" comes first.
    EXPECT_LT(json.find("\"after\""), json.find("\"before\""));
}

TEST_F(Export, FailuresLeaveTheDestinationAndTheWorkingFolderAsTheyWere) {
    // One workspace serves all the cases, so each failure must also leave it fit for the next
    // export.
    Workspace work(root_.path());
    const Entry good = entry("a.png", promptPng());
    QTemporaryDir files;
    writeFile(fs::path(files.path().toStdString()) / "plain-file", bytesOf("x"));
    struct Case {
        const char* what;
        QList<Entry> entries;
        bool zip;
        QString destination;
        QString message;
    };
    // The bad entry comes third, so good copies can already be staged when the export fails. The
    // two destination cases fail only once delivery reaches the folder. Messages name just the
    // last part of the path.
    const std::vector<Case> cases = {
        {"third file not an image", {good, good, entry("notes.txt", bytesOf("text")), good}, false,
         destination(), "notes.txt: The file is damaged or its container is unsupported."},
        {"third file not an image, archive", {good, good, entry("notes.txt", bytesOf("text"))}, true,
         destination(), "notes.txt: The file is damaged or its container is unsupported."},
        {"destination missing", {good, good}, false, destination() + "/missing",
         "Could not save in \u201Cmissing\u201D: No such file or directory."},
        {"destination is a file", {good}, false, files.path() + "/plain-file",
         "Could not save in \u201Cplain-file\u201D: Not a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runExport(work, c.entries, Policy::full, true, c.zip, c.destination);
        EXPECT_EQ(work.message(), c.message);
        EXPECT_TRUE(listing(destination().toStdString()).empty());
        EXPECT_TRUE(leftovers(work.directory()).empty());
    }

    // A working folder that is no folder is named in full, not taken for the input.
    try {
        LocalFiles::stageCopies({good}, Policy::full, CodecCopy::rebuildTIFF, false, false, files.path() + "/plain-file");
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_EQ(e.description(),
                  "Could not use the working folder \u201C" + files.path() + "/plain-file\u201D: it is not a folder.");
    }

    // A folder the user may not write to (permissions do not bind the superuser).
    if (::geteuid() == 0) return;
    // Mode 0500: the folder can still be listed and entered, but no entry can be created in it.
    fs::permissions(destination().toStdString(), fs::perms::owner_read | fs::perms::owner_exec);
    runExport(work, {good}, Policy::full, false, false, destination());
    EXPECT_EQ(work.message(), "Could not save in \u201C" + QFileInfo(destination()).fileName() + "\u201D: Permission denied.");
    fs::permissions(destination().toStdString(), fs::perms::owner_all);
    EXPECT_TRUE(listing(destination().toStdString()).empty());
}

TEST_F(Export, TheFirstFailingEntryInListOrderIsTheOneReported) {
    // The first entry fails late (a damaged checksum after 8 MB of chunks), the second at once.
    PngBuilder slow;
    slow.ihdr();
    std::mt19937 random(7);
    for (int i = 0; i < 32; ++i) {
        Bytes noise(256 * 1024);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        slow.add("IDAT", noise);
    }
    Bytes damaged = slow.iend().build();
    // The closing IEND chunk is 12 bytes: length, type and checksum at 4 each, with no data. The
    // 13th byte from the end is therefore the last byte of the final IDAT's checksum, and flipping
    // its bits makes it wrong.
    damaged[damaged.size() - 13] ^= 0xFF;  // the last IDAT's checksum
    // The second entry's private copy does not exist, so opening it fails at once, long before the
    // 8 MB ahead of it have been checked.
    const QList<Entry> entries = {entry("slow.png", damaged), Entry{QUuid::createUuid(), "gone.png", work_.path() + "/GONE"}};
    // Which entry fails first can vary with scheduling, so the outcome is checked several times.
    for (int run = 0; run < 5; ++run) {
        try {
            LocalFiles::stageCopies(entries, Policy::full, CodecCopy::rebuildTIFF, true, false, work_.path());
            ADD_FAILURE();
        } catch (const ImageError& e) {
            // The damaged picture raises an ImageError and the missing one a FileError, so the
            // type alone tells which entry was reported.
            EXPECT_EQ(e.member(), ImageError::invalid);
        } catch (const FileError& e) {
            ADD_FAILURE() << "the second entry's error was reported: " << e.what();
        }
        EXPECT_TRUE(leftovers(work_.path()).empty());
    }
}

TEST_F(Export, ANameTakenJustBeforeTheMoveStaysTheirsAndTheNextFreeOneIsUsed) {
    const QList<Entry> entries = {entry("a.png", promptPng()), entry("b.png", promptPng())};
    // A single item is moved into place as a file, several as a folder, and each kind meets a name
    // clash in its own way.
    for (const bool several : {false, true}) {
        SCOPED_TRACE(several ? "several items" : "one item");
        const QStringList staged =
            LocalFiles::stageCopies(several ? entries : entries.mid(0, 1), Policy::full, CodecCopy::rebuildTIFF, false, false, work_.path());
        // Preparing chooses the final name and fills a temporary folder; completing makes the
        // move. Taking the name between the two calls reproduces a race with another program.
        const LocalFiles::Delivery delivery = LocalFiles::prepareDelivery(staged, destination());
        const fs::path taken = delivery.final.toStdString();
        // An empty folder is the hard case: a plain POSIX rename of a folder silently replaces an
        // empty one.
        if (several) fs::create_directory(taken);
        else writeFile(taken, bytesOf("theirs"));
        const fs::path delivered = LocalFiles::completeDelivery(delivery).toStdString();
        if (several) {
            EXPECT_TRUE(fs::is_empty(taken));
            // A folder that loses its name gets new random digits, whereas a file gets the next
            // number, as in "a-clean 2.png".
            EXPECT_TRUE(QRegularExpression("^Nimbrel Copies [0-9A-F]{8}$")
                            .match(QString::fromStdString(delivered.filename()))
                            .hasMatch());
            EXPECT_EQ(listing(delivered), (std::vector<std::string>{"a-clean.png", "b-clean.png"}));
        } else {
            EXPECT_EQ(readFile(taken), bytesOf("theirs"));
            EXPECT_EQ(delivered.filename(), "a-clean 2.png");
            // The staged file can still be read after the delivery, so one staging can be
            // delivered more than once; removing it stays with the caller.
            EXPECT_EQ(readFile(delivered), readFile(staged[0].toStdString()));
        }
        // completeDelivery leaves the temporary folder to its caller. If it stayed, the check for
        // an empty destination after the loop would fail.
        LocalFiles::removeFolder(delivery.temporary);
        LocalFiles::removeStaging(staged, work_.path());
        fs::remove_all(taken);
        fs::remove_all(delivered);
    }
    EXPECT_TRUE(listing(destination().toStdString()).empty());
    // An empty list is refused with an exception instead of delivering an empty folder.
    EXPECT_THROW(LocalFiles::deliver({}, destination()), ImageError);
}

TEST_F(Export, OverlongNamesLoseTheEndOfTheirBaseBetweenCharacters) {
    // 251 to 255 bytes: "-clean" alone takes such a name past the file-name limit of 255 bytes.
    const std::string e = "\u00e9", sun = "\U0001F305";  // two and four bytes in UTF-8
    // std::string can repeat a single char only, so characters of several bytes need their own
    // helper.
    const auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        std::string name, copy;
    };
    // "-clean.png" takes 10 bytes, which leaves 245 for the base; " 2" takes two more and leaves
    // 243. 245 bytes hold 122 two-byte characters (244 bytes) or 61 four-byte ones (244), and a
    // leading "b" uses up the spare byte. Cutting at exactly 245 would split a character in the
    // two cases without it.
    const std::vector<Case> cases = {
        {std::string(241, 'x') + ".png", std::string(241, 'x') + "-clean.png"},  // 251 bytes once cleaned: kept
        {std::string(247, 'a') + ".png", std::string(245, 'a') + "-clean.png"},
        {std::string(251, 'a') + ".png", std::string(243, 'a') + "-clean 2.png"},  // the same shortened name
        {times(e, 125) + ".png", times(e, 122) + "-clean.png"},
        {times(sun, 62) + ".png", times(sun, 61) + "-clean.png"},
        {"b" + times(sun, 62) + ".PNG", "b" + times(sun, 61) + "-clean.png"},
    };
    QList<Entry> entries;
    // The pictures are all alike because only the names matter here.
    for (const Case& c : cases) entries << entry(c.name, drawnImage(9, 9));
    const QStringList staged = LocalFiles::stageCopies(entries, Policy::full, CodecCopy::rebuildTIFF, false, false, work_.path());
    ASSERT_EQ(staged.size(), qsizetype(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(fs::path(staged[qsizetype(i)].toStdString()).filename(), cases[i].copy);
    LocalFiles::removeStaging(staged, work_.path());

    // Delivered twice into one folder, the longest name gives way to " 2" in the same room.
    std::vector<std::string> delivered;
    // Staging gives the same 245-letter name both times; the clash arises only in the destination,
    // so deliver must shorten the base again to make room for the number.
    for (int round = 0; round < 2; ++round) {
        const QStringList one = LocalFiles::stageCopies({entries[1]}, Policy::full, CodecCopy::rebuildTIFF, false, false, work_.path());
        delivered.push_back(fs::path(LocalFiles::deliver(one, destination()).toStdString()).filename());
        LocalFiles::removeStaging(one, work_.path());
    }
    EXPECT_EQ(delivered,
              (std::vector<std::string>{std::string(245, 'a') + "-clean.png", std::string(243, 'a') + "-clean 2.png"}));
}

TEST_F(Export, DeliveryRemovesWhatEndedDeliveriesLeftAndNothingElse) {
    const fs::path to = path(destination_), outside = path(sources_, "outside");
    fs::create_directories(outside);
    writeFile(outside / "mine.png", promptPng());
    // Builds names in the form that deliveries use for their temporary folders, the prefix and a
    // UUID, differing only in the last digit.
    const auto temporary = [&](char last) {
        return to / (".nimbrel-00000000-0000-0000-0000-00000000000" + std::string(1, last));
    };
    // Left by a killed export: a free lock marked as taken, and a link inside.
    fs::create_directories(temporary('1') / "Copies");
    writeFile(temporary('1') / ".lock", bytesOf("1"));
    writeFile(temporary('1') / "Copies" / "a-clean.png", promptPng());
    // Removing the folder must unlink this and not descend into it, or the user's picture outside
    // would go too.
    fs::create_directory_symlink(outside, temporary('1') / "Copies" / "outside");
    // A live export's: its lock is held.
    fs::create_directories(temporary('2'));
    writeFile(temporary('2') / ".lock", bytesOf("1"));
    // flock belongs to the open file description, so this descriptor blocks a delivery in the same
    // process just as another process would.
    const int held = ::open((temporary('2') / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Made by an export that is about to lock it: no lock file yet, or one not yet marked.
    fs::create_directories(temporary('3'));
    fs::create_directories(temporary('4'));
    writeFile(temporary('4') / ".lock", {});
    // A link under such a name, and hidden names of other kinds.
    fs::create_directory_symlink(outside, temporary('5'));
    writeFile(to / ".nimbrel-Ab12Cd", bytesOf("a staged file of nimbrel clean"));
    fs::create_directories(to / ".nimbrel-notes");
    // The lock is free and marked, just as in the abandoned folder, so only the name, which is not
    // in UUID form, protects this one.
    writeFile(to / ".nimbrel-notes" / ".lock", bytesOf("1"));

    const QStringList staged =
        LocalFiles::stageCopies({entry("a.png", promptPng())}, Policy::full, CodecCopy::rebuildTIFF, false, false, work_.path());
    LocalFiles::deliver(staged, destination());
    std::vector<std::string> expected = {"a-clean.png", ".nimbrel-Ab12Cd", ".nimbrel-notes"};
    // Of the five UUID-like names only '1' may go: '2' is locked, '3' has no lock file, '4' has an
    // unmarked one and '5' is a link.
    for (const char last : {'2', '3', '4', '5'}) expected.push_back(temporary(last).filename());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(to), expected);
    EXPECT_EQ(listing(outside), std::vector<std::string>{"mine.png"});
    EXPECT_EQ(readFile(outside / "mine.png"), promptPng());

    // Once its export has ended, the next delivery removes it too.
    ::close(held);
    // Closing the only descriptor gave up the lock, so folder '2' now looks like '1' did: marked
    // and free.
    LocalFiles::deliver(staged, destination());
    EXPECT_FALSE(fs::exists(temporary('2')));
    // A folder whose lock is not marked stays through later deliveries as well, since its owner
    // may be just about to lock it.
    EXPECT_TRUE(fs::exists(temporary('4')));
}

TEST_F(Export, StoppingAtAnySafePointLeavesNothingBehind) {
    const QList<Entry> entries = {entry("a.png", promptPng()), entry("b.jpg", gpsSerialJpeg()),
                                  entry("c.png", promptPng())};
    int stopped = 0;
    // Each turn lets one more stop check pass than the turn before. The stopping point thus moves
    // through the whole export, until a run needs no more checks than it is allowed and completes.
    for (int allowed = 0;; ++allowed) {
        SCOPED_TRACE(allowed);
        std::atomic<int> asked = 0;
        // With `allowed` at 3 the first three checks answer "go on" and the fourth "stop". The
        // counter is atomic, so checks made from different threads would still each count once.
        const LocalFiles::StopCheck stop = [&] { return asked++ >= allowed; };
        QStringList staged;
        try {
            staged = LocalFiles::stageCopies(entries, Policy::full, CodecCopy::rebuildTIFF, true, false, work_.path(), {}, nullptr, stop);
            // The same check continues into the delivery, so its count runs on from staging and
            // later turns stop during the move to the destination.
            const fs::path delivered = LocalFiles::deliver(staged, destination(), stop).toStdString();
            LocalFiles::removeStaging(staged, work_.path());
            EXPECT_EQ(listing(destination().toStdString()), std::vector<std::string>{delivered.filename()});
            // Three copies and two audit files.
            EXPECT_EQ(listing(delivered).size(), 5u);
            break;
        } catch (const LocalFiles::Stopped&) {
            ++stopped;
            // `staged` is still empty if staging itself was stopped. If the delivery was stopped,
            // it lists finished files that the caller has to remove.
            LocalFiles::removeStaging(staged, work_.path());
        }
        EXPECT_TRUE(listing(destination().toStdString()).empty());
        EXPECT_TRUE(leftovers(work_.path()).empty());
        // Ends the test if the export never gets through, since the loop has no bound of its own.
        ASSERT_LT(allowed, 100);
    }
    // Guards against a loop that proves little: if the checks disappeared from the code, the first
    // turn would simply succeed.
    EXPECT_GE(stopped, 5);
}

TEST_F(Export, ArchivesAreIdenticalFromOneExportToTheNextAndCarryNoMachineDetails) {
    const QList<Entry> entries = {entry("Caf\u00e9.png", promptPng()), entry("b.jpg", gpsSerialJpeg())};
    Bytes archives[2];
    // The same entries are staged twice; a time stamp, a random name or an order that depends on
    // threads would make the two archives differ.
    for (Bytes& archive : archives) {
        const QStringList staged = LocalFiles::stageCopies(entries, Policy::rights, CodecCopy::rebuildTIFF, true, true, work_.path());
        ASSERT_EQ(staged.size(), 1);
        EXPECT_EQ(fs::path(staged[0].toStdString()).filename(), "Nimbrel Copies.zip");
        archive = readFile(staged[0].toStdString());
        LocalFiles::removeStaging(staged, work_.path());
    }
    EXPECT_EQ(archives[0], archives[1]);
    EXPECT_TRUE(leftovers(work_.path()).empty());

    const Bytes& zip = archives[0];
    std::vector<std::string> names;
    std::size_t at = 0;
    // Walks the entries from the start of the archive. The loop ends at the first signature of
    // another kind, which should be the central directory.
    for (; le32(zip, at) == 0x04034b50; ) {  // local file headers
        EXPECT_EQ(le16(zip, at + 10), 0);       // time 00:00:00
        // A DOS date holds years since 1980 from bit 9, the month from bit 5 and the day below: (0
        // << 9) | (1 << 5) | 1 = 0x21.
        EXPECT_EQ(le16(zip, at + 12), 0x21);    // date 1980-01-01
        EXPECT_EQ(le16(zip, at + 28), 0);       // no extra fields
        const std::size_t nameLength = le16(zip, at + 26);
        names.emplace_back(zip.begin() + long(at + 30), zip.begin() + long(at + 30 + nameLength));
        // Skips the 30 fixed bytes, the name and the compressed data, whose size is at offset 18.
        // This works only if the size is in the local header, not in a descriptor after the data,
        // and if there is no extra field, as checked above.
        at += 30 + nameLength + le32(zip, at + 18);
    }
    // Entry order, not alphabetical order, with the audit files last and everything inside one
    // folder. The accented name must be stored as UTF-8.
    EXPECT_EQ(names, (std::vector<std::string>{"Nimbrel Copies/Caf\xC3\xA9-clean.png", "Nimbrel Copies/b-clean.jpg",
                                               "Nimbrel Copies/Audit.json", "Nimbrel Copies/Audit.csv"}));
    for (std::size_t i = 0; i < names.size(); ++i) {  // central directory
        // Fatal, because a wrong signature means that the offsets are off and the fields below
        // would be read from the wrong places.
        ASSERT_EQ(le32(zip, at), 0x02014b50u);
        EXPECT_EQ(le16(zip, at + 30), 0);                   // no extra fields
        // The upper 16 bits hold the Unix mode, here a regular file with 0644. Being fixed, it
        // does not reveal the umask of the machine that made the archive.
        EXPECT_EQ(le32(zip, at + 38), 0100644u << 16);      // fixed attributes
        // A central record has 46 fixed bytes followed by the name, the extra field and the
        // comment, whose lengths are at offsets 28, 30 and 32.
        at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
    }
}
