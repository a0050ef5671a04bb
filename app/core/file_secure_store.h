#pragma once

#include "core/key_provider.h"
#include "core/secure_store.h"
#include "core/serial_queue.h"
#include "core/whole_file.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <functional>

// The secure store as one AES-256-GCM file. Layout, version 1:
//   "STSS" 0x01 | 12-byte nonce | ciphertext | 16-byte tag
// where the 5 header bytes are authenticated data and the plaintext is the whole map
// as a JSON object of texts. Every save draws a new nonce and replaces the file
// atomically with owner-only permissions.
//
// The file is read once, on the first call; from then on the map in memory is the
// truth and every change is written through before it takes effect: on the writers'
// thread, one change after the other, reads waiting for the changes asked for before
// them (the window's thread never waits for the disk). Calls made while
// the first load waits for the key queue behind it, so no update is lost. A file that
// no key at hand opens (wrong key, truncated, garbage) is renamed with a
// ".corrupt-<timestamp>" suffix and the store starts empty, unless the key only stood
// in for the keyring's: then the load fails and the file stays as it is.
//
// A load that fails leaves the store closed: calls fail at once with the reason
// (closedReason() says it) and the store tries again by itself after a back-off
// (retryDelays), or at once when a late keyring answer comes in. A keyring that
// declined (refused, unlock cancelled) is asked again only through askAgain().
class FileSecureStore : public QObject, public SecureStore {
    Q_OBJECT
public:
    explicit FileSecureStore(std::shared_ptr<KeyProvider> keys, QString path = defaultPath(),
                             QObject *parent = nullptr, TimerFactory *timers = nullptr);

    // Waits between tries to open a closed store; the last one repeats.
    static const QList<std::chrono::milliseconds> &retryDelays();
    ~FileSecureStore() override;

    // "secure_store.bin" and "secure_store.key" in the app data folder.
    static QString defaultPath();
    static QString defaultKeyFilePath();
    // The OS keyring with the key file beside the store as fallback.
    static std::shared_ptr<KeyProvider> systemKeyProvider();

    const QString &path() const { return m_path; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<QMap<QString, QString>> readAll() override;
    QCoro::Task<bool> containsKey(QString key) override;
    QCoro::Task<void> deleteAll() override;
    void askAgain() override;

Q_SIGNALS:
    // Internal: the first load ended, either way; queued callers retry.
    void loadSettled();

private:
    QCoro::Task<void> ensureLoaded();
    void closeFor(const QString &reason, bool declined);
    void retryNow();
    QMap<QString, QString> loadFile(const StoreKeys &keys);
    std::optional<QMap<QString, QString>> decode(const QByteArray &data, const QByteArray &key) const;
    void moveAside();
    // The map sealed and written whole, off the window's thread.
    QFuture<WholeFile::Outcome> save(const QMap<QString, QString> &values);
    // Edits a copy of the map (false: nothing to change) and takes it once it is on
    // disk; one change at a time, in call order. Throws AppError when it cannot be written.
    using Edit = std::function<bool(QMap<QString, QString> &)>;
    QCoro::Task<void> change(Edit edit);
    // Loaded, and the changes asked for so far ended.
    QCoro::Task<void> settled();

    std::shared_ptr<KeyProvider> m_keys;
    QString m_path;
    QByteArray m_key;
    QMap<QString, QString> m_values;
    bool m_loaded = false;
    bool m_loading = false;
    std::optional<QString> m_closed; // the reason while closed
    bool m_awaitingUser = false;     // closed by a keyring that declined
    Timer *m_retry;
    int m_tries = 0;
    SerialQueue m_changes;
};
