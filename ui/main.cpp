// nimbrel-desktop [FILE...]: opens the window, or hands the files to the one already open.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <string_view>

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

// Whether the arguments ask only for text: help or the version, before any "--".
bool answersWithoutWindow(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") return false;
        if (argument == "-h" || argument == "-?" || argument == "--help" || argument == "-v" || argument == "--version")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setOrganizationName(QStringLiteral("Nimbrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Nimbrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NIMBREL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows which private metadata images carry and exports clean copies."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Images or folders to add to the queue."),
                                 QStringLiteral("[FILE...]"));

    // --help and --version print and exit without a display, which a QApplication would connect
    // to first. Every other argument waits for it, Qt's own (-platform, --help-all) included.
    if (answersWithoutWindow(argc, argv)) {
        const QCoreApplication text(argc, argv);
        parser.process(text);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Nimbrel"));
    QApplication::setDesktopFileName(QStringLiteral("org.nimbrel.Nimbrel"));
    // Desktops without a theme of their own still get freedesktop icons where they are installed.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    QApplication::setWindowIcon(Symbols::appIcon());
    parser.process(app);
    const QStringList files = absoluteLocations(parser.positionalArguments());

    std::unique_ptr<NimbrelApp> nimbrel;
    SingleInstance instance(SingleInstance::defaultBase());
    const auto openWindow = [&](const QStringList& locations) {
        nimbrel = std::make_unique<NimbrelApp>();
        nimbrel->open(locations);
    };
    QObject::connect(&instance, &SingleInstance::primary, &app, [&] { openWindow(files); });
    QObject::connect(&instance, &SingleInstance::refused, &app, [&](const QStringList& rest, const QString& reason) {
        std::fprintf(stderr,
                     "nimbrel-desktop: the running window refused the files (%s); opening a window of its own.\n",
                     qPrintable(reason));
        openWindow(rest);
    });
    QObject::connect(&instance, &SingleInstance::filesReceived, &app, [&](const QStringList& received) {
        if (nimbrel) nimbrel->open(received);
    });
    QObject::connect(&instance, &SingleInstance::handedOver, &app, [] { QApplication::exit(0); });
    QObject::connect(&instance, &SingleInstance::unreachable, &app, [] {
        std::fputs("nimbrel-desktop: Nimbrel is already running but does not answer.\n", stderr);
        QApplication::exit(1);
    });
    const QuitOnSignal quitOnSignal;
    instance.start(files);
    const int status = QApplication::exec();
    nimbrel.reset();
    return status;
}
