#pragma once

#include "core/watch.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

// The output of one device console: text chunks, then possibly an error, then the
// end. What arrives before anyone listens is kept (up to EarlyLimit characters,
// the newest) and handed to the first subscriber, so the first prompt is not lost.
class ConsoleStream {
public:
    using ChunkCallback = std::function<void(const QString &chunk)>;
    using ErrorCallback = std::function<void(const QString &error)>;
    using EndCallback = std::function<void()>;

    static constexpr qsizetype EarlyLimit = 256 * 1024;

    ConsoleStream() = default;
    ConsoleStream(const ConsoleStream &) = delete;
    ConsoleStream &operator=(const ConsoleStream &) = delete;

    // Callbacks run on the UI thread and never after `context` is destroyed.
    [[nodiscard]] Subscription subscribe(QObject *context, ChunkCallback onChunk, ErrorCallback onError = {},
                                         EndCallback onEnd = {});

    void add(const QString &chunk);
    void addError(const QString &error);
    // Ends the stream; later adds are dropped.
    void close();
    bool isClosed() const { return m_closed; }

private:
    struct Sub : WatchDetail::Node {
        ChunkCallback onChunk;
        ErrorCallback onError;
        EndCallback onEnd;
    };
    struct Chunk { QString text; };
    struct Error { QString text; };
    struct End {};
    using Event = std::variant<Chunk, Error, End>;

    void post(const Event &event);
    static void deliver(Sub &sub, const Event &event);

    std::vector<std::shared_ptr<Sub>> m_subs;
    std::vector<Event> m_early;
    qsizetype m_earlySize = 0;
    bool m_everSubscribed = false;
    bool m_closed = false;
};
