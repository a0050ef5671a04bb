#include "support/test_main.h"

#include <QApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

std::vector<std::pair<const char *, TestMain::Factory>> &TestMain::suites()
{
    static std::vector<std::pair<const char *, Factory>> all;
    return all;
}

// A test program may define its own to run under another application class.
__attribute__((weak)) std::unique_ptr<QApplication> createTestApplication(int &argc, char **argv)
{
    return std::make_unique<QApplication>(argc, argv);
}

// The app's bundled assets live in libApp; load them so every area can read them.
static void initAssets() { Q_INIT_RESOURCE(simtrial_assets); }

// Runs every registered suite; "-suite Name" limits the run to one of them.
int main(int argc, char **argv)
{
    // Test programs run side by side: each gets a home of its own, so one program's
    // leftovers (a saved window geometry, a database file, known hosts) never change what
    // another sees, nor what the next run sees.
    QTemporaryDir home;
    if (home.isValid())
        qputenv("HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Dialogs in Qt's own widget form whatever the desktop offers, so tests answer them
    // as a person does (offscreen has no native ones anyway).
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    auto application = createTestApplication(argc, argv);
    QApplication &app = *application;
    initAssets();
    app.setApplicationName(QStringLiteral("simtrial-tests"));
    app.setOrganizationName(QStringLiteral("simtrial"));

    QByteArray only;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "-suite") == 0 && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        args.push_back(argv[i]);
    }
    int status = 0;
    for (auto &[name, make] : TestMain::suites()) {
        if (!only.isEmpty() && only != name)
            continue;
        auto suite = make();
        status |= QTest::qExec(suite.get(), int(args.size()), args.data());
    }
    return status;
}
