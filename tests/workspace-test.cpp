// The Workspace as the window uses it: its working folder, the selection and policy rules, the
// four visible states of an inspection, stale answers, imports, the marks of files that cannot be
// cleaned, and its end while busy.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include "AppTestSupport.h"
#include "FileError.h"
#include "LocalFiles.h"
#include "Workspace.h"

using namespace apptest;
using NimbrelEngine::Policy;

namespace {

class WorkspaceTest : public ::testing::Test {
protected:
    // A file in the source folder, as the user's own.
    QString source(const std::string& name, const Bytes& bytes) {
        const fs::path path = fs::path(sources_.path().toStdString()) / name;
        writeFile(path, bytes);
        return QString::fromStdString(path.string());
    }
    // Imports the files and waits for the import to finish.
    void import(Workspace& work, const QStringList& locations) {
        QSignalSpy finished(&work, &Workspace::importFinished);
        work.importFiles(locations);
        ASSERT_TRUE(finished.wait(20000));
    }
    // Waits until the latest inspection was applied (results or a failure).
    static bool inspected(Workspace& work) {
        return waitFor([&] { return work.before().has_value() || !work.message().isEmpty(); });
    }
    // An entry whose private copy does not exist, for the list rules.
    static Entry phantom(const QString& name) { return Entry{QUuid::createUuid(), name, "/nonexistent/" + name}; }

    QTemporaryDir root_, sources_;
};

// Everything at and under `path` as lstat sees it, links not followed: type and mode, owner,
// size, and the bytes of files and targets of links, by relative path.
std::map<std::string, std::string> state(const fs::path& path) {
    std::map<std::string, std::string> out;
    const auto note = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        std::string seen =
            std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode)) {
            const Bytes bytes = readFile(p);
            seen += " " + std::string(bytes.begin(), bytes.end());
        }
        if (S_ISLNK(st.st_mode)) seen += " -> " + fs::read_symlink(p).string();
        out[fs::relative(p, path).string()] = seen;
    };
    note(path);
    if (fs::is_directory(fs::symlink_status(path)))
        for (const auto& item : fs::recursive_directory_iterator(path)) note(item.path());
    return out;
}

// A folder of the user's own, the kind a wrongly set working root could point at.
fs::path picturesIn(const fs::path& base) {
    const fs::path pictures = base / "Pictures";
    fs::create_directories(pictures / "2024");
    writeFile(pictures / "2024" / "beach.jpg", gpsSerialJpeg());
    writeFile(pictures / "notes.txt", bytesOf("mine"));
    fs::permissions(pictures, fs::perms(0755));
    return pictures;
}

}  // namespace

TEST_F(WorkspaceTest, ARootThatIsNotAPrivateFolderOfThisUserIsRefusedAndLeftAsItIs) {
    const fs::path base = root_.path().toStdString();
    const fs::path pictures = picturesIn(base);
    const std::string notPrivate = "it must be a folder of this user that only this user may open (mode 0700)";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string reason;
        bool superuser = false;  // only the superuser can make it
    };
    const std::vector<Case> cases = {
        {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(pictures, p); },
         "it is a symbolic link"},
        {"a file",
         [&](const fs::path& p) {
             writeFile(p, bytesOf("a file"));
             fs::permissions(p, fs::perms(0644));
         },
         "it is not a folder"},
        {"a folder others may open",
         [&](const fs::path& p) {
             fs::create_directories(p / "ENDED-RUN");
             writeFile(p / "ENDED-RUN" / "COPY", promptPng());
             fs::permissions(p, fs::perms(0755));
         },
         notPrivate},
        {"a folder of another user",
         [&](const fs::path& p) {
             fs::create_directories(p / "ENDED-RUN");
             fs::permissions(p, fs::perms::owner_all);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         notPrivate, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        if (c.superuser && ::geteuid() != 0) continue;
        const fs::path root = base / ("root-" + std::to_string(i));
        c.make(root);
        const auto before = state(base);
        {
            Workspace work(QString::fromStdString(root.string()));
            const QString message = "Could not use the working folder “" + QString::fromStdString(root.string()) +
                                    "”: " + QString::fromStdString(c.reason) + ".";
            EXPECT_EQ(work.message(), message);
            EXPECT_TRUE(work.directory().isEmpty());
            // Every use of the working folder ends with the same description, never an input's.
            const Outcome refused{Outcome::Kind::file, message};
            QSignalSpy imported(&work, &Workspace::importFinished), exported(&work, &Workspace::exportFinished);
            work.importFiles({source("small.jpg", gpsSerialJpeg())});
            ASSERT_TRUE(imported.wait(20000));
            EXPECT_EQ(imported.takeFirst().at(0).value<Outcome>(), refused);
            work.exportCopies({phantom("small.jpg")}, Policy::full, false, false, sources_.path());
            ASSERT_TRUE(exported.wait(20000));
            EXPECT_EQ(exported.takeFirst().at(0).value<Outcome>(), refused);
            try {
                work.addData(promptPng(), "a.png");
                ADD_FAILURE();
            } catch (const FileError& e) {
                EXPECT_EQ(e.description(), message);
            }
            work.loadSample();
            EXPECT_EQ(work.message(), message);
            EXPECT_TRUE(work.entries().isEmpty());
        }
        EXPECT_EQ(state(base), before);
    }
}

TEST_F(WorkspaceTest, TheSweepRemovesLinksButNeverWhatTheyPointTo) {
    const fs::path base = root_.path().toStdString(), root = base / "Nimbrel-Workspace";
    const fs::path pictures = picturesIn(base);
    fs::create_directory(root);
    fs::permissions(root, fs::perms::owner_all);
    fs::create_directory_symlink(pictures, root / "LINKED-RUN");
    // An ended run whose folders hold links, deep down.
    fs::create_directories(root / "ENDED-RUN" / "a" / "b");
    writeFile(root / "ENDED-RUN" / ".lock", {});
    fs::create_directory_symlink(pictures, root / "ENDED-RUN" / "a" / "b" / "photos");
    fs::create_symlink(pictures / "notes.txt", root / "ENDED-RUN" / "notes");
    fs::create_directories(root / "LOCK-IS-A-LINK");
    fs::create_symlink(pictures / "notes.txt", root / "LOCK-IS-A-LINK" / ".lock");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    const auto before = state(pictures);

    Workspace work(QString::fromStdString(root.string()));
    ASSERT_FALSE(work.directory().isEmpty()) << work.message().toStdString();
    EXPECT_EQ(listing(root), (std::vector<std::string>{".lock", QFileInfo(work.directory()).fileName().toStdString()}));
    EXPECT_EQ(state(pictures), before);
}

TEST_F(WorkspaceTest, CreationSweepsEndedRunsButNeverALiveOne) {
    const fs::path root = fs::path(root_.path().toStdString()) / "Nimbrel-Workspace";
    fs::create_directory(root);
    fs::permissions(root, fs::perms::owner_all);
    fs::create_directories(root / "OLD-RUN-WITHOUT-LOCK");
    writeFile(root / "OLD-RUN-WITHOUT-LOCK" / "COPY", promptPng());
    // A run that was killed leaves its folder with a lock file nobody holds.
    fs::create_directories(root / "KILLED-RUN");
    writeFile(root / "KILLED-RUN" / ".lock", {});
    writeFile(root / "KILLED-RUN" / "COPY", promptPng());
    writeFile(root / "stray-file", promptPng());
    std::optional<QString> ended;
    {
        Workspace earlier(QString::fromStdString(root.string()));
        ended = earlier.directory();
        writeFile(fs::path(ended->toStdString()) / "COPY", promptPng());
    }
    // A run that ends takes its private copies with it.
    EXPECT_FALSE(fs::exists(ended->toStdString()));
    Workspace live(QString::fromStdString(root.string()));
    Workspace second(QString::fromStdString(root.string()));

    EXPECT_FALSE(fs::exists(root / "OLD-RUN-WITHOUT-LOCK"));
    EXPECT_FALSE(fs::exists(root / "KILLED-RUN"));
    EXPECT_FALSE(fs::exists(root / "stray-file"));
    EXPECT_TRUE(fs::is_directory(live.directory().toStdString()));
    EXPECT_TRUE(fs::is_directory(second.directory().toStdString()));
    EXPECT_NE(live.directory(), second.directory());
    for (const fs::path& p : {root, fs::path(live.directory().toStdString())})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;

    // A root that does not exist yet is created, parents included.
    Workspace fresh(root_.path() + "/a/b/Nimbrel-Workspace");
    EXPECT_TRUE(fs::is_directory(fresh.directory().toStdString()));
    EXPECT_TRUE(fresh.entries().isEmpty());
    EXPECT_FALSE(fresh.selected().has_value());
    EXPECT_EQ(fresh.policy(), Policy::rights);
    EXPECT_TRUE(fresh.reports());
    EXPECT_FALSE(fresh.busy());
}

TEST_F(WorkspaceTest, SelectionAndPolicyReinspectOnlyWhenTheyChange) {
    Workspace work(root_.path());
    auto revision = work.revision();
    work.add({});
    EXPECT_EQ(work.revision(), revision);
    EXPECT_FALSE(work.selected().has_value());

    QList<Entry> five;
    for (const char* name : {"1.png", "2.png", "3.png", "4.png", "5.png"}) five << phantom(name);
    work.add(five);
    EXPECT_EQ(work.selected(), five[0].id);
    EXPECT_NE(work.revision(), revision);

    revision = work.revision();
    work.setPolicy(Policy::rights);
    work.setSelected(five[0].id);
    EXPECT_EQ(work.revision(), revision);
    work.setPolicy(Policy::full);
    EXPECT_NE(work.revision(), revision);

    // Adding while an entry is selected moves the selection to the first added entry.
    const Entry added = phantom("6.png");
    work.add({added, phantom("7.png")});
    EXPECT_EQ(work.selected(), added.id);

    // Removing the third of the list selects the first, not a neighbour.
    work.setSelected(five[2].id);
    work.removeSelected();
    EXPECT_EQ(work.entries().size(), 6);
    EXPECT_EQ(work.selected(), five[0].id);
    ASSERT_TRUE(work.selectedEntry().has_value());
    EXPECT_EQ(*work.selectedEntry(), five[0]);

    // A selection that matches nothing: removeSelected changes nothing.
    work.setSelected(QUuid::createUuid());
    EXPECT_FALSE(work.selectedEntry().has_value());
    work.removeSelected();
    EXPECT_EQ(work.entries().size(), 6);
}

TEST_F(WorkspaceTest, EveryAssignmentOfAnObservedFieldIsAnnounced) {
    Workspace work(root_.path());
    QSignalSpy policy(&work, &Workspace::policyChanged), selected(&work, &Workspace::selectedChanged),
        reports(&work, &Workspace::reportsChanged), report(&work, &Workspace::reportChanged);
    work.setPolicy(Policy::rights);
    work.setSelected(std::nullopt);
    work.setReports(true);
    EXPECT_EQ(policy.count(), 1);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(reports.count(), 1);
    EXPECT_EQ(report.count(), 0);  // nothing changed, so nothing was re-inspected
}

TEST_F(WorkspaceTest, TheFourVisibleStates) {
    Workspace work(root_.path());
    // A TIFF rebuilt from its pixels refuses the ai preset.
    work.setCodecCopy(NimbrelEngine::CodecCopy::rebuildTIFF);
    const char* data = std::getenv("NIMBREL_TEST_DATA");
    ASSERT_NE(data, nullptr);
    import(work, {source("a.png", promptPng()), source("notes.txt", bytesOf("plain text")),
                  QString::fromStdString((fs::path(data) / "fallback" / "plain.tif").string())});
    ASSERT_EQ(work.entries().size(), 3);
    const QList<Entry> entries = work.entries();

    // Cleaned: the first entry is selected and its preview cleaning under rights succeeds.
    ASSERT_TRUE(inspected(work));
    ASSERT_TRUE(work.report().has_value());
    EXPECT_EQ(work.report()->policy, Policy::rights);
    EXPECT_EQ(work.before(), work.report()->before);
    EXPECT_TRUE(work.thumbnail().has_value());
    EXPECT_EQ(work.message(), "");
    EXPECT_EQ(work.before()->risks(), std::vector<NimbrelEngine::Risk>{NimbrelEngine::Risk::prompt});

    // Failed: nothing can read a text file.
    work.setSelected(entries[1].id);
    EXPECT_FALSE(work.before().has_value());  // cleared at once
    ASSERT_TRUE(inspected(work));
    EXPECT_FALSE(work.before().has_value());
    EXPECT_FALSE(work.report().has_value());
    EXPECT_FALSE(work.thumbnail().has_value());
    EXPECT_EQ(work.message(), "notes.txt: The file is damaged or its container is unsupported.");

    // Inspected only: the codec fallback refuses the ai preset but inspects the file.
    work.setPolicy(Policy::ai);
    work.setSelected(entries[2].id);
    ASSERT_TRUE(inspected(work));
    EXPECT_TRUE(work.before().has_value());
    EXPECT_FALSE(work.report().has_value());
    EXPECT_TRUE(work.thumbnail().has_value());
    EXPECT_EQ(work.message(),
              "plain.tif: choose Keep Copyright/ICC Only or Full Zero-Trace Strip to save a TIFF copy of a TIFF file.");

    // Cleared: removing entries until none is left clears everything and starts no work.
    while (!work.entries().isEmpty()) work.removeSelected();
    EXPECT_FALSE(work.selected().has_value());
    EXPECT_FALSE(work.before() || work.report() || work.thumbnail());
    EXPECT_EQ(work.message(), "");
    for (const Entry& e : entries) EXPECT_FALSE(fs::exists(e.url.toStdString()));
}

TEST_F(WorkspaceTest, OnlyTheLatestRequestIsEverShown) {
    Workspace work(root_.path());
    // A picture big enough that a clean takes a while, and a small one.
    import(work, {source("small.png", promptPng()), source("big.png", drawnImage(3000, 3000))});
    ASSERT_TRUE(inspected(work));
    const Entry small = work.entries()[0], big = work.entries()[1];
    const std::string smallHash = work.before()->sha256;

    std::vector<NimbrelEngine::MetadataAuditReport> shown;
    QObject::connect(&work, &Workspace::reportChanged, [&] {
        if (work.report()) shown.push_back(*work.report());
    });
    // Earlier answers that are ready before a newer request starts are never applied: waiting
    // for the pool lets each request finish its work while its answer waits in the event queue.
    auto settle = [] { QThreadPool::globalInstance()->waitForDone(); };
    work.setSelected(big.id);
    settle();
    work.setPolicy(Policy::ai);
    settle();
    work.setPolicy(Policy::full);
    ASSERT_TRUE(inspected(work));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].policy, Policy::full);

    // Rapid changes without waiting: only the last policy's report appears.
    shown.clear();
    work.setPolicy(Policy::ai);
    work.setPolicy(Policy::rights);
    work.setPolicy(Policy::ai);
    ASSERT_TRUE(inspected(work));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].policy, Policy::ai);

    // Removing the selected entry while it is inspected: its answer is never shown.
    shown.clear();
    work.setPolicy(Policy::full);
    settle();
    work.removeSelected();
    EXPECT_EQ(work.selected(), small.id);
    ASSERT_TRUE(inspected(work));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].before.sha256, smallHash);
    EXPECT_EQ(work.before()->sha256, smallHash);
}

TEST_F(WorkspaceTest, ImportsAddSelectAndReportFailuresWithoutChangingTheList) {
    Workspace work(root_.path());
    QSignalSpy busy(&work, &Workspace::busyChanged);
    QSignalSpy finished(&work, &Workspace::importFinished);
    const QString a = source("a.png", promptPng()), b = source("b.jpg", gpsSerialJpeg());
    work.importFiles({a, b});
    EXPECT_TRUE(work.busy());
    work.importFiles({a});  // dropped while busy
    work.exportCopies(work.entries(), Policy::full, true, false, sources_.path());  // likewise
    EXPECT_EQ(busy.count(), 1);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_FALSE(work.busy());
    ASSERT_EQ(work.entries().size(), 2);
    EXPECT_EQ(work.selected(), work.entries()[0].id);
    EXPECT_EQ(finished.takeFirst().at(0).value<Outcome>(), Outcome{});
    ASSERT_TRUE(inspected(work));

    // A failure leaves the list as it was and shows its description.
    fs::create_directories(sources_.path().toStdString() + "/empty");
    import(work, {sources_.path() + "/empty"});
    EXPECT_EQ(work.entries().size(), 2);
    EXPECT_EQ(work.message(), "No supported images were found.");
    EXPECT_FALSE(work.busy());

    // The next successful import selects its first file, whose inspection clears the message.
    import(work, {b});
    EXPECT_EQ(work.selected(), work.entries()[2].id);
    EXPECT_EQ(work.message(), "");
    ASSERT_TRUE(inspected(work));
    EXPECT_EQ(work.before()->risks(), (std::vector<NimbrelEngine::Risk>{NimbrelEngine::Risk::gps, NimbrelEngine::Risk::serial}));
}

TEST_F(WorkspaceTest, SampleAndAddedBytesBecomeEntriesOfTheirOwn) {
    Workspace work(root_.path());
    work.loadSample();
    work.loadSample();
    ASSERT_EQ(work.entries().size(), 2);
    EXPECT_EQ(work.entries()[0].name, "Roveruva.png");
    EXPECT_EQ(work.entries()[1].name, "Roveruva.png");
    EXPECT_NE(work.entries()[0].url, work.entries()[1].url);
    EXPECT_EQ(work.selected(), work.entries()[1].id);
    ASSERT_TRUE(inspected(work));
    EXPECT_EQ(work.before()->risks().size(), 4u);

    // One byte over the limit: refused before anything is written (the pages are never touched).
    const std::size_t over = 201'326'593;
    void* pages = ::mmap(nullptr, over, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const auto before = listing(work.directory().toStdString());
    try {
        work.addData({static_cast<const std::uint8_t*>(pages), over}, "huge.png");
        ADD_FAILURE();
    } catch (const NimbrelEngine::ImageError& e) {
        EXPECT_EQ(e.member(), NimbrelEngine::ImageError::large);
    }
    ::munmap(pages, over);
    EXPECT_EQ(listing(work.directory().toStdString()), before);
    EXPECT_EQ(work.entries().size(), 2);
}

TEST_F(WorkspaceTest, DestroyingABusyWorkspaceStopsItsWorkAndWaitsForIt) {
    const QString destination = sources_.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(destination));
    // The export's safe points, each slowed down; none may still run once the workspace is gone.
    struct Watch {
        std::atomic<bool> gone = false, askedAfter = false;
    };
    auto watch = std::make_shared<Watch>();
    QString directory;
    {
        Workspace work(root_.path());
        work.setStop([watch] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (watch->gone) watch->askedAfter = true;
            return false;
        });
        directory = work.directory();
        const Bytes png = promptPng();
        for (int i = 0; i < 60; ++i) work.addData(png, QString("photo %1.png").arg(i));
        work.exportCopies(work.entries(), Policy::full, true, false, destination);
        ASSERT_TRUE(waitFor([&] { return work.jobProgress().done > 0; }));
        ASSERT_TRUE(work.busy());
    }
    watch->gone = true;
    QTest::qWait(300);
    EXPECT_FALSE(watch->askedAfter);
    EXPECT_FALSE(fs::exists(directory.toStdString()));
    EXPECT_TRUE(listing(destination.toStdString()).empty());
}

TEST_F(WorkspaceTest, AFileAnExportStopsAtIsMarkedAndSelectedUntilItLeavesOrThePresetChanges) {
    const QString destination = sources_.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(destination));
    Workspace work(root_.path());
    const auto exportAll = [&] {
        QSignalSpy finished(&work, &Workspace::exportFinished);
        work.exportCopies(work.entries(), work.policy(), false, false, destination);
        EXPECT_TRUE(finished.wait(20000));
    };
    Bytes broken = promptPng();
    broken.resize(40);
    import(work, {source("a.png", promptPng()), source("b.png", broken), source("c.png", promptPng()),
                  source("d.png", broken)});
    ASSERT_EQ(work.entries().size(), 4);
    const Entry damaged = work.entries()[1];
    QSignalSpy marks(&work, &Workspace::failuresChanged);

    exportAll();
    // The queue keeps the reason; the status line names the file.
    EXPECT_EQ(work.failures(), (Workspace::Failures{{damaged.id, "The file is damaged or its container is unsupported."}}));
    EXPECT_EQ(work.message(), "b.png: The file is damaged or its container is unsupported.");
    EXPECT_EQ(work.finding(damaged.id)->problem, "The file is damaged or its container is unsupported.");
    EXPECT_EQ(work.selected(), damaged.id);
    EXPECT_EQ(marks.count(), 1);
    EXPECT_TRUE(listing(destination.toStdString()).empty());

    // Another preset judges every file anew.
    work.setPolicy(Policy::full);
    EXPECT_TRUE(work.failures().isEmpty());

    // Each export marks the file it stopped at; removing the marked files deletes their copies
    // and keeps a selection that stays.
    exportAll();
    work.setSelected(work.entries()[2].id);
    work.removeFailed();
    EXPECT_FALSE(QFileInfo::exists(damaged.url));
    ASSERT_EQ(work.entries().size(), 3);
    EXPECT_EQ(work.selected(), work.entries()[1].id);
    exportAll();
    EXPECT_EQ(work.failures().keys(), QList<QUuid>{work.entries()[2].id});
    work.removeFailed();
    exportAll();
    EXPECT_TRUE(work.message().startsWith("Saved Nimbrel Copies ")) << work.message().toStdString();
    EXPECT_TRUE(work.failures().isEmpty());

    // Clearing the queue deletes every private copy.
    const QList<Entry> left = work.entries();
    work.clear();
    EXPECT_TRUE(work.entries().isEmpty());
    EXPECT_FALSE(work.selected());
    for (const Entry& entry : left) EXPECT_FALSE(QFileInfo::exists(entry.url));
}

TEST_F(WorkspaceTest, EveryEntryIsLookedAtAndJudgedAgainUnderANewPolicy) {
    Workspace work(root_.path());
    // A TIFF rebuilt from its pixels refuses the ai preset.
    work.setCodecCopy(NimbrelEngine::CodecCopy::rebuildTIFF);
    const char* data = std::getenv("NIMBREL_TEST_DATA");
    ASSERT_NE(data, nullptr);
    QSignalSpy found(&work, &Workspace::findingChanged);
    import(work, {source("a.png", promptPng()), source("b.jpg", gpsSerialJpeg()), source("notes.txt", bytesOf("text")),
                  QString::fromStdString((fs::path(data) / "fallback" / "meta-le.tif").string())});
    const QList<Entry> entries = work.entries();
    ASSERT_EQ(entries.size(), 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !work.screening(); }, 20000));
    EXPECT_EQ(found.count(), 4);
    using NimbrelEngine::Risk;
    const std::vector<std::pair<NimbrelEngine::RiskSet, QString>> expected = {
        {{Risk::prompt}, ""},
        {{Risk::gps, Risk::serial}, ""},
        {{}, "The file is damaged or its container is unsupported."},
        {work.finding(entries[3].id)->risks, ""},
    };
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name.toStdString());
        ASSERT_TRUE(work.finding(entries[i].id).has_value());
        EXPECT_EQ(work.finding(entries[i].id)->risks, expected[std::size_t(i)].first);
        EXPECT_EQ(work.finding(entries[i].id)->problem, expected[std::size_t(i)].second);
    }
    EXPECT_TRUE(work.finding(entries[3].id)->risks.contains(Risk::gps));

    // The codec fallback refuses the ai preset: only the TIFF's judgement changes.
    work.setPolicy(Policy::ai);
    EXPECT_TRUE(work.screening());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !work.screening(); }, 20000));
    EXPECT_EQ(work.finding(entries[3].id)->problem,
              "choose Keep Copyright/ICC Only or Full Zero-Trace Strip to save a TIFF copy of a TIFF file.");
    EXPECT_EQ(work.finding(entries[0].id)->problem, "");

    // A removed entry's finding goes with it.
    work.setSelected(entries[2].id);
    work.removeSelected();
    EXPECT_FALSE(work.finding(entries[2].id).has_value());
}

TEST_F(WorkspaceTest, AFileOverTheLimitIsLeftOutAndNamedWhileTheOthersAreAdded) {
    Workspace work(root_.path());
    const QString small = source("a.png", promptPng());
    const QString big = source("IMG_9.tif", {});
    fs::resize_file(big.toStdString(), 210'000'000);
    import(work, {small, big, small});
    EXPECT_EQ(work.entries().size(), 2);
    EXPECT_EQ(work.message(), "Not added: IMG_9.tif is 210 MB; files up to 192 MiB can be inspected.");
    // The first added file's inspection leaves the note in place.
    ASSERT_TRUE(waitFor([&] { return work.before().has_value(); }));
    EXPECT_TRUE(work.report().has_value());
    EXPECT_EQ(work.message(), "Not added: IMG_9.tif is 210 MB; files up to 192 MiB can be inspected.");

    import(work, {big});
    EXPECT_EQ(work.entries().size(), 2);
    EXPECT_EQ(work.message(), "IMG_9.tif is 210 MB; files up to 192 MiB can be inspected.");
}
