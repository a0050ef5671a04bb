#pragma once

#include "core/errors.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "screens/question_editor_screen.h"
#include "services/api_key_service.h"
#include "services/database_service.h"
#include "services/provided_user.h"
#include "support/fake_question_backend.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTimer>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <map>
#include <memory>

namespace EditorTest {

// A window holding a page stack with a start page, the context the editor gets, the
// fake question backend behind DatabaseService and a memory secure store for the keys.
class EditorWorld {
public:
    EditorWorld()
    {
        static const bool loaded = [] {
            Localization::instance().load();
            return true;
        }();
        Q_UNUSED(loaded);
        Localization::instance().setLocale(QStringLiteral("en"));
        window.resize(1280, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new PageNavigator(&window);
        layout->addWidget(navigator);
        navigator->push(new QWidget);
        context.setNavigator(navigator);
        context.setSnackBarHost(navigator);
        AppUser admin;
        admin.role = UserRole::admin;
        user->set(admin);
        context.set<ProvidedUser>(user);
        previousStore = SecureStore::setInstance(store);
        DatabaseService::setDefaultBackendResolver([backend = backend](const QString &) -> std::shared_ptr<QuestionBackend> {
            return backend;
        });
    }
    ~EditorWorld()
    {
        DatabaseService::setDefaultBackendResolver({});
        SecureStore::setInstance(previousStore);
    }

    // Opens the editor as a page and keeps the page's result pending.
    QuestionEditorScreen *open(std::optional<Question> question, const QString &examId)
    {
        auto *screen = new QuestionEditorScreen(context, std::move(question), examId);
        result.emplace(navigator->pushForResult(screen));
        if (!window.isVisible()) {
            window.show();
            if (!QTest::qWaitForWindowExposed(&window))
                return nullptr;
        }
        QApplication::processEvents();
        return screen;
    }

    void giveKey() { Test::waitFor(store->write(ApiKeyService::legacyKey, QStringLiteral("AIza-test-key"))); }

    SnackBar *snack() const { return SnackBar::current(navigator); }

    QWidget window;
    PageNavigator *navigator = nullptr;
    AppContext context;
    // An administrator: the editor is theirs alone.
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    std::shared_ptr<FakeQuestionBackend> backend = std::make_shared<FakeQuestionBackend>();
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::shared_ptr<SecureStore> previousStore;
    std::optional<QCoro::Task<QVariant>> result;
};

template<typename T = QWidget>
T *child(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// Scrolls a control of the editor into view and clicks it.
inline void press(QWidget *screen, QWidget *control)
{
    QVERIFY2(control, "control not found");
    // Rows rebuilt a moment ago are laid out (and shown) by posted events.
    QApplication::processEvents();
    if (auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("editor_scroll")))
        scroll->ensureWidgetVisible(control);
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

inline void typeInto(QWidget *screen, QWidget *field, const QString &text)
{
    QVERIFY2(field, "field not found");
    QApplication::processEvents();
    if (auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("editor_scroll")))
        scroll->ensureWidgetVisible(field);
    field->setFocus();
    if (auto *line = qobject_cast<QLineEdit *>(field))
        line->selectAll();
    else if (auto *multi = qobject_cast<QPlainTextEdit *>(field))
        multi->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Picks an entry of a combo box as the user does (activated, not just current).
inline void choose(QComboBox *box, int index)
{
    QVERIFY2(box, "selector not found");
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace EditorTest
