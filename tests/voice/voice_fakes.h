#pragma once

#include "platform/speech/speech_engine.h"
#include "platform/speech/speech_recognizer.h"

#include <QStringList>
#include <QTimer>

// Speech output that records every text with the voice it was given, and reports each
// end from the event loop unless held.
class RecordingSpeech : public SpeechEngine {
public:
    struct Line {
        QString text;
        QString voice;
    };
    QList<Line> lines;
    bool hold = false;
    QString language;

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
        const Utterance utterance = Utterance(lines.size());
        m_last = utterance;
        QTimer::singleShot(0, this, [this, utterance] {
            Q_EMIT started(utterance);
            if (!hold)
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

// A recogniser that hears what the test says, with statuses as the real one reports them.
class FakeRecognizer : public SpeechRecognizer {
public:
    bool available = true;
    bool listening = false;
    int listens = 0;
    int stops = 0;
    QStringList statuses;

    QCoro::Task<bool> initialize(ErrorCallback onError, StatusCallback onStatus) override
    {
        m_onError = std::move(onError);
        m_onStatus = std::move(onStatus);
        co_return available;
    }
    QCoro::Task<void> listen(ResultCallback onResult, ListenOptions) override
    {
        m_onResult = std::move(onResult);
        listening = true;
        ++listens;
        status(SpeechRecognizer::listening);
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        if (listening)
            end();
        co_return;
    }
    bool isListening() const override { return listening; }

    void hear(const QString &words, bool isFinal = true)
    {
        if (m_onResult)
            m_onResult({words, isFinal});
    }
    // Listening ends by a limit.
    void end()
    {
        listening = false;
        status(SpeechRecognizer::notListening);
        status(SpeechRecognizer::done);
    }

private:
    void status(const QString &value)
    {
        statuses << value;
        if (m_onStatus)
            m_onStatus(value);
    }
    ErrorCallback m_onError;
    StatusCallback m_onStatus;
    ResultCallback m_onResult;
};
