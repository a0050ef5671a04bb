/*
 * Every key operation runs through one coroutine, perform(), which marks the manager busy, emits
 * started(), calls the key service, reads the whole list again and emits finished() with one
 * outcome line. The public unlock(), add() and remove() only choose the step and its argument.
 * Button clicks start them as detached tasks that hold guarded pointers, so a task that finds the
 * manager gone does nothing.
 */
#include "widgets/key_manager.h"

#include "core/async.h"
#include "core/ui/app_colors.h"
#include "core/ui/widget_kit.h"
#include "services/api_key_service.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

KeyManager::KeyManager(Texts texts, Describe describe, QObject *parent)
    : QObject(parent), m_texts(std::move(texts)), m_describe(describe)
{
}

KeyManager::~KeyManager() = default;

QCoro::Task<bool> KeyManager::unlock()
{
    const bool ok = co_await perform(Step::Unlock, QString(), nullptr);
    co_return ok;
}

QCoro::Task<bool> KeyManager::add(QLineEdit *entry)
{
    // Blank input ends here with false and no signals, so a dialog that renders from started() and
    // finished() sees nothing.
    const QString key = entry->text().trimmed();
    if (key.isEmpty())
        co_return false;
    const bool ok = co_await perform(Step::Add, key, entry);
    co_return ok;
}

QCoro::Task<bool> KeyManager::remove(QString keyId)
{
    const bool ok = co_await perform(Step::Delete, keyId, nullptr);
    co_return ok;
}

void KeyManager::bindAdd(QLineEdit *entry, QPushButton *add)
{
    connect(add, &QPushButton::clicked, this, [this, field = QPointer(entry)] {
        spawn([self = QPointer(this), field]() -> QCoro::Task<> {
            if (self && field)
                co_await self->add(field);
        }, QStringLiteral("KeyManager.add"));
    });
    // Enter goes through the button's own click, so a disabled button blocks Enter as well.
    connect(entry, &QLineEdit::returnPressed, add, &QPushButton::click);
}

QToolButton *KeyManager::removeButton(const QString &objectName, const QString &keyId, QWidget *row)
{
    QToolButton *button = iconButton(objectName, QStringLiteral("delete"), AppColors::red, m_texts.remove, row);
    connect(button, &QToolButton::clicked, this, [this, keyId] {
        spawn([self = QPointer(this), keyId]() -> QCoro::Task<> {
            if (self)
                co_await self->remove(keyId);
        }, QStringLiteral("KeyManager.remove"));
    });
    return button;
}

QCoro::Task<bool> KeyManager::perform(Step step, QString argument, QLineEdit *entry)
{
    // Both pointers are taken before the first co_await, because the manager or the line edit can
    // be destroyed while a service call is pending.
    QPointer self(this);
    QPointer<QLineEdit> field(entry);
    m_busy = true;
    Q_EMIT started();
    bool ok = false;
    QString message;
    try {
        ApiKeyService &service = ApiKeyService::instance();
        if (step == Step::Add) {
            co_await service.addMultiApiKey(argument);
            SIMTRIAL_GUARD(self, false);
            if (field)
                field->clear();
        } else if (step == Step::Delete) {
            co_await service.deleteMultiApiKey(argument);
        }
        // Only the unlock asks for the device's authentication before listing.
        auto listing = service.getUserApiKeys(step == Step::Unlock);
        const QList<GeminiApiKey> keys = co_await listing;
        SIMTRIAL_GUARD(self, false);
        m_keys = keys;
        if (step == Step::Unlock)
            m_unlocked = true;
        message = step == Step::Add ? m_texts.added : step == Step::Delete ? m_texts.deleted : QString();
        ok = true;
    } catch (...) {
        const QString error = m_describe(std::current_exception());
        SIMTRIAL_GUARD(self, false);
        message = (step == Step::Add ? m_texts.addFailed : step == Step::Delete ? m_texts.deleteFailed : m_texts.unlockFailed)
                  + error;
    }
    // Cleared before finished() is emitted, so a slot that reads isBusy() already renders the idle
    // state.
    m_busy = false;
    Q_EMIT finished(ok, message);
    co_return ok;
}
