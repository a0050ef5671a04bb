/*
 * Passes console events to subscribers in the order they arrive. Until the first subscription they
 * collect in m_early; that subscriber gets them replayed, and from then on post() hands each event
 * straight to the living subscribers. Closing is final, and a subscriber that comes after the
 * replay and the close receives just the end.
 */
#include "features/lab/services/console_stream.h"

#include "core/silent_report.h"

#include <algorithm>

Subscription ConsoleStream::subscribe(QObject *context, ChunkCallback onChunk, ErrorCallback onError,
                                      EndCallback onEnd)
{
    auto sub = std::make_shared<Sub>();
    sub->hasContext = context != nullptr;
    sub->context = context;
    sub->onChunk = std::move(onChunk);
    sub->onError = std::move(onError);
    sub->onEnd = std::move(onEnd);
    // Dead entries are removed here and in post(), so the list needs no call when a subscriber
    // goes away.
    std::erase_if(m_subs, [](const auto &s) { return !s->alive(); });
    m_subs.push_back(sub);
    if (!m_everSubscribed) {
        m_everSubscribed = true;
        // The buffer is emptied before the replay, so a callback that calls back into the stream
        // cannot alter the list being walked.
        const auto early = std::exchange(m_early, {});
        m_earlySize = 0;
        for (const Event &event : early)
            deliver(*sub, event);
    } else if (m_closed) {
        deliver(*sub, End{});
    }
    return Subscription(sub);
}

void ConsoleStream::add(const QString &chunk)
{
    if (m_closed || chunk.isEmpty())
        return;
    if (!m_everSubscribed) {
        m_early.push_back(Chunk{chunk});
        m_earlySize += chunk.size();
        // Keep the newest text: a terminal shows the end of what was printed.
        while (m_earlySize > EarlyLimit) {
            // A chunk is always found: m_earlySize counts chunk text alone, so a size over the
            // limit means one is held. With 262300 characters the excess is 156: a first chunk of
            // 100 is dropped, then the next loses 56 from its front. Errors and the end stay.
            const auto first = std::find_if(m_early.begin(), m_early.end(),
                                            [](const Event &e) { return std::holds_alternative<Chunk>(e); });
            auto &text = std::get<Chunk>(*first).text;
            const qsizetype excess = m_earlySize - EarlyLimit;
            if (text.size() > excess) {
                text.remove(0, excess);
                m_earlySize -= excess;
            } else {
                m_earlySize -= text.size();
                m_early.erase(first);
            }
        }
        return;
    }
    post(Chunk{chunk});
}

void ConsoleStream::addError(const QString &error)
{
    if (m_closed)
        return;
    if (!m_everSubscribed) {
        m_early.push_back(Error{error});
        return;
    }
    post(Error{error});
}

void ConsoleStream::close()
{
    if (m_closed)
        return;
    // Set before the end is delivered, so text added from an end callback is dropped.
    m_closed = true;
    if (!m_everSubscribed) {
        m_early.push_back(End{});
        return;
    }
    post(End{});
}

void ConsoleStream::post(const Event &event)
{
    std::erase_if(m_subs, [](const auto &s) { return !s->alive(); });
    // Callbacks may subscribe and so change m_subs; the copy keeps the loop valid and its entries
    // alive.
    const auto snapshot = m_subs;
    for (const auto &sub : snapshot)
        deliver(*sub, event);
}

void ConsoleStream::deliver(Sub &sub, const Event &event)
{
    if (!sub.alive())
        return;
    try {
        if (const auto *chunk = std::get_if<Chunk>(&event)) {
            if (sub.onChunk)
                sub.onChunk(chunk->text);
        } else if (const auto *error = std::get_if<Error>(&event)) {
            if (sub.onError)
                sub.onError(error->text);
        } else if (sub.onEnd) {
            sub.onEnd();
        }
    } catch (...) {
        // An exception is reported here, so the remaining subscribers still get the event.
        SilentReport::report(std::current_exception(), QStringLiteral("ConsoleStream subscriber"));
    }
}
