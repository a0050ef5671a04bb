/*
 * Tests the way of a question picture from its source text to the screen. SafeImageWidget sorts
 * the text into web address, asset, in-memory data or unusable, then shows the picture or a
 * placeholder and can open a zoom view. The later slots follow a question's image list through the
 * floating button into the reference sheet, and check the protection layer that depends on the
 * signed-in user. The HTTP client and image store are shared instances, installed anew before each
 * slot and data row, so no fetched picture carries over from one to the next.
 */
#include "core/http_client.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/page_navigator.h"
#include "exam_test_util.h"
#include "services/provided_user.h"
#include "support/fake_peer.h"
#include "support/test_main.h"
#include "widgets/exam/floating_question_image_button.h"
#include "widgets/exam/image_canvas.h"
#include "widgets/exam/image_zoom_view.h"
#include "widgets/exam/platform_image_io.h"
#include "widgets/exam/question_image_reference_dialog.h"
#include "widgets/exam/safe_image_widget.h"
#include "widgets/exam/zoom_pan_view.h"
#include "widgets/enhanced_security_watermark.h"
#include "widgets/question_options_widget.h"
#include "widgets/web_security_wrapper.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace ExamTest;

namespace {

// Encodes a single-colour picture in memory, so tests can ask for any size without a file. The
// buffer writes straight into bytes.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Folds the three flags of a Source into one value, which a data row can carry as an int.
enum Kind { None, Network, Asset, Memory };

Kind kindOf(const SafeImageWidget::Source &s)
{
    if (s.isNetwork)
        return Network;
    if (s.isAsset)
        return Asset;
    if (s.isMemory)
        return Memory;
    return None;
}

// An empty e-mail leaves the account's field untouched instead of storing blank text. The uid is
// the same for each user, so a test can expect "uid-7" where nothing better identifies the user.
AppUser userWith(UserRole role, const QString &email, const QString &name)
{
    AppUser user;
    user.role = role;
    user.account.uid = QStringLiteral("uid-7");
    if (!email.isEmpty())
        user.account.email = email;
    user.displayName = name;
    return user;
}

} // namespace

class QuestionImagesTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<NetworkImageStore> m_store;

private Q_SLOTS:
    // Runs before each slot and each data row. The shared pointers are raw and ownership stays
    // with this class, so cleanup() has to withdraw them.
    void init()
    {
        m_http = std::make_unique<HttpClient>();
        HttpClient::setShared(m_http.get());
        m_store = std::make_unique<NetworkImageStore>();
        NetworkImageStore::setInstance(m_store.get());
    }
    // Goes in the reverse order of init(). Each shared pointer is cleared before its object is
    // destroyed, so nothing can reach a deleted client or store through it.
    void cleanup()
    {
        NetworkImageStore::setInstance(nullptr);
        m_store.reset();
        HttpClient::setShared(nullptr);
        m_http.reset();
        flushDeletes();
    }

    // The detail column is compared only for assets and web addresses; the other rows leave it
    // empty.
    void classification_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail"); // asset path or address
        const QString png = QString::fromLatin1(pngBytes(2, 2).toBase64());
        // Blanks and the line break around the text are trimmed, so the address comes out bare.
        QTest::newRow("web address with blanks") << "  https://img.example/q.png \n" << int(Network) << "https://img.example/q.png";
        QTest::newRow("http") << "http://img.example/q.png" << int(Network) << "http://img.example/q.png";
        // A leading slash is dropped. The path then stays as it is if it begins with "assets/" and
        // gets that prefix otherwise, so "/q12.png" becomes "assets/q12.png".
        QTest::newRow("rooted asset") << "/assets/images/q1.png" << int(Asset) << "assets/images/q1.png";
        QTest::newRow("asset") << "assets/images/q1.png" << int(Asset) << "assets/images/q1.png";
        QTest::newRow("bare name") << "q12.png" << int(Asset) << "assets/q12.png";
        QTest::newRow("relative path") << "images/q12.png" << int(Asset) << "assets/images/q12.png";
        QTest::newRow("rooted name") << "/q12.png" << int(Asset) << "assets/q12.png";
        QTest::newRow("climbing out") << "../x.png" << int(None) << "";
        // Beginning with "assets/" is not enough: a path that climbs with ".." is refused
        // altogether, not shortened to something usable.
        QTest::newRow("climbing out of assets") << "assets/../../etc/passwd" << int(None) << "";
        QTest::newRow("data URL") << "data:image/png;base64," + png << int(Memory) << "";
        QTest::newRow("bare base64") << png << int(Memory) << "";
        // The suffix is matched by case: "q12.png" above counts as an asset, while this name fits
        // no kind.
        QTest::newRow("upper-case suffix") << "diagram.PNG" << int(None) << "";
        QTest::newRow("empty") << "" << int(None) << "";
        QTest::newRow("blank") << "   " << int(None) << "";
    }
    void classification()
    {
        QFETCH(QString, source);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const auto s = SafeImageWidget::_processSource(source);
        QCOMPARE(int(kindOf(s)), kind);
        if (kind == Asset)
            QCOMPARE(s.assetPath, detail);
        if (kind == Network)
            QCOMPARE(s.address, detail);
    }

    // Picture and badge are separate results. The badge depends on whether the text could be
    // classified, the picture on whether it could also be loaded and decoded, so a missing asset
    // has a badge but no picture.
    void inPlacePictures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<int>("width"); // decoded width when a picture
        QTest::newRow("asset") << "assets/images/q1.png" << true << true << 40;
        // Decoding in place is capped at a width of 1024. This asset is 2400 wide, as zoomView()
        // shows, and the 3000 wide memory picture below is cut the same way, while the 40 wide one
        // keeps its size.
        QTest::newRow("large asset decoded at 1024") << "/assets/images/wide.png" << true << true << 1024;
        QTest::newRow("missing asset keeps the badge") << "assets/images/none.png" << false << true << 0;
        QTest::newRow("base64 that is no picture") << "aGVsbG8gd29ybGQ=" << false << true << 0;
        QTest::newRow("blank: no badge") << " " << false << false << 0;
        QTest::newRow("unusable name: no badge") << "diagram.PNG" << false << false << 0;
        QTest::newRow("memory picture") << QString::fromLatin1(pngBytes(3000, 10).toBase64()) << true << true << 1024;
    }
    void inPlacePictures()
    {
        QFETCH(QString, source);
        QFETCH(bool, picture);
        QFETCH(bool, badge);
        QFETCH(int, width);
        SafeImageWidget::Options options;
        options.zoomEnabled = true;
        options.cornerRadius = 8;
        SafeImageWidget widget(source, options);
        QCOMPARE(widget.findChild<QPushButton *>(QStringLiteral("zoom_badge")) != nullptr, badge);
        auto *canvas = widget.findChild<ImageCanvas *>();
        // The canvas exists only for a decoded picture; in its place a failure leaves the
        // placeholder.
        QCOMPARE(canvas != nullptr, picture);
        if (picture) {
            QCOMPARE(canvas->image().width(), width);
        } else {
            auto *placeholder = widget.findChild<QWidget *>(QStringLiteral("image_load_failed"));
            QVERIFY(placeholder);
            // The height used when the options give none; placeholderTakesGivenHeight() covers the
            // other case.
            QCOMPARE(placeholder->height(), 100);
        }
    }

    void placeholderTakesGivenHeight()
    {
        SafeImageWidget::Options options;
        options.height = 60;
        SafeImageWidget widget(QStringLiteral("nothing.png"), options);
        QCOMPARE(widget.findChild<QWidget *>(QStringLiteral("image_load_failed"))->height(), 60);
    }

    void overAllocationLimitShowsPlaceholder()
    {
        const int before = QImageReader::allocationLimit();
        // A 1000 x 1000 picture at 4 bytes a pixel needs about 4 MB once decoded, well over this
        // limit, although its PNG data is small.
        QImageReader::setAllocationLimit(1); // 1 MB
        SafeImageWidget widget(QString::fromLatin1(pngBytes(1000, 1000).toBase64()), {});
        // The limit holds for the whole process. It is put back before the check, because a
        // failing QVERIFY leaves the function at once.
        QImageReader::setAllocationLimit(before);
        QVERIFY(widget.findChild<QWidget *>(QStringLiteral("image_load_failed")));
    }

    void reclassifiesOnlyNewText()
    {
        SafeImageWidget widget(QStringLiteral("assets/images/q1.png"), {});
        QWidget *raw = widget.rawImage();
        widget.setSource(QStringLiteral("assets/images/q1.png"));
        // Compares pointers: setting the same text again must keep the existing inner widget, not
        // build an equal one.
        QCOMPARE(widget.rawImage(), raw);
        // A bare name with a known suffix, so it is classified as an asset and fails only when it
        // is loaded.
        widget.setSource(QStringLiteral("bad.png"));
        QVERIFY(widget.findChild<QWidget *>(QStringLiteral("image_load_failed")));
    }

    void networkImages()
    {
        FakePeer peer;
        const QByteArray png = pngBytes(50, 20);
        peer.on("GET", QStringLiteral("/ok.png"), FakeResponse::text(png, 200, "image/png"));
        // Success status and image type, but a body that cannot be decoded: the headers alone must
        // not count as a loaded picture.
        peer.on("GET", QStringLiteral("/garbled.png"), FakeResponse::text("not a picture", 200, "image/png"));
        const QString ok = peer.url(QStringLiteral("/ok.png")).toString();

        SafeImageWidget::Options options;
        options.zoomEnabled = true;
        SafeImageWidget first(ok, options);
        // The extra blanks are trimmed, so both widgets ask for the same address while the first
        // fetch is still running.
        SafeImageWidget second(QStringLiteral("  ") + ok, options);
        // No event loop has run since the widget was made, so the reply cannot have arrived yet.
        QCOMPARE(first.rawImage()->property("state").toString(), QStringLiteral("loading"));
        QVERIFY(first.findChild<QWidget *>(QStringLiteral("network_image_loading")));
        QTRY_COMPARE(first.rawImage()->property("state").toString(), QStringLiteral("loaded"));
        QTRY_COMPARE(second.rawImage()->property("state").toString(), QStringLiteral("loaded"));
        QCOMPARE(first.findChild<ImageCanvas *>()->image().width(), 50);
        // One fetch per address, also for a widget made later.
        SafeImageWidget third(ok, options);
        // Compared without waiting: the picture is already in the store, so the new widget is
        // loaded as soon as it is built.
        QCOMPARE(third.rawImage()->property("state").toString(), QStringLiteral("loaded"));
        QCOMPARE(peer.requests("GET", QStringLiteral("/ok.png")).size(), 1);

        // The first path has no route on the peer and the second gives unreadable data; both must
        // end in the same failed state.
        for (const QString path : {"/missing.png", "/garbled.png"}) {
            SafeImageWidget failing(peer.url(path).toString(), options);
            QTRY_COMPARE(failing.rawImage()->property("state").toString(), QStringLiteral("failed"));
            auto *box = failing.findChild<QWidget *>(QStringLiteral("image_load_failed"));
            QVERIFY(box);
            QCOMPARE(box->height(), 100);
            QVERIFY(failing.findChild<QPushButton *>(QStringLiteral("zoom_badge"))); // classified, so zoomable
        }
    }

    void zoomView()
    {
        QWidget window;
        window.resize(800, 600);
        SafeImageWidget::Options options;
        options.zoomEnabled = true;
        auto *image = new SafeImageWidget(QStringLiteral("assets/images/wide.png"), options, &window);
        image->setGeometry(10, 10, 300, 50);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // A click anywhere on the picture opens the zoom view, which covers the whole window and
        // not just the picture's own area.
        click(image);
        auto *zoom = window.findChild<ImageZoomView *>();
        QVERIFY(zoom);
        QCOMPARE(zoom->geometry(), window.rect());
        // Full resolution in the zoom view.
        QCOMPARE(zoom->findChild<ImageCanvas *>()->image().width(), 2400);
        ZoomPanView *viewer = zoom->viewer();
        // Ten doublings would multiply the scale by 1024, so ending at exactly 4.0 shows the upper
        // bound. From there ten halvings would lead to about 0.004, and the lower bound stops them
        // at 0.5.
        for (int i = 0; i < 10; ++i)
            viewer->zoomBy(2, viewer->rect().center());
        QCOMPARE(viewer->scale(), 4.0);
        for (int i = 0; i < 10; ++i)
            viewer->zoomBy(0.5, viewer->rect().center());
        QCOMPARE(viewer->scale(), 0.5);
        QPointer<ImageZoomView> alive(zoom);
        // Sent to the zoom view itself, which must close and be destroyed, not only hidden.
        QTest::keyClick(zoom, Qt::Key_Escape);
        flushDeletes();
        QVERIFY(!alive);

        // The badge opens it too; the close button closes it.
        click(image->findChild<QPushButton *>(QStringLiteral("zoom_badge")));
        zoom = window.findChild<ImageZoomView *>();
        QVERIFY(zoom);
        alive = zoom;
        click(zoom->findChild<QPushButton *>(QStringLiteral("close_image_viewer")));
        flushDeletes();
        QVERIFY(!alive);
    }

    // The single image is a fallback and is not added to the list: "c.png" is dropped as soon as
    // the list has entries.
    void imageList_data()
    {
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<QString>("questionImage");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("list wins") << QStringList{"a.png", "b.png"} << "c.png" << QStringList{"a.png", "b.png"};
        QTest::newRow("empty list, single image") << QStringList{} << "c.png" << QStringList{"c.png"};
        QTest::newRow("neither") << QStringList{} << "" << QStringList{};
    }
    void imageList()
    {
        QFETCH(QStringList, images);
        QFETCH(QString, questionImage);
        QFETCH(QStringList, expected);
        Question q;
        q.images = images;
        q.questionImage = questionImage;
        // The button and the dialog each work out the list by themselves. They must agree, or the
        // button could offer pictures that the sheet does not show.
        QCOMPARE(FloatingQuestionImageButton::_allImages(q), expected);
        QCOMPARE(QuestionImageReferenceDialog::_images(q), expected);
        AppContext context;
        FloatingQuestionImageButton button(context, q, nullptr, false, std::nullopt);
        QCOMPARE(button.layout() == nullptr, expected.isEmpty()); // no image: nothing to show
    }

    void referenceSheet_data()
    {
        QTest::addColumn<QStringList>("images");
        // The unusable picture comes last, so the test must page to the end to see its
        // placeholder.
        QTest::newRow("three images") << QStringList{"assets/images/q1.png", "assets/images/wide.png", "bad.png"};
        QTest::newRow("one image") << QStringList{"assets/images/q1.png"};
    }
    void referenceSheet()
    {
        QFETCH(QStringList, images);
        AppContext context;
        QWidget window;
        window.resize(900, 800);
        Question q = choiceQuestion(QuestionType::SINGLE_CHOICE, {"a", "b"}, 1);
        q.images = images;
        q.questionNumber = 12;
        auto *button = new FloatingQuestionImageButton(context, q, 0, true, std::nullopt, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        click(button);
        auto *sheet = window.findChild<BottomSheet *>();
        QVERIFY(sheet);
        auto *dialog = sheet->findChild<QuestionImageReferenceDialog *>();
        QVERIFY(dialog);
        // The button was given no language, so this is the default. sheetProtection() passes "en"
        // and expects that instead.
        QCOMPARE(dialog->selectedLanguage(), QStringLiteral("zh-TW"));
        // At least 85 % of the window, here 680 of 800 pixels.
        QVERIFY(sheet->panel()->height() >= int(window.height() * 0.85));
        auto *pane = dialog->findChild<QWidget *>(QStringLiteral("image_pane"));
        QCOMPARE(pane->height(), 304); // 38 % of 800
        auto *counter = dialog->findChild<QLabel *>(QStringLiteral("image_counter"));
        auto *previous = dialog->findChild<QPushButton *>(QStringLiteral("previous_image"));
        auto *next = dialog->findChild<QPushButton *>(QStringLiteral("next_image"));
        if (images.size() == 1) {
            // With one image there is nothing to page through, so the counter and both arrows are
            // not created at all.
            QVERIFY(!counter && !previous && !next);
        } else {
            QCOMPARE(counter->text(), QStringLiteral("1 / 3"));
            QVERIFY(!previous->isEnabled());
            // Two steps lead from 1 to 3. The arrows are disabled at the ends, so paging does not
            // wrap round.
            click(next);
            click(next);
            QCOMPARE(counter->text(), QStringLiteral("3 / 3"));
            QVERIFY(!next->isEnabled());
            QVERIFY(previous->isEnabled());
            QVERIFY(pane->findChild<QWidget *>(QStringLiteral("image_load_failed")));
        }
        // The answer inputs for reference: answer shown, nothing stored.
        QCOMPARE(dialog->options()->findChild<QWidget *>(QStringLiteral("option_1"))->property("correct").toBool(), true);
        QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("explanation_place")));

        QPointer<BottomSheet> alive(sheet);
        click(dialog->findChild<QPushButton *>(QStringLiteral("close_image_viewer")));
        flushDeletes();
        QVERIFY(!alive);
    }

    // The identity is the first one available of e-mail, display name and uid, with "Guest" when
    // nobody is signed in. Among these rows only the admin goes without the web security wrapper;
    // having no user counts as restricted.
    void sheetProtection_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("webSecurity");
        QTest::addColumn<QString>("identity");
        QTest::newRow("admin") << true << int(UserRole::admin) << "a@x.org" << "Ann" << false << "a@x.org";
        QTest::newRow("viewer, no e-mail") << true << int(UserRole::viewer) << "" << "Vic" << true << "Vic";
        QTest::newRow("guest without name") << true << int(UserRole::guest) << "" << "" << true << "uid-7";
        // The role is a filler here, since it is not read when signedIn is false.
        QTest::newRow("nobody") << false << 0 << "" << "" << true << "Guest";
    }
    void sheetProtection()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, role);
        QFETCH(QString, email);
        QFETCH(QString, name);
        QFETCH(bool, webSecurity);
        QFETCH(QString, identity);
        AppContext context;
        auto provided = std::make_shared<ProvidedUser>();
        provided->set(signedIn ? std::optional<AppUser>(userWith(UserRole(role), email, name)) : std::nullopt);
        // The user is in the context before the sheet is built from it.
        context.set<ProvidedUser>(provided);
        QWidget window;
        window.resize(600, 700);
        window.show();
        Question q = choiceQuestion(QuestionType::SINGLE_CHOICE, {"a"}, 0);
        q.questionImage = QStringLiteral("assets/images/q1.png");
        BottomSheet *sheet = QuestionImageReferenceDialog::show(context, &window, q, nullptr, false, QStringLiteral("en"));
        auto *layer = sheet->findChild<QWidget *>(QStringLiteral("sheet_protection"));
        QVERIFY(layer);
        // The layer and its watermark are expected for each row, the admin's too; only the wrapper
        // inside depends on the user.
        QCOMPARE(layer->findChild<WebSecurityWrapper *>() != nullptr, webSecurity);
        auto *watermark = layer->findChild<EnhancedSecurityWatermark *>(QStringLiteral("sheet_watermark"));
        QVERIFY(watermark);
        // The line break is part of the comparison, so the identity must fill the whole first
        // line: "uid-70" would not pass for "uid-7".
        QVERIFY(watermark->labelText().startsWith(identity + u'\n'));
        QCOMPARE(sheet->findChild<QuestionImageReferenceDialog *>()->selectedLanguage(), QStringLiteral("en"));
        sheet->closeWith();
    }
};

SIMTRIAL_TEST_SUITE(QuestionImagesTest);
#include "question_images_test.moc"
