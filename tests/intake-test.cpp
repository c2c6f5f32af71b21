// File intake and the guarded read: what a request accepts, its all-or-nothing copies, the size
// limit, and preview images.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QFileInfo>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "FailureText.h"
#include "FileError.h"
#include "LocalFiles.h"
#include "LocalIssue.h"

using namespace apptest;
using NimbrelEngine::ImageError;

namespace {

// Keeps the input files and the working folder apart, so a listing of the working folder shows
// private copies and nothing else. Both folders are new for each test and go away with the
// fixture.
class Intake : public ::testing::Test {
protected:
    fs::path in(const std::string& name) const { return fs::path(source_.path().toStdString()) / name; }
    QString at(const std::string& name) const { return QString::fromStdString(in(name).string()); }
    QString folder() const { return work_.path(); }
    // The private copies in the working folder.
    std::vector<std::string> copies() const { return listing(work_.path().toStdString()); }

    QTemporaryDir source_, work_;
};

// Sorted, so tests that use it check which files were taken and not their order; the walk order
// has a test of its own.
std::vector<std::string> names(const QList<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.name.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The walk goes by the ending in either case and not by content: b.webp holds PNG data and is
// still taken. Hidden names, hidden folders and links are passed over.
TEST_F(Intake, FolderWalkTakesSupportedVisibleFilesAndCopiesThemPrivately) {
    writeFile(in("a.JPG"), gpsSerialJpeg());
    writeFile(in(".hidden.png"), promptPng());
    writeFile(in("notes.txt"), bytesOf("text"));
    fs::create_directories(in("sub/deeper"));
    writeFile(in("sub/deeper/b.webp"), promptPng());
    fs::create_directories(in(".cache"));
    writeFile(in(".cache/c.png"), promptPng());
    // Were the link followed, b.webp would be collected twice, once through each path.
    fs::create_directory_symlink(in("sub"), in("linked-folder"));
    fs::create_symlink(in("a.JPG"), in("link.png"));
    fs::create_directories(in("folder.png"));  // a folder named like an image is no file

    const QList<Entry> entries = LocalFiles::collect({at("")}, folder());
    EXPECT_EQ(names(entries), (std::vector<std::string>{"a.JPG", "b.webp"}));
    for (const Entry& e : entries) {
        const fs::path copy = e.url.toStdString();
        EXPECT_EQ(copy.parent_path(), fs::path(folder().toStdString()));
        // QUuid::fromString gives the null id for text that is no UUID, so this checks that the
        // copy's name reveals nothing of the original name.
        EXPECT_EQ(QUuid::fromString(QString::fromStdString(copy.filename().string())).isNull(), false);
        EXPECT_EQ(copy.filename().string(), QString::fromStdString(copy.filename().string()).toUpper().toStdString());
        // The mask leaves the nine permission bits, which must be exactly 0600: no one but the
        // owner can read the copy.
        EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(readFile(copy), readFile(in(e.name == "a.JPG" ? "a.JPG" : "sub/deeper/b.webp")));
    }
}

// The ending is checked in a folder walk only, so a text file named directly is accepted. Naming a
// file twice gives two entries, each with its own id and its own copy, so removing one leaves the
// other whole.
TEST_F(Intake, FilesNamedDirectlyAreTakenAsTheyAreAndEachTimeTheyAreNamed) {
    writeFile(in("notes.txt"), bytesOf("text"));
    writeFile(in("a.png"), promptPng());
    const QList<Entry> entries = LocalFiles::collect({at("notes.txt"), at("a.png"), at("a.png")}, folder());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].name, "notes.txt");
    EXPECT_EQ(entries[1].name, entries[2].name);
    EXPECT_NE(entries[1].url, entries[2].url);
    EXPECT_NE(entries[1].id, entries[2].id);
    EXPECT_EQ(copies().size(), 3u);
}

TEST_F(Intake, RequestsThatAcceptNothingSayNoSupportedImagesWereFound) {
    writeFile(in("a.png"), promptPng());
    // A link is refused even when it is named directly and points to a supported image.
    fs::create_symlink(in("a.png"), in("link.png"));
    fs::create_directories(in("empty"));
    fs::create_directories(in("other"));
    writeFile(in("other/readme.txt"), bytesOf("text"));
    for (const QStringList& request : {QStringList{at("link.png")}, QStringList{at("empty")}, QStringList{at("other")}}) {
        try {
            LocalFiles::collect(request, folder());
            ADD_FAILURE() << request.join(' ').toStdString();
        } catch (const LocalIssue& issue) {
            EXPECT_EQ(issue.description(), "No supported images were found.");
        }
    }
    EXPECT_TRUE(copies().empty());
}

// The limit is 192 * 1024 * 1024 = 201,326,592 bytes. Sparse files reach that size without filling
// the disk.
TEST_F(Intake, SizeLimitIsInclusiveAndAFailureDeletesTheCopiesAlreadyMade) {
    sparseFile(in("exact.png"), 201'326'592);
    sparseFile(in("over.png"), 201'326'593);
    writeFile(in("small.png"), promptPng());

    const QList<Entry> exact = LocalFiles::collect({at("exact.png")}, folder());
    ASSERT_EQ(exact.size(), 1);
    EXPECT_EQ(fs::file_size(exact[0].url.toStdString()), 201'326'592u);
    // Removed by hand, so that the empty listing at the end speaks for the second request alone.
    fs::remove(exact[0].url.toStdString());

    try {
        // The small file comes first, so a copy can already exist when the large one fails, and
        // the request has to take it back.
        LocalFiles::collect({at("small.png"), at("over.png")}, folder());
        ADD_FAILURE() << "over the limit was accepted";
    } catch (const ImageError& e) {
        EXPECT_EQ(e.member(), ImageError::large);
    }
    EXPECT_TRUE(copies().empty());
}

TEST_F(Intake, FileErrorsNameTheFileAndLeaveNothing) {
    writeFile(in("a.png"), promptPng());
    try {
        LocalFiles::collect({at("a.png"), at("missing.png")}, folder());
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_EQ(e.description(), "Could not read \u201Cmissing.png\u201D: No such file or directory.");
    }
    EXPECT_TRUE(copies().empty());

    // A FIFO, a socket or a device named directly is refused by name; inside a folder it is skipped.
    ASSERT_EQ(::mkfifo(in("pipe.png").c_str(), 0600), 0);
    // Binding the socket is what creates socket.png in the folder. The descriptor stays open until
    // the walk below has met the file.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds. The structure was zeroed before, so the
    // path always ends in a null byte.
    std::strncpy(address.sun_path, in("socket.png").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Opening a FIFO for reading normally waits for a writer, so an intake that did so would hang
    // here. Each request also starts with a good file, whose copy must be gone after the refusal.
    for (const QString& special : {at("pipe.png"), at("socket.png"), QStringLiteral("/dev/null")}) {
        try {
            LocalFiles::collect({at("a.png"), special}, folder());
            ADD_FAILURE() << special.toStdString();
        } catch (const FileError& e) {
            EXPECT_EQ(e.description(),
                      "Could not read \u201C" + QFileInfo(special).fileName() + "\u201D: it is not a regular file.");
        }
        EXPECT_TRUE(copies().empty());
    }
    const QList<Entry> walked = LocalFiles::collect({at("")}, folder());
    EXPECT_EQ(names(walked), std::vector<std::string>{"a.png"});
    // Clears the copies of the one successful walk, since the last check of this test expects an
    // empty folder.
    for (const Entry& entry : walked) fs::remove(entry.url.toStdString());
    ::close(listener);

    // A private copy that cannot be made blames the working folder, named in full, not the input.
    try {
        // Passes a regular file as the working folder. The input is the same file and readable, so
        // the error can only be about the folder.
        LocalFiles::collect({at("a.png")}, at("a.png"));
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_EQ(e.description(),
                  "Could not use the working folder \u201C" + at("a.png") + "\u201D: it is not a folder.");
    }

    // An unreadable sub-folder stops the walk (permissions do not bind the superuser).
    if (::geteuid() == 0) return;
    fs::create_directories(in("tree/locked"));
    writeFile(in("tree/a.png"), promptPng());
    fs::permissions(in("tree/locked"), fs::perms::none);
    EXPECT_THROW(LocalFiles::collect({at("tree")}, folder()), FileError);
    // The rights are given back before anything else is checked, as the temporary folder could not
    // be removed with a locked folder inside.
    fs::permissions(in("tree/locked"), fs::perms::owner_all);
    EXPECT_TRUE(copies().empty());
}

TEST_F(Intake, ReadRefusesOversizeFilesAndNamesTheEntryOnFailure) {
    sparseFile(in("over.png"), 201'326'593);
    try {
        LocalFiles::read(at("over.png"));
        ADD_FAILURE();
    } catch (const ImageError& e) {
        EXPECT_EQ(e.member(), ImageError::large);
    }
    try {
        // The path is that of a private copy, whose name means nothing to the user; the second
        // argument is the name the message has to show.
        LocalFiles::read(at("3F2A9C0E-0000-4000-8000-000000000000"), "IMG_0001.JPG");
        ADD_FAILURE();
    } catch (const FileError& e) {
        EXPECT_EQ(e.description(), "Could not read \u201CIMG_0001.JPG\u201D: No such file or directory.");
    }
}

TEST(Thumbnail, FitsTheLongSideAppliesOrientationAndRefusesBombs) {
    // EXIF orientation 6: the stored 400x200 picture is shown rotated, 200x400.
    nimbrel::test::TiffBuilder orientation;
    // The two value bytes are the number 6 with its low byte first.
    orientation.entry(0, 0x0112, nimbrel::test::TiffBuilder::shortType, 1, {6, 0});
    Bytes rotated = drawnImage(400, 200, "JPEG");
    const Bytes exif = JpegBuilder::exifSegment(orientation.build());
    // The segment goes in after the two bytes of SOI, ahead of the picture's own segments.
    rotated.insert(rotated.begin() + 2, exif.begin(), exif.end());

    const char* data = std::getenv("NIMBREL_TEST_DATA");
    ASSERT_NE(data, nullptr);
    const Bytes heic = readFile(fs::path(data) / "fallback" / "meta.heic");

    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<QSize> size;
    };
    // The long side is brought down to 1100 and the other follows: 2200 x 1000 is halved to 1100 x
    // 500, and 300 x 3300 shrinks to a third, 100 x 1100. Smaller pictures are not enlarged. The
    // two pictures claiming 60000 x 60000 declare 3.6 billion pixels and must give no preview.
    const std::vector<Case> cases = {
        {"wide PNG", drawnImage(2200, 1000), QSize(1100, 500)},
        {"tall JPEG", drawnImage(300, 3300, "JPEG"), QSize(100, 1100)},
        {"small PNG kept as it is", drawnImage(64, 48), QSize(64, 48)},
        {"oriented JPEG", rotated, QSize(200, 400)},
        {"PNG claiming 60000 x 60000",
         PngBuilder().raw(PngBuilder::ihdrChunk(60000, 60000, 8, 2)).idat().iend().build(), std::nullopt},
        {"JPEG claiming 60000 x 60000",
         join({JpegBuilder::soi(), JpegBuilder::dqtSegment(), JpegBuilder::sofSegment(60000, 60000),
                            JpegBuilder::dhtSegment(0), JpegBuilder::dhtSegment(1), JpegBuilder::sosSegment(),
                            JpegBuilder::scanData(), JpegBuilder::eoi()}),
         std::nullopt},
        {"text", bytesOf("not an image"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto preview = LocalFiles::thumbnail(c.bytes);
        // Stops the test when only one side has a value, so the size check below never reads an
        // empty optional.
        ASSERT_EQ(preview.has_value(), c.size.has_value()) << c.what;
        if (preview) {
            EXPECT_EQ(preview->size(), *c.size) << c.what;
        }
    }
    const auto heif = LocalFiles::thumbnail(heic);
    ASSERT_TRUE(heif.has_value());
    EXPECT_LE(std::max(heif->width(), heif->height()), 1100);
}

TEST_F(Intake, EachFolderIsWalkedInNaturalNameOrder) {
    fs::create_directories(in("sub"));
    // Written out of order on purpose, so that neither creation order nor plain text order gives
    // the expected list.
    for (const char* name : {"IMG_10.png", "IMG_2.png", "img_0001.png", "IMG_9.png", "a.png", "IMG_2b.png",
                             "sub/IMG_3.png", "sub/IMG_1.png", "IMG_02.png"})
        writeFile(in(name), promptPng());
    // "sub" is met where its name falls; files named directly keep the order they were named in.
    const QList<Entry> entries = LocalFiles::collect({at(""), at("IMG_10.png"), at("a.png")}, folder());
    std::vector<std::string> order;
    for (const Entry& e : entries) order.push_back(e.name.toStdString());
    // Digits compare as numbers and letter case is ignored, so IMG_2 precedes IMG_10 and img_0001
    // falls among the capitals. IMG_02 and IMG_2 are equal in number, and the zero-padded one
    // comes first. The directly named files follow at the end as repeats.
    EXPECT_EQ(order,
              (std::vector<std::string>{"a.png", "img_0001.png", "IMG_02.png", "IMG_2.png", "IMG_2b.png", "IMG_9.png",
                                        "IMG_10.png", "IMG_1.png", "IMG_3.png", "IMG_10.png", "a.png"}));
}

TEST_F(Intake, FilesOverTheLimitAreListedAndTheOthersTaken) {
    writeFile(in("small.png"), promptPng());
    sparseFile(in("IMG_9.tif"), 210'000'000);
    fs::create_directories(in("sub"));
    sparseFile(in("sub/IMG_10.tif"), 300'000'000);

    QList<FailureText::Oversize> oversize;
    // With a list to fill, a file over the limit is noted there and the walk goes on; without one,
    // as in the earlier size test, it fails the whole request.
    const QList<Entry> entries = LocalFiles::collect({at("")}, folder(), {}, &oversize);
    EXPECT_EQ(names(entries), std::vector<std::string>{"small.png"});
    EXPECT_EQ(copies().size(), 1u);
    ASSERT_EQ(oversize.size(), 2);
    // The file's size is shown in decimal megabytes and the limit in binary ones: 210,000,000
    // bytes is 210 MB, while 192 MiB is about 201 MB.
    EXPECT_EQ(FailureText::tooLarge(oversize.mid(0, 1)), "IMG_9.tif is 210 MB; files up to 192 MiB can be inspected.");
    EXPECT_EQ(FailureText::tooLarge(oversize),
              "IMG_9.tif (210 MB) and IMG_10.tif (300 MB) are too large; files up to 192 MiB can be inspected.");
    fs::remove(entries[0].url.toStdString());

    // Nothing else: the sizes are the answer, and nothing is copied.
    oversize.clear();
    try {
        LocalFiles::collect({at("IMG_9.tif")}, folder(), {}, &oversize);
        ADD_FAILURE();
    } catch (const LocalIssue& issue) {
        EXPECT_EQ(issue.description(), "IMG_9.tif is 210 MB; files up to 192 MiB can be inspected.");
    }
    EXPECT_TRUE(copies().empty());

    // The working folder failing still undoes the whole request.
    oversize.clear();
    // The list softens size failures only. Here the working folder is a regular file, so the
    // request still ends in FileError.
    EXPECT_THROW(
        LocalFiles::collect({at("small.png"), at("IMG_9.tif"), at("small.png")}, at("small.png"), {}, &oversize),
        FileError);
    EXPECT_TRUE(copies().empty());
}
