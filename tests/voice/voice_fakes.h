#pragma once

#include "core/watch.h"
#include "platform/speech/speech_engine.h"
#include "platform/speech/speech_recognizer.h"

#include <QStringList>
#include <QTimer>
#include <memory>

// What the speakers and the microphone did, in order: "say <text>", "listen", "stop"
// (asked), "end" (the final result delivered).
using VoiceJournal = std::shared_ptr<QStringList>;

// Speech output that records every text with the voice it was given, and reports each
// end from the event loop unless held.
class RecordingSpeech : public SpeechEngine {
public:
    struct Line {
        QString text;
        QString voice;
    };
    QList<Line> lines;
    // Held: a text's end comes only with finish(); these texts are always held.
    bool hold = false;
    QStringList held;
    QString language;
    VoiceJournal journal;

    QStringList texts() const
    {
        QStringList out;
        for (const Line &line : lines)
            out << line.text;
        return out;
    }
    void setLanguage(const QString &value) override { language = value; }
    void setSpeechRate(double) override {}
    void setVolume(double) override {}
    void setPitch(double) override {}
    Utterance speak(const QString &text) override
    {
        lines.append({text, language});
        if (journal)
            journal->append(QStringLiteral("say ") + text);
        const Utterance utterance = Utterance(lines.size());
        m_last = utterance;
        const bool holding = held.contains(text);
        QTimer::singleShot(0, this, [this, utterance, holding] {
            Q_EMIT started(utterance);
            if (!hold && !holding)
                Q_EMIT completed(utterance);
        });
        return utterance;
    }
    void stop() override {}
    // Ends the text being spoken.
    void finish() { Q_EMIT completed(m_last); }

private:
    Utterance m_last = 0;
};

// A recogniser with the real engine's contract: statuses and results come from the
// event loop, never from inside a call; while listening its guesses change as the
// words come (partial results, no command); when the speaker pauses, and at the end, it
// names a command it heard for sure; listening ends with a final result of what was
// heard so far, by a limit or after stop(); and until that end, guesses still arrive
// after a stop was asked. A listen() while listening starts over, dropping the older
// listening. It is sure of words that are one of the listening's commands, unless told
// it is not.
class FakeRecognizer : public SpeechRecognizer {
public:
    bool available = true;
    bool noMicrophone = false;
    // The microphone is open: from listen() to the final result.
    bool listening = false;
    int listens = 0;
    int stops = 0;
    QStringList statuses;
    VoiceJournal journal;
    // Set: the initialisation waits for its value (a model still loading).
    std::shared_ptr<Watch<bool>> ready;
    // Whether a command heard is named as sure; the confidence of the words reported.
    bool sure = true;
    double confidence = 1.0;
    QList<Term> vocabulary;
    QStringList commands;

    void setVocabulary(QList<Term> terms) override { vocabulary = std::move(terms); }

    QCoro::Task<bool> initialize(ErrorCallback onError, StatusCallback onStatus) override
    {
        m_onError = std::move(onError);
        m_onStatus = std::move(onStatus);
        if (std::shared_ptr<Watch<bool>> gate = ready) {
            auto waiting = gate->next();
            co_await waiting;
        }
        co_return available;
    }
    QCoro::Task<void> listen(ResultCallback onResult, ListenOptions options) override
    {
        if (!available)
            co_return;
        m_onResult = std::move(onResult);
        commands = options.commands;
        const quint64 session = ++m_session;
        listening = true;
        m_stopping = false;
        m_heard.clear();
        ++listens;
        note(QStringLiteral("listen"));
        QTimer::singleShot(0, this, [this, session] {
            if (session == m_session && listening)
                status(SpeechRecognizer::listening);
        });
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        if (!listening || m_stopping)
            co_return;
        m_stopping = true;
        note(QStringLiteral("stop"));
        const quint64 session = m_session;
        QTimer::singleShot(0, this, [this, session] {
            if (session == m_session)
                end();
        });
        co_return;
    }
    bool isListening() const override { return listening; }
    bool microphoneMissing() const override { return noMicrophone; }

    // A guess at what is being said.
    void hear(const QString &words)
    {
        if (!listening)
            return;
        m_heard = words;
        if (m_onResult)
            m_onResult({words, false, confidence, {}});
    }
    // The speaker paused after these words: the command among them, if sure.
    void pause(const QString &words)
    {
        if (!listening)
            return;
        m_heard = words;
        if (m_onResult)
            m_onResult({words, false, confidence, commandIn(words), true});
    }
    // The speaker fell silent: the final result, then the end.
    void finish(const QString &words)
    {
        if (!listening)
            return;
        m_heard = words;
        end();
    }
    // Listening ends (a limit, or the stop asked): what was heard so far as the final
    // result, then "notListening" and, unless listening started again, "done".
    void end()
    {
        if (!listening)
            return;
        listening = false;
        note(QStringLiteral("end"));
        if (m_onResult)
            m_onResult({m_heard, true, confidence, commandIn(m_heard)});
        status(SpeechRecognizer::notListening);
        if (!listening)
            status(SpeechRecognizer::done);
    }
    // The microphone fails as listening starts.
    void fail(const QString &error)
    {
        if (m_onError)
            m_onError(error);
        end();
    }

private:
    QString commandIn(const QString &words) const
    {
        const QString phrase = words.toLower().simplified();
        return sure && commands.contains(phrase) ? phrase : QString();
    }
    void note(const QString &event)
    {
        if (journal)
            journal->append(event);
    }
    void status(const QString &value)
    {
        statuses << value;
        if (m_onStatus)
            m_onStatus(value);
    }
    ErrorCallback m_onError;
    StatusCallback m_onStatus;
    ResultCallback m_onResult;
    quint64 m_session = 0;
    bool m_stopping = false;
    QString m_heard;
};
