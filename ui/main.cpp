// nimbrel-desktop [FILE...]: opens the window, or hands the files to the one already open.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QUrl>

#include <cstdio>
#include <memory>

#include "NimbrelApp.h"
#include "QuitOnSignal.h"
#include "SingleInstance.h"
#include "Symbols.h"

namespace {

// Absolute paths of the arguments; "file:" URLs (from some launchers) become their paths.
QStringList absoluteLocations(const QStringList& arguments) {
    QStringList paths;
    for (const QString& argument : arguments) {
        const QString path = argument.startsWith(QLatin1String("file:")) ? QUrl(argument).toLocalFile() : argument;
        // The running instance may have another working folder, so a relative path must be
        // resolved here: "a.png" started from /data becomes "/data/a.png".
        if (!path.isEmpty()) paths.append(QFileInfo(path).absoluteFilePath());
    }
    return paths;
}

}  // namespace

// The exit status is 0 after a hand-over, 1 when the running instance does not answer, and
// otherwise whatever ended the event loop.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Nimbrel"));
    QApplication::setApplicationName(QStringLiteral("Nimbrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nimbrel"));
    QApplication::setApplicationVersion(QStringLiteral(NIMBREL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.nimbrel.Nimbrel"));
    // Desktops without a theme of their own still get freedesktop icons where they are installed.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    QApplication::setWindowIcon(Symbols::appIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows which private metadata images carry and exports clean copies."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Images or folders to add to the queue."),
                                 QStringLiteral("[FILE...]"));
    // Ends the process itself for help, version or an unknown option, so those never reach the
    // single-instance lock. The version must be set before this.
    parser.process(app);
    const QStringList files = absoluteLocations(parser.positionalArguments());

    // Stays null until a window is wanted; a launch that hands its files over never creates one.
    std::unique_ptr<NimbrelApp> nimbrel;
    SingleInstance instance(SingleInstance::defaultBase());
    const auto openWindow = [&](const QStringList& locations) {
        nimbrel = std::make_unique<NimbrelApp>();
        nimbrel->open(locations);
    };
    QObject::connect(&instance, &SingleInstance::primary, &app, [&] { openWindow(files); });
    // Only the files not yet handed over are opened here, so none appears in both windows.
    QObject::connect(&instance, &SingleInstance::refused, &app, [&](const QStringList& rest, const QString& reason) {
        std::fprintf(stderr,
                     "nimbrel-desktop: the running window refused the files (%s); opening a window of its own.\n",
                     qPrintable(reason));
        openWindow(rest);
    });
    // An empty list is passed on too, since it still asks for the window.
    QObject::connect(&instance, &SingleInstance::filesReceived, &app, [&](const QStringList& received) {
        if (nimbrel) nimbrel->open(received);
    });
    QObject::connect(&instance, &SingleInstance::handedOver, &app, [] { QApplication::exit(0); });
    QObject::connect(&instance, &SingleInstance::unreachable, &app, [] {
        std::fputs("nimbrel-desktop: Nimbrel is already running but does not answer.\n", stderr);
        QApplication::exit(1);
    });
    const QuitOnSignal quitOnSignal;
    // Started after all connections, so an outcome signalled during the call is not missed.
    instance.start(files);
    const int status = QApplication::exec();
    // Destroys the window while the application object and the instance still exist.
    nimbrel.reset();
    return status;
}
