// The application object: one window and one workspace, which files handed over later reach.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Desk.h"
#include "NimbrelApp.h"
#include "NimbrelEngine.h"
#include "Workspace.h"

namespace {

constexpr int patience = 20000;  // ms

QString writeSample(const QString& path) {
    const NimbrelEngine::Bytes bytes = NimbrelEngine::sample();
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
}

int desks() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<Desk*>(w)) ++count;
    return count;
}

}  // namespace

class DesktopAppTest : public QObject {
    Q_OBJECT

private slots:
    void oneWindowAndOneWorkspace() {
        QTemporaryDir dir;
        NimbrelApp app(dir.filePath(QStringLiteral("work")));
        Desk& desk = app.window();
        QCOMPARE(&app.window(), &desk);
        QCOMPARE(&app.workspace(), &desk.workspace());

        app.open({});
        QVERIFY(QTest::qWaitForWindowExposed(&desk));
        QCOMPARE(desk.windowTitle(), QStringLiteral("Nimbrel"));
        QCOMPARE(desk.size(), QSize(1060, 760));
        QCOMPARE(desk.minimumSize(), QSize(850, 590));
        desk.resize(600, 400);
        QCOMPARE(desk.size(), QSize(850, 590));

        // Files handed over later arrive in the same window and workspace.
        app.open({writeSample(dir.filePath(QStringLiteral("a.png")))});
        QTRY_COMPARE_WITH_TIMEOUT(app.workspace().entries().size(), 1, patience);
        QCOMPARE(desks(), 1);
        QCOMPARE(&app.window(), &desk);
    }

    void filesArrivingWhileBusyAreImportedAfter() {
        QTemporaryDir dir;
        NimbrelApp app(dir.filePath(QStringLiteral("work")));
        app.open({writeSample(dir.filePath(QStringLiteral("a.png")))});
        QVERIFY(app.workspace().busy());
        app.open({writeSample(dir.filePath(QStringLiteral("b.png")))});
        QTRY_VERIFY_WITH_TIMEOUT(app.workspace().entries().size() == 2 && !app.workspace().busy(), patience);
        QCOMPARE(app.workspace().entries().at(1).name, QStringLiteral("b.png"));
    }
};

QTEST_MAIN(DesktopAppTest)
#include "desktop-app-test.moc"
