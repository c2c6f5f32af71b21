// The window driven through its widgets (found by object name) over a real Workspace and real
// files in a temporary folder, on the offscreen platform.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "Appearance.h"
#include "PngBuilder.h"
#include "Desk.h"
#include "QueueModel.h"
#include "Workspace.h"
#include "nimbrel/NimbrelEngine.h"

using nimbrel::test::PngBuilder;

namespace {

// This is an upper bound, not a delay: the QTRY macros poll and go on as soon as their condition
// holds, so a large value costs time only in a test that is about to fail. The waits for a dialog
// or a palette use Qt's shorter default instead.
constexpr int patience = 20000;  // ms; background work on a loaded machine

// The environment variable has to be set, as there is no default folder here. With /data in it,
// "meta.heic" becomes /data/fallback/meta.heic.
QString fixture(const char* name) {
    return QString::fromLocal8Bit(qgetenv("NIMBREL_TEST_DATA")) + QStringLiteral("/fallback/") + QLatin1String(name);
}

// QVERIFY returns from the function it stands in, so a failed open marks the test as failed but
// the caller carries on with its next line. The QFile closes when it goes out of scope, so the
// bytes are on disk before the caller imports the path.
void writeBytes(const QString& path, const NimbrelEngine::Bytes& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// Sets just the roles listed; the others keep what a default QPalette holds. The 0xee of
// WindowText is the value darkAppearanceStatusColours later expects on an ordinary label.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return p;
}

// Reads the palette as the widget resolves it, so a colour set on the widget itself wins over the
// one inherited from the application.
QColor textColour(QWidget* w) { return w->palette().color(QPalette::WindowText); }

}  // namespace

// Qt Test calls init() before and cleanup() after every test and every data row, so each starts
// with an empty temporary folder, a new Workspace and a new shown Desk. Tests act through widgets
// or call the Workspace directly, wait with settled(), idle() or screening(), then compare labels,
// entries and files on disk. Stored settings and the application palette are shared by the whole
// process, so a test that changes them through the window has to put them back.
class DeskTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Desk is built on a reference to the Workspace, which works inside the temporary folder.
    // Members are destroyed in reverse order, so declaring folder, workspace and window in this
    // order takes them down from the window inwards.
    std::unique_ptr<Workspace> work_;
    std::unique_ptr<Desk> desk_;

    // Searches all descendants of the window for both the object name and the type, so a wrong T
    // fails like a wrong name. qFatal ends the whole run, which is why callers use the result
    // without a null check.
    template <typename T = QWidget>
    T* child(const char* name) const {
        T* found = desk_->findChild<T*>(QLatin1String(name));
        if (!found) qFatal("no widget named %s", name);
        return found;
    }
    QString label(const char* name) const { return child<QLabel>(name)->text(); }
    // isVisible() is true only when all the ancestors are visible too, so a widget inside a hidden
    // panel counts as not shown, and everything does while the window itself is hidden.
    bool shown(const char* name) const { return child(name)->isVisible(); }

    // A settled inspection: the findings are shown, or the failure is.
    bool settled() const { return work_->before().has_value() && (work_->report() || !work_->message().isEmpty()); }
    // Covers imports and exports. The background look at the queue's rows is reported by
    // screening() instead and can still be running when this is true, so tests that read row marks
    // wait for both.
    bool idle() const { return !work_->busy(); }

    // Builds a path in this test's temporary folder and creates nothing.
    QString file(const QString& name) const { return dir_->filePath(name); }
    // The content is the same PNG sample whatever the name says, which lets a test vary the
    // extension alone. A name such as "in/one.png" needs its folder made first, since opening a
    // QFile does not create folders.
    QString writeSample(const QString& name) const {
        writeBytes(file(name), NimbrelEngine::sample());
        return file(name);
    }
    // A folder `name` holding `files` (file name, bytes).
    QString folderOf(const QString& name, const QList<QPair<QString, NimbrelEngine::Bytes>>& files) const {
        // mkpath also succeeds when the folder is already there.
        QDir().mkpath(file(name));
        for (const auto& [fileName, bytes] : files) writeBytes(file(name + u'/' + fileName), bytes);
        return file(name);
    }
    // Waits for the open folder dialog `name` and confirms `folder` in it.
    void confirmFolder(const char* name, const QString& folder) {
        QFileDialog* dialog = nullptr;
        // The macro evaluates its expression again on every try, so the assignment inside it picks
        // up the dialog once the window has created it.
        QTRY_VERIFY((dialog = desk_->findChild<QFileDialog*>(QLatin1String(name))) != nullptr);
        dialog->setDirectory(folder);
        // QFileDialog declares accept() protected while QDialog has it public. The call is
        // virtual, so going through the base still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    }
    // Hidden files and subfolders are listed too, so a leftover under a dotted name would show up
    // in the checks for an empty destination. A missing folder also gives an empty list.
    static QStringList names(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private slots:
    void initTestCase() {
        // The window's remembered choices go to a test location, emptied first.
        QStandardPaths::setTestModeEnabled(true);
        // This happens once for the run, not before each test, so a remembered choice reaches the
        // tests that come after it.
        QSettings().clear();
    }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        // The workspace gets a subfolder of its own, so its private copies do not mix with the
        // samples that tests write beside it.
        work_ = std::make_unique<Workspace>(file(QStringLiteral("work")));
        desk_ = std::make_unique<Desk>(*work_);
        desk_->show();
        // Key clicks for shortcuts take effect only in the active window, so the window is
        // activated here and the test waits until that has happened.
        QApplication::setActiveWindow(desk_.get());
        QVERIFY(QTest::qWaitForWindowActive(desk_.get()));
    }

    void cleanup() {
        // Running work still uses the workspace, so it has to end before anything is destroyed.
        // idle() dereferences work_, so a test that resets the workspace must put a new one in its
        // place.
        QTRY_VERIFY_WITH_TIMEOUT(idle(), patience);
        // The window goes first because it refers to the workspace, and the folder last because
        // the workspace keeps its files in it.
        desk_.reset();
        work_.reset();
        dir_.reset();
    }

    // Goes from the picker to the workspace, then through the settings into a second window. The
    // first two checks rely on the settings emptied in initTestCase.
    void formatChoiceReachesTheWorkspaceAndIsRemembered() {
        using NimbrelEngine::CodecCopy;
        auto* picker = child<QComboBox>("formatPicker");
        QCOMPARE(picker->currentText(), QStringLiteral("Keep format (lossless)"));
        QCOMPARE(work_->codecCopy(), CodecCopy::keepFormat);

        picker->setCurrentIndex(1);
        // Qt sends activated() only when a user picks an item, not for setCurrentIndex(), so the
        // test sends it by hand to stand for the user's choice.
        emit picker->activated(1);
        QCOMPARE(work_->codecCopy(), CodecCopy::rebuildTIFF);

        // The next run starts with the choice made in this one.
        desk_.reset();
        // A different working folder is used, so the choice can only have come back through the
        // stored settings.
        work_ = std::make_unique<Workspace>(file(QStringLiteral("work2")));
        desk_ = std::make_unique<Desk>(*work_);
        QCOMPARE(work_->codecCopy(), CodecCopy::rebuildTIFF);
        // The earlier picker was deleted with its window, so the old pointer must not be used
        // again.
        picker = child<QComboBox>("formatPicker");
        QCOMPARE(picker->currentText(), QStringLiteral("Rebuild as TIFF"));

        // Choosing the first item again restores the default for later tests. The setting is
        // stored as words rather than as an index.
        picker->setCurrentIndex(0);
        emit picker->activated(0);
        QCOMPARE(work_->codecCopy(), CodecCopy::keepFormat);
        QCOMPARE(QSettings().value(QStringLiteral("copies/heicAvifTiff")).toString(), QStringLiteral("keep format"));
    }

    void queueButtonsAppearWithTheFirstEntry() {
        QVERIFY(shown("welcomePanel"));
        QVERIFY(!shown("inspectionPanel"));
        QVERIFY(!shown("queueLoadSample"));
        QVERIFY(!shown("removeSelected"));

        // The click starts an inspection that finishes in the background, so the labels are read
        // only after settled().
        QTest::mouseClick(child<QPushButton>("welcomeLoadSample"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        QVERIFY(!shown("welcomePanel"));
        QVERIFY(shown("queueLoadSample"));
        QVERIFY(shown("removeSelected"));
        QCOMPARE(label("fileTitle"), QStringLiteral("Roveruva.png"));
        QVERIFY(shown("thumbnail"));
        // Pictures are decoration: screen readers skip them.
        QVERIFY(QAccessible::queryAccessibleInterface(child("thumbnail"))->state().invisible);
        // The sample carries all four risks; the default preset removes them.
        for (const char* risk : {"before-provenance", "before-prompt", "before-gps", "before-serial"})
            QCOMPARE(label(risk), QStringLiteral("Present"));
        for (const char* risk : {"after-provenance", "after-prompt", "after-gps", "after-serial"})
            QCOMPARE(label(risk), QStringLiteral("None found"));

        // Removal takes effect within the click: the queue is empty and the welcome panel is back
        // without any wait.
        QTest::mouseClick(child<QPushButton>("removeSelected"), Qt::LeftButton);
        QVERIFY(work_->entries().isEmpty());
        QVERIFY(shown("welcomePanel"));
        QVERIFY(!shown("queueLoadSample"));
    }

    void exportTitleFollowsQueueLength() {
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        QCOMPARE(child<QPushButton>("exportFiles")->text(), QStringLiteral("Export clean copy"));
        QVERIFY(child<QPushButton>("exportFiles")->isEnabled());
        QVERIFY(child<QPushButton>("exportZip")->isEnabled());

        QTest::mouseClick(child<QPushButton>("queueLoadSample"), Qt::LeftButton);
        // The second sample is in the queue as soon as the click returns, even though its
        // inspection may still be running, so no wait is needed before the title is checked.
        QCOMPARE(work_->entries().size(), 2);
        QCOMPARE(child<QPushButton>("exportFiles")->text(), QStringLiteral("Export all copies"));
    }

    void cleaningFailureLeavesOnlyTheBeforeColumn() {
        // Both choices are made before the import, so the file's inspection runs under the pair
        // that is refused: a TIFF rebuild with the ai preset.
        work_->setCodecCopy(NimbrelEngine::CodecCopy::rebuildTIFF);
        work_->setPolicy(NimbrelEngine::Policy::ai);
        work_->importFiles({fixture("meta-le.tif")});
        // No report will come here, so settled() is met by its other half: findings for the
        // original plus a message.
        QTRY_VERIFY_WITH_TIMEOUT(idle() && settled(), patience);

        QVERIFY(!work_->report());
        QVERIFY(shown("findingsTable"));
        QCOMPARE(label("before-gps"), QStringLiteral("Present"));
        // The dash stands for "no result". It must differ from "None found", which would claim
        // that a clean copy had been inspected.
        for (const char* risk : {"after-provenance", "after-prompt", "after-gps", "after-serial"})
            QCOMPARE(label(risk), QStringLiteral("\u2014"));
        QVERIFY(!child<QPushButton>("exportFiles")->isEnabled());
        QVERIFY(!child<QPushButton>("exportZip")->isEnabled());
        QVERIFY(shown("statusLine"));
        // Plain words naming the file and its format, never the engine's ImageIO wording.
        QCOMPARE(label("statusLine"), QStringLiteral("meta-le.tif: choose Keep Copyright/ICC Only or Full Zero-Trace "
                                                     "Strip to save a TIFF copy of a TIFF file."));
        QVERIFY(!shown("readingImage"));
    }

    // What the window says about the TIFF copies is plain, names the file and never says ImageIO;
    // the export's failure says the same.
    void tiffCopyRefusalsArePlainWords_data() {
        QTest::addColumn<QString>("name");
        // The preset is an index into Policy::allCases; in these rows 0 is the rights preset and 1
        // is ai.
        QTest::addColumn<int>("preset");
        QTest::addColumn<QString>("message");
        const QString choose =
            QStringLiteral(": choose Keep Copyright/ICC Only or Full Zero-Trace Strip to save a TIFF copy of %1.");
        QTest::newRow("heic, ai") << QStringLiteral("meta.heic") << 1 << choose.arg(QStringLiteral("a HEIC file"));
        QTest::newRow("avif, ai") << QStringLiteral("meta.avif") << 1 << choose.arg(QStringLiteral("an AVIF file"));
        // This refusal does not depend on the ai preset: it appears under rights because one TIFF
        // copy cannot carry several images.
        QTest::newRow("two images, rights")
            << QStringLiteral("two-images.heic") << 0
            << QStringLiteral(
                   ": This HEIC file holds several images and a TIFF copy carries only one; save each "
                   "image as a file of its own to clean it.");
    }

    void tiffCopyRefusalsArePlainWords() {
        QFETCH(QString, name);
        QFETCH(int, preset);
        QFETCH(QString, message);
        work_->setCodecCopy(NimbrelEngine::CodecCopy::rebuildTIFF);
        work_->setPolicy(NimbrelEngine::Policy::allCases[static_cast<std::size_t>(preset)]);
        work_->importFiles({fixture(name.toLatin1().constData())});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && settled(), patience);
        QCOMPARE(label("statusLine"), name + message);

        // The same refusal has to come out of an export as well, and the folder must stay empty,
        // so nothing partial is written before the failure.
        const QString destination = file(QStringLiteral("out"));
        QDir().mkpath(destination);
        work_->exportCopies(work_->entries(), work_->policy(), false, false, destination);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && label("statusLine") != QString(), patience);
        QCOMPARE(label("statusLine"), name + message);
        QVERIFY(QDir(destination).isEmpty());
    }

    void aWorkingFolderThatCannotBeUsedIsTheFirstThingShown() {
        // init() has already built a usable pair. It is taken down window first, then replaced by
        // one whose root is a link.
        desk_.reset();
        work_.reset();
        const QString root = file(QStringLiteral("linked-work"));
        // The link points at the temporary folder itself, a real and writable place, so being a
        // link is the sole reason for the refusal.
        QVERIFY(QFile::link(dir_->path(), root));
        work_ = std::make_unique<Workspace>(root);
        desk_ = std::make_unique<Desk>(*work_);
        desk_->show();
        const QString message =
            QStringLiteral("Could not use the working folder \u201C%1\u201D: it is a symbolic link.").arg(root);
        // There is no wait before this check: the message has to be on screen as soon as the
        // window is shown.
        QVERIFY(shown("statusLine"));
        QCOMPARE(label("statusLine"), message);
        // An import into the unusable workspace must add no entry and must not replace the message
        // that explains why.
        work_->importFiles({writeSample(QStringLiteral("a.png"))});
        QTRY_VERIFY_WITH_TIMEOUT(idle(), patience);
        QCOMPARE(label("statusLine"), message);
        QVERIFY(work_->entries().isEmpty());
    }

    void explanationFollowsPresetUnlessTiffIsRebuilt_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("keepFormat");
        QTest::addColumn<int>("preset");
        QTest::addColumn<QString>("explanation");
        const QString rebuilt =
            QStringLiteral("HEIC, HEIF, AVIF and TIFF files are saved as new TIFF copies carrying only the pixels.");
        // The leading space is there because this sentence is appended to the preset's own, as in
        // rights + kept.
        const QString kept = QStringLiteral(" This copy keeps its format: its image data stays exactly as it is.");
        const QString rights = QStringLiteral(
            "Keeps recognized copyright notices, color profiles and rendering blocks. Removing EXIF orientation may "
            "change display rotation.");
        const QString ai = QStringLiteral(
            "Removes entire matching metadata blocks, including other fields stored in those blocks. Other location "
            "and device tags can remain.");
        const QString full = QStringLiteral(
            "Removes ancillary metadata while retaining rendering blocks and color profiles. Visible marks and "
            "embedded pixel content remain.");
        QTest::newRow("png, rights") << "photo.png" << true << 0 << rights;
        QTest::newRow("png, ai") << "photo.png" << true << 1 << ai;
        // For a PNG the format picker makes no difference: with the rebuild chosen the row still
        // expects the preset's sentence alone.
        QTest::newRow("png, full") << "photo.png" << false << 2 << full;
        QTest::newRow("tiff kept, rights") << "meta-le.tif" << true << 0 << rights + kept;
        QTest::newRow("heic kept, ai") << "meta.heic" << true << 1 << ai + kept;
        QTest::newRow("tiff kept, full") << "meta-le.tif" << true << 2 << full + kept;
        QTest::newRow("tiff rebuilt, rights") << "meta-le.tif" << false << 0 << rebuilt;
        QTest::newRow("heic rebuilt, full") << "meta.heic" << false << 2 << rebuilt;
        // The ai preset cannot rebuild a TIFF: with no report, the preset's own sentence stands.
        QTest::newRow("tiff rebuilt, ai") << "meta-le.tif" << false << 1 << ai;
    }

    void explanationFollowsPresetUnlessTiffIsRebuilt() {
        // This local hides the member function file(), so below it the word means the row's file
        // name.
        QFETCH(QString, file);
        QFETCH(bool, keepFormat);
        QFETCH(int, preset);
        QFETCH(QString, explanation);
        auto* format = child<QComboBox>("formatPicker");
        format->setCurrentIndex(keepFormat ? 0 : 1);
        emit format->activated(format->currentIndex());
        // Names ending in .png are written fresh from the built-in sample; the others are read
        // from the fixture folder.
        work_->importFiles({file.endsWith(u".png") ? writeSample(file) : fixture(qPrintable(file))});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && settled(), patience);

        auto* picker = child<QComboBox>("presetPicker");
        picker->setFocus();
        // The picker starts at its first item, so the number of Down presses is the preset's
        // index: two presses lead from 0 to 2, the full preset. The comparison after the loop
        // confirms that the keys reached the workspace.
        for (int step = 0; step < preset; ++step) QTest::keyClick(picker, Qt::Key_Down);
        QCOMPARE(static_cast<int>(static_cast<NimbrelEngine::Policy::Member>(work_->policy())), preset);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        QCOMPARE(label("presetExplanation"), explanation);
        // The choice is remembered: leave the next test the default.
        format->setCurrentIndex(0);
        emit format->activated(0);
    }

    void darkAppearanceStatusColours() {
        // The application palette belongs to the whole process, so it is kept here and put back at
        // the end for the tests that follow.
        const QPalette light = QApplication::palette();
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        QCOMPARE(textColour(child("before-gps")), Appearance::statusPresent(false));
        QCOMPARE(textColour(child("after-gps")), Appearance::statusNone(false));

        // The new palette reaches the widgets through the event loop.
        QApplication::setPalette(darkPalette());
        // The first comparison waits for the change to arrive; the ones after it can then read the
        // labels directly. The boolean given to Appearance picks the dark variant.
        QTRY_COMPARE(textColour(child("before-gps")), Appearance::statusPresent(true));
        QCOMPARE(textColour(child("after-gps")), Appearance::statusNone(true));
        // Text of other labels still follows the palette.
        QCOMPARE(textColour(child("fileTitle")), QColor(0xee, 0xee, 0xee));

        QApplication::setPalette(light);
        // Waits until the widgets are back to the light colours, so the test does not end halfway
        // through the change.
        QTRY_COMPARE(textColour(child("before-gps")), Appearance::statusPresent(false));
    }

    void everythingDisabledWhileBusy() {
        // With one settled entry selected, the buttons checked below would be enabled, so their
        // being off can be put down to the running import.
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        const QString folder = file(QStringLiteral("in"));
        QDir().mkpath(folder);
        writeSample(QStringLiteral("in/one.png"));

        work_->importFiles({folder});
        // busy() is already true when importFiles() returns, so the checks that follow need no
        // wait and run while the import is still under way.
        QVERIFY(work_->busy());
        for (const char* name : {"queueList", "addButton", "queueLoadSample", "removeSelected", "presetPicker",
                                 "auditToggle", "exportFiles", "exportZip", "blocksToggle"})
            QVERIFY2(!child(name)->isEnabled(), name);
        QVERIFY(shown("busyLine"));
        // Shortcuts are off too: Delete does not remove the selected entry.
        QTest::keyClick(desk_.get(), Qt::Key_Delete);
        // Still one entry: Delete removed nothing, and the imported file has not joined the queue
        // yet.
        QCOMPARE(work_->entries().size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(idle(), patience);
        QCOMPARE(work_->entries().size(), 2);
        for (const char* name : {"queueList", "addButton", "presetPicker", "auditToggle"})
            QVERIFY2(child(name)->isEnabled(), name);
        // The line stays while the new row is looked at in the background, then goes.
        QTRY_VERIFY_WITH_TIMEOUT(!shown("busyLine"), patience);
    }

    void dropsNeedLocalFileLocations_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::newRow("plain text") << QStringLiteral("/tmp/photo.png") << QList<QUrl>{};
        QTest::newRow("web link") << QString() << QList<QUrl>{QUrl(QStringLiteral("https://example.com/a.png"))};
    }

    void dropsNeedLocalFileLocations() {
        QFETCH(QString, text);
        QFETCH(QList<QUrl>, urls);
        QMimeData data;
        // An empty column is not set at all, so each row offers a single kind of data: text
        // without locations, or a location that is not a local file.
        if (!text.isEmpty()) data.setText(text);
        if (!urls.isEmpty()) data.setUrls(urls);
        QWidget* queue = child("queueColumn");
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The event starts out refused, so if it were accepted afterwards, that would be the
        // widget's doing.
        enter.setAccepted(false);
        QApplication::sendEvent(queue, &enter);
        QVERIFY(!enter.isAccepted());
        // The drop is sent even though the enter was refused, so the drop handler has to turn the
        // data down by itself.
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        QApplication::sendEvent(queue, &drop);
        QVERIFY(!drop.isAccepted());
        QVERIFY(!work_->busy());
    }

    void folderDropImportsRecursivelyAsACopy() {
        const QString folder = file(QStringLiteral("drop"));
        QDir().mkpath(folder + QStringLiteral("/sub"));
        // Four candidates test the filter: an upper-case extension, a hidden file, PNG bytes under
        // a .txt name and a TIFF one level down. The first and the last are expected in the queue,
        // so the name decides and not the content.
        writeSample(QStringLiteral("drop/a.PNG"));
        writeSample(QStringLiteral("drop/.hidden.png"));
        writeSample(QStringLiteral("drop/notes.txt"));
        QVERIFY(QFile::copy(fixture("meta-le.tif"), folder + QStringLiteral("/sub/b.tif")));

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(folder)});
        QWidget* queue = child("queueColumn");
        // A file manager proposing a move gets a copy: the originals stay where they are.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(queue, &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(queue, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);

        QTRY_VERIFY_WITH_TIMEOUT(idle(), patience);
        // This list hides the member function names(). It is sorted so that the check does not
        // depend on the order in which the folder was read.
        QStringList names;
        for (const Entry& entry : work_->entries()) names << entry.name;
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("a.PNG"), QStringLiteral("b.tif")}));
        QVERIFY(QFile::exists(folder + QStringLiteral("/a.PNG")));
    }

    void blocksAndFingerprints() {
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        auto* toggle = child<QToolButton>("blocksToggle");
        QVERIFY(!shown("originalSize"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(shown("originalSize"));
        QVERIFY(shown("cleanSize"));

        // The byte count is grouped in threes: "Original · 159,887 bytes" in the C locale.
        const QString bytes = QString::number(work_->before()->bytes);
        // Commas go in from the right, so the positions still to come do not shift. For 159887 the
        // loop inserts at 3, giving 159,887, and stops at 0, which keeps a comma off the front.
        // For 1234567 it inserts at 4 and then at 1, giving 1,234,567.
        QString grouped = bytes;
        for (qsizetype at = grouped.size() - 3; at > 0; at -= 3) grouped.insert(at, QLatin1Char(','));
        QCOMPARE(label("originalSize"), QStringLiteral("Original \u00B7 %1 bytes").arg(grouped));
        QCOMPARE(label("originalSha256"), QString::fromStdString(work_->before()->sha256));
        QVERIFY(child<QLabel>("originalSha256")->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The block list starts with the signature, which is counted as an item like the chunks
        // after it.
        QVERIFY(label("originalBlocks").startsWith(QStringLiteral("PNG signature \u00B7 IHDR")));
        QCOMPARE(label("cleanSha256"), QString::fromStdString(work_->report()->after.sha256));

        // The section stays open for the next selection.
        QTest::mouseClick(child<QPushButton>("queueLoadSample"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        QVERIFY(toggle->isChecked());
        QVERIFY(shown("originalSize"));
    }

    void longBlockListsAreShortened_data() {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QString>("names");
        // Thousands of IDAT chunks are common in large PNGs; what follows them stays in view.
        PngBuilder idats;
        // The call to idat() gives the first IDAT and the loop from 1 to 2999 adds 2,999 empty
        // ones, which makes the 3,000 in the expected text.
        idats.ihdr().idat();
        for (int i = 1; i < 3000; ++i) idats.add("IDAT", nimbrel::test::Bytes{});
        idats.text("Comment", "after the image data").iend();
        QTest::newRow("one long run")
            << QByteArray(reinterpret_cast<const char*>(idats.build().data()), static_cast<qsizetype>(idats.build().size()))
            << QStringLiteral("PNG signature \u00B7 IHDR \u00B7 IDAT \u00D7 3,000 \u00B7 tEXt \u00B7 IEND");
        PngBuilder mixed;
        mixed.ihdr();
        // tEXt and zTXt alternate, so no two neighbours are alike and nothing can be folded into a
        // run. Signature, IHDR, 300 text chunks, IDAT and IEND make 304 items; "184 more"
        // therefore means that 120 are listed.
        for (int i = 0; i < 150; ++i) mixed.text("a", "b").raw(PngBuilder::ztxtChunk("c", "d"));
        mixed.idat().iend();
        QTest::newRow("many short runs")
            << QByteArray(reinterpret_cast<const char*>(mixed.build().data()), static_cast<qsizetype>(mixed.build().size()))
            << QStringLiteral("\u2026 and 184 more");
    }

    void longBlockListsAreShortened() {
        QFETCH(QByteArray, png);
        QFETCH(QString, names);
        QFile out(file(QStringLiteral("long.png")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(png);
        // Closing writes out what is still buffered; the import below opens the file by its path
        // and must find it whole.
        out.close();
        QTest::mouseClick(child<QToolButton>("blocksToggle"), Qt::LeftButton);
        work_->importFiles({out.fileName()});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && settled(), patience);
        // Checked first, with the workspace's message as the output, so a PNG that could not be
        // cleaned is told apart from a wrongly shortened list.
        QVERIFY2(work_->report().has_value(), qPrintable(work_->message()));
        const QString shown = label("originalBlocks");
        // The first row gives the whole text and the second just its ending, so either match will
        // do. The local named shown hides the member function here.
        QVERIFY2(shown == names || shown.endsWith(names), qPrintable(shown));
    }

    void clickingARowSelectsIt() {
        work_->loadSample();
        writeSample(QStringLiteral("second.png"));
        work_->importFiles({file(QStringLiteral("second.png"))});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && settled(), patience);
        // The file imported last is the one selected, so the click below has to move the selection
        // back to the first row.
        QCOMPARE(label("fileTitle"), QStringLiteral("second.png"));

        auto* list = child<QListView>("queueList");
        const QRect first = list->visualRect(list->model()->index(0, 0));
        // Item views take mouse events on their viewport, and visualRect() uses the viewport's
        // coordinates, so the click goes there and not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(work_->selected(), work_->entries().first().id);
        QCOMPARE(label("fileTitle"), QStringLiteral("Roveruva.png"));
    }

    void shortcutsExportAndRemove() {
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        child("auditToggle")->setFocus();
        QTest::keyClick(child("auditToggle"), Qt::Key_Space);
        // Audits are on by default and Space turns them off. With one file and no audit, the
        // export puts the copy straight into the chosen folder and names it in the message.
        QVERIFY(!work_->reports());

        const QString destination = file(QStringLiteral("out"));
        QDir().mkpath(destination);
        QTest::keyClick(desk_.get(), Qt::Key_E, Qt::ControlModifier);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = desk_->findChild<QFileDialog*>(QStringLiteral("exportFolderDialog"))) != nullptr);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Save copies here"));
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(destination);
        static_cast<QDialog*>(dialog)->accept();

        QTRY_VERIFY_WITH_TIMEOUT(idle() && !work_->message().isEmpty(), patience);
        QCOMPARE(work_->message(), QStringLiteral("Saved Roveruva-clean.png."));
        QCOMPARE(label("statusLine"), work_->message());
        QVERIFY(QFile::exists(destination + QStringLiteral("/Roveruva-clean.png")));

        // The offscreen platform does not hand activation back when the dialog closes.
        QApplication::setActiveWindow(desk_.get());
        QTest::keyClick(desk_.get(), Qt::Key_Delete);
        QVERIFY(work_->entries().isEmpty());
        QVERIFY(shown("welcomePanel"));
    }

    void addingFilesThroughTheDialog() {
        const QString photo = writeSample(QStringLiteral("chosen.png"));
        QTest::keyClick(desk_.get(), Qt::Key_O, Qt::ControlModifier);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = desk_->findChild<QFileDialog*>(QStringLiteral("openImagesDialog"))) != nullptr);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        // Image types only, in either letter case.
        QVERIFY(dialog->nameFilters().first().contains(QStringLiteral("*.jpg *.JPG")));
        dialog->selectFile(photo);
        static_cast<QDialog*>(dialog)->accept();
        // Waiting on the entry count as well covers the time before the import has started, when
        // idle() is already true.
        QTRY_VERIFY_WITH_TIMEOUT(idle() && work_->entries().size() == 1, patience);
        QCOMPARE(work_->entries().first().name, QStringLiteral("chosen.png"));
    }

    void everyControlIsReachableWithTab() {
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        child("addButton")->setFocus();
        QStringList reached;
        // Twenty steps are more than the nine controls looked for, which leaves room for other
        // widgets in the tab chain. The order is not checked, only that each named control was
        // reached.
        for (int step = 0; step < 20; ++step) {
            reached << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (const char* name : {"addButton", "queueList", "queueLoadSample", "removeSelected", "blocksToggle",
                                 "presetPicker", "auditToggle", "exportFiles", "exportZip"})
            QVERIFY2(reached.contains(QLatin1String(name)), name);
    }

    void rowsCarryTheirFilesMarksAndTheQueueSumsThemUp() {
        const QString folder = file(QStringLiteral("batch"));
        QDir().mkpath(folder);
        // The numbers are chosen to tell the two orders apart: natural order gives 2, 3, 10, while
        // plain text order would put IMG_10 first.
        writeSample(QStringLiteral("batch/IMG_10.png"));
        // Ten bytes of text under a .jpg name pass the extension filter and then fail inspection,
        // which gives the row its error mark.
        writeBytes(file(QStringLiteral("batch/IMG_2.jpg")), {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'});
        QVERIFY(QFile::copy(fixture("meta-le.tif"), folder + QStringLiteral("/IMG_3.tif")));
        work_->importFiles({folder});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && !work_->screening(), patience);

        // Natural order, and one mark per risk or the error mark, each with its spoken name.
        auto* list = child<QListView>("queueList");
        const QAbstractItemModel* rows = list->model();
        const QString damaged = QStringLiteral("The file is damaged or its container is unsupported.");
        const QStringList all = {QStringLiteral("AI Provenance"), QStringLiteral("Prompt Leak"),
                                 QStringLiteral("GPS Location"), QStringLiteral("Device Serial")};
        const QList<std::pair<QString, QStringList>> expected = {
            {QStringLiteral("IMG_2.jpg"), {QStringLiteral("Cannot be cleaned")}},
            {QStringLiteral("IMG_3.tif"), {QStringLiteral("GPS Location"), QStringLiteral("Device Serial")}},
            {QStringLiteral("IMG_10.png"), all},
        };
        QCOMPARE(rows->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = rows->index(row, 0);
            QCOMPARE(index.data(Qt::DisplayRole).toString(), expected[row].first);
            QCOMPARE(index.data(QueueModel::MarksRole).toStringList(), expected[row].second);
        }
        // The selected row's spoken description starts with "Selected."; the last row, which is
        // not selected, lists its marks alone.
        QCOMPARE(rows->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Selected. Cannot be cleaned: ") + damaged);
        QCOMPARE(rows->index(2, 0).data(Qt::AccessibleDescriptionRole).toString(),
                 all.join(QStringLiteral(", ")) + u'.');
        // The totals count files per mark. GPS and serial are 2, from the TIFF and the PNG; AI and
        // prompt are 1, from the PNG alone; the damaged JPEG is counted only at the end.
        QCOMPARE(label("queueSummary"),
                 QStringLiteral("3 files \u00B7 1 AI \u00B7 1 prompt \u00B7 2 GPS \u00B7 2 serial "
                                "\u00B7 1 cannot be cleaned"));

        // The marks are drawn: the error colour on the damaged row only, the risk colour on the others.
        const QImage shot = list->viewport()->grab().toImage();
        // Counts the pixels in one row that have exactly this colour. The row is cut to the bounds
        // of the picture so that pixelColor() is not asked for a point outside it, and each
        // comparison adds 0 or 1.
        const auto count = [&](int row, const QColor& colour) {
            const QRect area = list->visualRect(rows->index(row, 0)) & shot.rect();
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) n += shot.pixelColor(x, y).rgb() == colour.rgb();
            return n;
        };
        const QColor problem = Appearance::problemMark(false), risk = Appearance::statusPresent(false);
        QVERIFY(count(0, problem) > 0);
        QCOMPARE(count(0, risk), 0);
        QCOMPARE(count(2, problem), 0);
        // The PNG has four marks in the risk colour and the TIFF two, so the PNG's row must hold
        // more of those pixels.
        QVERIFY(count(2, risk) > count(1, risk));

        // A new preset judges the rows again: a TIFF that keeps its format is cleaned under this
        // one too, while a TIFF rebuilt from its pixels is not.
        work_->setPolicy(NimbrelEngine::Policy::ai);
        QTRY_VERIFY_WITH_TIMEOUT(!work_->screening(), patience);
        // Under ai with the format kept, the TIFF keeps its two marks. After the switch to
        // rebuilding below, its first mark turns into the error mark and the total of files that
        // cannot be cleaned goes from 1 to 2.
        QCOMPARE(rows->index(1, 0).data(QueueModel::MarksRole).toStringList(), expected[1].second);
        QVERIFY(label("queueSummary").endsWith(QStringLiteral("1 cannot be cleaned")));
        work_->setCodecCopy(NimbrelEngine::CodecCopy::rebuildTIFF);
        QTRY_VERIFY_WITH_TIMEOUT(!work_->screening(), patience);
        QCOMPARE(rows->index(1, 0).data(QueueModel::MarksRole).toStringList().first(),
                 QStringLiteral("Cannot be cleaned"));
        QVERIFY(label("queueSummary").endsWith(QStringLiteral("2 cannot be cleaned")));

        // An export that stops at the damaged file names it in the status line.
        const QString destination = file(QStringLiteral("out"));
        QDir().mkpath(destination);
        // The damaged file is first in the queue, so the export stops there and the destination
        // stays empty.
        work_->exportCopies(work_->entries(), work_->policy(), false, false, destination);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), patience);
        QCOMPARE(label("statusLine"), QStringLiteral("IMG_2.jpg: ") + damaged);
        QVERIFY(QDir(destination).isEmpty());
    }

    void filesOverTheLimitAreLeftOutAndNamed() {
        const QString folder = file(QStringLiteral("in"));
        QDir().mkpath(folder);
        writeSample(QStringLiteral("in/a.png"));
        QFile big(folder + QStringLiteral("/IMG_9.tif"));
        // Setting the length is enough, since the limit goes by size. 192 MiB is 201,326,592
        // bytes, so 210,000,000 is over it and is shown as 210 MB.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(210'000'000));
        big.close();
        work_->importFiles({folder});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && settled(), patience);
        // The file beside it is still added: one that is too large does not stop the import.
        QCOMPARE(work_->entries().size(), 1);
        QVERIFY(shown("statusLine"));
        QCOMPARE(label("statusLine"),
                 QStringLiteral("Not added: IMG_9.tif is 210 MB; files up to 192 MiB can be inspected."));
    }

    void cancellingTheExportDialogChangesNothing() {
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        QTest::mouseClick(child<QPushButton>("exportZip"), Qt::LeftButton);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = desk_->findChild<QFileDialog*>(QStringLiteral("exportFolderDialog"))) != nullptr);
        dialog->reject();
        // The dialog is closed at once and no export may have started, so neither check waits.
        QVERIFY(!work_->busy());
        QVERIFY(work_->message().isEmpty());
    }

    void aFileThatCannotBeCleanedIsMarkedSelectedAndRemovedInOneStep() {
        NimbrelEngine::Bytes damaged = NimbrelEngine::sample();
        // Cutting the sample to its first 200 bytes leaves a file that starts like a PNG but is
        // not complete.
        damaged.resize(200);
        const NimbrelEngine::Bytes sample = NimbrelEngine::sample();
        work_->importFiles({folderOf(QStringLiteral("batch"), {{QStringLiteral("a.png"), sample},
                                                               {QStringLiteral("b.png"), damaged},
                                                               {QStringLiteral("c.png"), sample}})});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && settled(), patience);
        QCOMPARE(work_->entries().size(), 3);
        // Found by name, so the test does not rely on the order of the queue. It is a copy,
        // because its id and path are still needed once the entry has been removed.
        std::optional<Entry> broken;
        for (const Entry& entry : work_->entries())
            if (entry.name == QStringLiteral("b.png")) broken = entry;
        QVERIFY(broken);
        // Selects one of the two good files first. That way the later move of the selection to
        // b.png can only come from the failed export.
        work_->setSelected(work_->entries().first().name == QStringLiteral("b.png") ? work_->entries()[1].id
                                                                                    : work_->entries().first().id);
        QTRY_VERIFY_WITH_TIMEOUT(settled() && work_->report(), patience);
        QVERIFY(!shown("removeFailedButton"));

        const QString destination = file(QStringLiteral("out"));
        QDir().mkpath(destination);
        QTest::mouseClick(child<QPushButton>("exportFiles"), Qt::LeftButton);
        confirmFolder("exportFolderDialog", destination);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && !work_->failures().isEmpty(), patience);

        // Nothing was saved; the file it stopped at is marked with the reason, selected and shown.
        QVERIFY(names(destination).isEmpty());
        const QString reason = QStringLiteral("The file is damaged or its container is unsupported.");
        // Exactly one failure is expected, keyed by the entry's id and carrying the same words as
        // the status line.
        QCOMPARE(work_->failures(), (Workspace::Failures{{broken->id, reason}}));
        QCOMPARE(work_->selected(), broken->id);
        QCOMPARE(label("fileTitle"), QStringLiteral("b.png"));
        QTRY_VERIFY_WITH_TIMEOUT(label("statusLine").contains(reason), patience);
        QVERIFY(shown("removeFailedButton"));
        // The queue's context menu offers the same action.
        QStringList menu;
        for (const QAction* action : child("queueList")->actions()) menu << action->text();
        QVERIFY(menu.contains(QStringLiteral("Remove files that cannot be cleaned")));
        QVERIFY(menu.contains(QStringLiteral("Clear queue")));
        // With another file selected its message goes, but the status area still counts the marks.
        for (const Entry& entry : work_->entries())
            if (entry.id != broken->id) work_->setSelected(entry.id);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        QCOMPARE(label("statusLine"), QStringLiteral("1 file cannot be cleaned."));
        QVERIFY(shown("removeFailedButton"));

        QTest::mouseClick(child<QPushButton>("removeFailedButton"), Qt::LeftButton);
        QCOMPARE(work_->entries().size(), 2);
        QVERIFY(work_->failures().isEmpty());
        // Removing the entry also deletes the workspace's file for it, which the saved path makes
        // it possible to check.
        QVERIFY(!QFile::exists(broken->url));
        QVERIFY(!shown("removeFailedButton"));

        QTRY_VERIFY_WITH_TIMEOUT(settled() && child("exportFiles")->isEnabled(), patience);
        QTest::mouseClick(child<QPushButton>("exportFiles"), Qt::LeftButton);
        confirmFolder("exportFolderDialog", destination);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && work_->message().startsWith(QStringLiteral("Saved")), patience);
        const QStringList saved = names(destination);
        // Several files are saved into one new item inside the destination, so the count of four
        // is taken one level down.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(QDir(destination + u'/' + saved.first()).entryList(QDir::Files).size(), 4);  // two copies, two audits
    }

    void importAndBackgroundInspectionCountTheirFilesAndEscStopsTheInspection() {
        QList<QPair<QString, NimbrelEngine::Bytes>> many;
        const NimbrelEngine::Bytes sample = NimbrelEngine::sample();
        for (int i = 0; i < 12; ++i) many.append({QStringLiteral("photo %1.png").arg(i), sample});
        QStringList seen;
        // Collects the text on the progress line at each signal. Reading it after the work would
        // be too late, as the line is hidden by then.
        connect(work_.get(), &Workspace::jobProgressChanged, this, [&] { seen << label("progressText"); });
        work_->importFiles({folderOf(QStringLiteral("counted"), many)});
        QTRY_VERIFY_WITH_TIMEOUT(idle() && !work_->screening(), patience);
        // One matching text is enough, such as "Adding 3 of 12": the test needs to see the count
        // but does not expect every number to have been shown.
        const auto sawCount = [&](const QString& verb) {
            const QRegularExpression count(QStringLiteral("^%1 \\d+ of 12$").arg(verb));
            return std::any_of(seen.cbegin(), seen.cend(), [&](const QString& t) { return count.match(t).hasMatch(); });
        };
        QVERIFY2(sawCount(QStringLiteral("Adding")), qPrintable(seen.join(u'|')));
        QVERIFY2(sawCount(QStringLiteral("Inspecting")), qPrintable(seen.join(u'|')));
        QVERIFY(!shown("busyLine"));

        // A new preset looks at every row again; Esc stops that, and the window was usable throughout.
        work_->setPolicy(NimbrelEngine::Policy::full);
        // The new pass starts within setPolicy(). It is not busy() work, so the queue stays
        // enabled while the line is shown.
        QVERIFY(work_->screening());
        QVERIFY(shown("busyLine"));
        QVERIFY(child("queueList")->isEnabled());
        QApplication::setActiveWindow(desk_.get());
        QTest::keyClick(desk_.get(), Qt::Key_Escape);
        QVERIFY(!work_->screening());
        QVERIFY(!shown("busyLine"));
    }

    void cancelStopsAnExportAndLeavesNothingBehind() {
        QList<QPair<QString, NimbrelEngine::Bytes>> many;
        const NimbrelEngine::Bytes sample = NimbrelEngine::sample();
        for (int i = 0; i < 40; ++i) many.append({QStringLiteral("photo %1.png").arg(i), sample});
        work_->importFiles({folderOf(QStringLiteral("many"), many)});
        // Every row looked at, so that the only count on the line is the export's.
        QTRY_VERIFY_WITH_TIMEOUT(idle() && settled() && !work_->screening(), patience);
        QCOMPARE(work_->entries().size(), 40);
        // Taken before the export, so the comparison at the end shows whether the cancelled run
        // left anything in the working folder.
        const QStringList privateCopies = names(work_->directory());

        const QString destination = file(QStringLiteral("out"));
        QDir().mkpath(destination);
        // The first copy goes through; every later one waits until Esc was pressed, so that the
        // export is still running when it is cancelled however fast this machine cleans.
        auto escPressed = std::make_shared<std::atomic<bool>>(false);
        // The callback runs while the export works in the background, so the counter and flag are
        // atomic. It holds them by shared pointer, which keeps them alive for as long as the
        // workspace keeps the callback.
        auto started = std::make_shared<std::atomic<int>>(0);
        // The callback always answers "do not stop" and serves purely to slow the export down.
        // fetch_add() returns the old value, so the first call gets 0 and passes at once; later
        // calls wait. The ten-second limit lets them go even if Esc was never sent.
        work_->setStop([escPressed, started] {
            if (started->fetch_add(1) == 0) return false;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!escPressed->load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        });
        // Esc as soon as the first copy is done, from the line that counts them.
        QString shownWhenCancelled;
        int barMaximum = 0;
        QMetaObject::Connection once = connect(work_.get(), &Workspace::jobProgressChanged, this, [&] {
            if (work_->jobProgress().done < 1) return;
            // Disconnected before anything else is done, so further progress signals cannot send
            // Esc a second time.
            disconnect(once);
            shownWhenCancelled = label("progressText");
            barMaximum = child<QProgressBar>("progressBar")->maximum();
            QVERIFY(desk_->focusWidget() == child("cancelButton"));
            // The offscreen platform does not hand activation back when the dialog closes.
            QApplication::setActiveWindow(desk_.get());
            QTest::keyClick(desk_.get(), Qt::Key_Escape);
            // Set after the key press, so the waiting calls are released once the cancellation has
            // been asked for and not before.
            escPressed->store(true);
        });
        QTest::mouseClick(child<QPushButton>("exportZip"), Qt::LeftButton);
        confirmFolder("exportFolderDialog", destination);
        QTRY_VERIFY_WITH_TIMEOUT(idle() && !work_->message().isEmpty(), patience);
        // Removes the slowing callback now that the export has ended.
        work_->setStop({});

        QVERIFY2(QRegularExpression(QStringLiteral("^Cleaning \\d+ of 40$")).match(shownWhenCancelled).hasMatch(),
                 qPrintable(shownWhenCancelled));
        QCOMPARE(barMaximum, 40);
        QCOMPARE(work_->message(), QStringLiteral("Export cancelled. Nothing was saved."));
        QVERIFY(names(destination).isEmpty());
        // Only the private copies of the queue remain: no staged copy, audit or archive.
        QCOMPARE(names(work_->directory()), privateCopies);
        QVERIFY(!shown("busyLine"));
    }

    void focusReturnsToTheControlThatStartedTheWork_data() {
        // The first column says how the work is started; the second names the control that has the
        // focus before and must have it again afterwards.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("focused");
        QTest::newRow("export button") << QStringLiteral("exportFiles") << QStringLiteral("exportFiles");
        QTest::newRow("Ctrl+Shift+E from the audit toggle")
            << QStringLiteral("ctrl-shift-e") << QStringLiteral("auditToggle");
        QTest::newRow("Ctrl+O from the queue") << QStringLiteral("ctrl-o") << QStringLiteral("queueList");
    }

    void focusReturnsToTheControlThatStartedTheWork() {
        QFETCH(QString, start);
        QFETCH(QString, focused);
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        const QString destination = file(QStringLiteral("out"));
        QDir().mkpath(destination);
        const QString photo = writeSample(QStringLiteral("more.png"));

        // Focus is placed before the start. Controls are disabled during the work and a disabled
        // widget cannot keep the focus, so the window has to give it back when the work ends.
        child(focused.toLatin1().constData())->setFocus();
        if (start == u"exportFiles") {
            QTest::mouseClick(child<QPushButton>("exportFiles"), Qt::LeftButton);
            confirmFolder("exportFolderDialog", destination);
        } else if (start == u"ctrl-shift-e") {
            QTest::keyClick(desk_.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
            confirmFolder("exportFolderDialog", destination);
        } else {
            QTest::keyClick(desk_.get(), Qt::Key_O, Qt::ControlModifier);
            QFileDialog* dialog = nullptr;
            QTRY_VERIFY((dialog = desk_->findChild<QFileDialog*>(QStringLiteral("openImagesDialog"))) != nullptr);
            dialog->selectFile(photo);
            static_cast<QDialog*>(dialog)->accept();
        }
        QTRY_VERIFY_WITH_TIMEOUT(idle(), patience);
        if (start == u"ctrl-shift-e") QCOMPARE(names(destination), QStringList{QStringLiteral("Nimbrel Copies.zip")});
        // Asks the window for its focus widget and not the application, which has none while no
        // window is active, as can happen after a dialog closes on this platform.
        QCOMPARE(desk_->focusWidget(), child(focused.toLatin1().constData()));
    }

    void exportBarStaysInViewAtEverySize_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(1060, 760);
        QTest::newRow("minimum") << QSize();  // the window's own minimum
    }

    void exportBarStaysInViewAtEverySize() {
        QFETCH(QSize, size);
        // A default QSize is empty, which is how the "minimum" row asks for the size the window
        // itself reports.
        if (size.isEmpty()) size = desk_->minimumSize();
        desk_->resize(size);
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        // The blocks section open makes the panel far taller than the window.
        QTest::mouseClick(child<QToolButton>("blocksToggle"), Qt::LeftButton);
        work_->importFiles({writeSample(QStringLiteral("b.png"))});  // the status line shows too
        QTRY_VERIFY_WITH_TIMEOUT(idle() && settled(), patience);
        // Lets pending layout work finish before positions are measured. The size is then compared
        // again, because taller content must not have pushed the window larger.
        QCoreApplication::processEvents();
        QCOMPARE(desk_->size(), size);
        for (const char* name : {"presetPicker", "auditToggle", "exportFiles", "exportZip"}) {
            QWidget* control = child(name);
            // The control's rectangle in the window's coordinates. Lying inside the window is not
            // enough, as a scroll area could still cut it off; the visible region is therefore
            // compared with the full rectangle too.
            const QRect place(control->mapTo(desk_.get(), QPoint(0, 0)), control->size());
            QVERIFY2(control->isVisible() && desk_->rect().contains(place), name);
            QVERIFY2(control->visibleRegion().boundingRect() == control->rect(), name);
        }
    }

    void keyboardShortcutsListClearAndExportZip() {
        QTest::keyClick(desk_.get(), Qt::Key_F1);
        QDialog* list = nullptr;
        QTRY_VERIFY((list = desk_->findChild<QDialog*>(QStringLiteral("shortcutsDialog"))) != nullptr);
        QStringList listed;
        // Gathers the text of every label in the dialog, so the check does not depend on how the
        // list is laid out. Key names are built with NativeText to match the platform's spelling.
        for (const QLabel* text : list->findChildren<QLabel*>()) listed << text->text();
        for (const QString& expected :
             {QStringLiteral("Export ZIP"), QStringLiteral("Clear queue"),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E).toString(QKeySequence::NativeText),
              QStringLiteral("F1, ") + QKeySequence(Qt::CTRL | Qt::Key_Question).toString(QKeySequence::NativeText)})
            QVERIFY2(listed.contains(expected), qPrintable(expected));
        list->close();

        // The same sample twice gives two entries: the queue does not merge equal files.
        work_->loadSample();
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        // A copy, because the paths are needed after the queue is cleared to check that the
        // private files were deleted as well.
        const QList<Entry> entries = work_->entries();
        QCOMPARE(entries.size(), 2);
        QApplication::setActiveWindow(desk_.get());
        QTest::keyClick(desk_.get(), Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(work_->entries().isEmpty());
        for (const Entry& entry : entries) QVERIFY(!QFile::exists(entry.url));
        QVERIFY(shown("welcomePanel"));
    }

    void theQueueStaysUsableWhileAFileDialogIsOpen() {
        work_->loadSample();
        work_->loadSample();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), patience);
        // The entry added last is selected, so clicking the first row below is a change that can
        // be seen.
        QCOMPARE(work_->selected(), work_->entries()[1].id);
        QTest::mouseClick(child<QPushButton>("exportZip"), Qt::LeftButton);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = desk_->findChild<QFileDialog*>(QStringLiteral("exportFolderDialog"))) != nullptr);
        QVERIFY(dialog->isVisible());

        // Clicked through the window system, where a modal dialog would hold the click back.
        auto* list = child<QListView>("queueList");
        // The click is aimed at the window, so the row's centre is mapped from the viewport to
        // window coordinates.
        const QPoint row = list->viewport()->mapTo(desk_.get(), list->visualRect(list->model()->index(0, 0)).center());
        QTest::mouseClick(desk_->windowHandle(), Qt::LeftButton, {}, row);
        QCOMPARE(work_->selected(), work_->entries()[0].id);
        // Asking again brings the open dialog forward instead of a second one.
        QTest::mouseClick(child<QPushButton>("exportZip"), Qt::LeftButton);
        QCOMPARE(desk_->findChildren<QFileDialog*>().size(), 1);
        // Closes the dialog, so that it is not left open when cleanup() takes the window down.
        dialog->reject();
    }
};

// Supplies main() with a QApplication, which widgets need. The include after it brings in the
// meta-object code for DeskTest; it has to come after the class because the class is defined in
// this source and not in a header.
QTEST_MAIN(DeskTest)
#include "desk-test.moc"
