/*
 * Asks one factory for web views from different module directories and checks which kind of view
 * comes back. With the built module, a view loads a small local page and reports its start, finish
 * and address; with no module file, or one that is not a library, the views are plain. The console
 * sink is swapped around the create calls so that the printed lines can be counted. Each test
 * creates two views from the same factory, because the outcome is told on the first create alone.
 */
#include "support/test_main.h"
#include "web_engine_view.h"

#include "core/console.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The web engine module as the program loads it on its first page: a real page opens
// through it, and a missing or broken module leaves plain views and one console line.
class WebModuleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensAPageThroughTheModule()
    {
        QStringList lines;
        const Console::Sink previous = Console::setSink([&](const QString &line) { lines << line; });
        WebEngineModuleFactory factory{QStringLiteral(SIMTRIAL_WEB_MODULE_DIR)};
        QWidget host;
        host.resize(640, 480);
        WebView *view = factory.create(&host);
        // The sink refers to the local list, and a failed QVERIFY leaves the function at once, so
        // the old sink goes back before the first check.
        Console::setSink(previous);
        QVERIFY(view);
        // A plain view here means the module did not load; the caught console lines then become
        // the failure message.
        QVERIFY2(!qobject_cast<PlainWebView *>(view), qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QLatin1String("Web engine loaded")));

        QTemporaryDir dir;
        const QString page = dir.filePath(QStringLiteral("page.html"));
        QFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<html><body><p>hello</p></body></html>");
        file.close();
        // Both spies are attached before load(), so an early signal is not missed. The wait allows
        // up to a minute.
        QSignalSpy started(view, &WebView::loadStarted);
        QSignalSpy finished(view, &WebView::loadFinished);
        host.show();
        view->load(QUrl::fromLocalFile(page));
        QVERIFY(finished.wait(60000));
        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(view->url(), QUrl::fromLocalFile(page));

        // The second page reuses the loaded module without a word.
        Console::setSink([&](const QString &line) { lines << line; });
        QVERIFY(!qobject_cast<PlainWebView *>(factory.create(&host)));
        Console::setSink(previous);
        QCOMPARE(lines.size(), 1);
    }

    void fallsBackToPlainViews_data()
    {
        QTest::addColumn<QByteArray>("moduleBytes");
        QTest::addColumn<bool>("present");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("not a library") << QByteArray("not an ELF file") << true;
    }
    void fallsBackToPlainViews()
    {
        QFETCH(QByteArray, moduleBytes);
        QFETCH(bool, present);
        QTemporaryDir dir;
        if (present) {
            // Leaving this block closes the file, so its bytes are on disk before the factory
            // looks in the directory.
            QFile file(dir.filePath(QString::fromLatin1(WebEngineModule::fileName)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(moduleBytes);
        }
        QStringList lines;
        const Console::Sink previous = Console::setSink([&](const QString &line) { lines << line; });
        WebEngineModuleFactory factory{dir.path()};
        QWidget host;
        WebView *first = factory.create(&host);
        WebView *second = factory.create(&host);
        Console::setSink(previous);
        QVERIFY(qobject_cast<PlainWebView *>(first));
        QVERIFY(qobject_cast<PlainWebView *>(second));
        // Two creates give one line: the second view falls back without repeating the message.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QLatin1String("No web engine")));
    }
};

// The web engine wants shared GL contexts before the application exists, as in the program.
std::unique_ptr<QApplication> createTestApplication(int &argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return std::make_unique<QApplication>(argc, argv);
}

SIMTRIAL_TEST_SUITE(WebModuleTest);
#include "web_module_test.moc"
