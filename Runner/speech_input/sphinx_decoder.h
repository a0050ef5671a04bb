#pragma once

#include "noise_suppressor.h"
#include "platform/speech/heard_stretch.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

typedef struct ps_decoder_s ps_decoder_t;
typedef struct cmd_ln_s cmd_ln_t;
typedef struct ngram_model_s ngram_model_t;

// One language's decoding with pocketsphinx, used from one thread. Dictation runs on the
// language model; each time the speaker pauses, a second, closed search that knows only
// the listening's command phrases (and the phrases with every other letter in place of
// a command's letter) decodes the same stretch of audio, with the dictation's reading as
// one more phrase; HeardStretch judges what both measured. Each listening starts from the
// same state (the model's spectral mean, fresh noise statistics), so that what the last
// one heard does not change what the next hears; the closed search hears a stretch as the
// dictation heard it. Both hear the audio after the noise suppressor. A command's letter is
// looked at a second time (see confirmsLetter).
class SphinxDecoder {
public:
    struct Term {
        QString word;
        QString saidAs;
    };
    using Verdict = HeardStretch::Verdict;

    // The suppressor before both searches, whether it notches out a mains hum, and whether
    // the recogniser removes noise itself.
    explicit SphinxDecoder(NoiseSuppressor::Kind suppressor = NoiseSuppressor::Kind::WebRtc, bool removeNoise = true,
                           bool removeHum = true)
        : m_suppressor(suppressor, removeHum)
        , m_removeNoise(removeNoise)
    {
    }
    SphinxDecoder(const SphinxDecoder &) = delete;
    SphinxDecoder &operator=(const SphinxDecoder &) = delete;
    ~SphinxDecoder();

    // Loads the model and adds the terms its dictionary lacks (to the language model too).
    // Empty on success, else why the model cannot be used. A load that finds *cancel set
    // between its steps stops there and frees what it made.
    QString open(const QString &modelDirectory, const QList<Term> &terms, const std::atomic<bool> *cancel = nullptr);
    void close();
    bool isOpen() const { return m_decoder; }
    int termsAdded() const { return m_termsAdded; }

    // Starts a listening for the given command phrases (lower-case words and letters).
    void begin(const QStringList &commands);
    // The verdict on a stretch of speech that ended within these samples.
    std::optional<Verdict> feed(const int16_t *samples, size_t count);
    // The words of the listening so far, the current stretch's guess included.
    QString hypothesis() const;
    // Ends the listening: its words, the last stretch's command, the least confidence.
    Verdict finish();

    qint64 heard() const { return m_heard; }
    qint64 sinceSpeech() const { return m_heard - m_lastSpeech; }

private:
    // The live spectral mean, whole.
    struct MeanState {
        std::vector<float> mean, variance, sum;
        int frames = 0;
    };
    MeanState mean() const;
    void setMean(const MeanState &state);

    Verdict endStretch();
    // The closed search's measures of the stretch, beside the dictation's reading.
    HeardStretch::Measures measure(const QStringList &entries);
    // Where the closed search heard its phrase's letter, in frames of the stretch.
    struct HeardLetter {
        QString said;
        int from = 0;
        int to = -1;
    };
    // Whether a second look hears the letter too: the letters alone on its frames, else the
    // closed search again on the stretch cleaned the second way (NoiseSuppressor::second),
    // whose best phrase must be this one. Each changes one thing: the context or the
    // cleaning. The wrong letter that acted moved with both (a quiet "b" heard as a sure
    // "d" was "p" in both); every right one of the voice table held in one at least. Some
    // wrong letters hold in both: this is a guard, not a proof.
    bool confirmsLetter(const HeardLetter &letter, const QStringList &phrase, const MeanState &after);
    // The best words of the given search on these samples, from the stretch's starting mean.
    QStringList decodeWith(const char *search, const int16_t *samples, size_t count, const MeanState &after);
    // Decodes the samples in one piece with the active search.
    void decodeWhole(const int16_t *samples, size_t count);
    void startUtterance();

    NoiseSuppressor m_suppressor;
    bool m_removeNoise = true;
    cmd_ln_t *m_config = nullptr;
    ps_decoder_t *m_decoder = nullptr;
    // Language models the decoder's mixed model is made of.
    std::vector<ngram_model_t *> m_models;
    int m_termsAdded = 0;
    bool m_inUtterance = false;
    bool m_inSpeech = false;
    qint64 m_heard = 0;
    qint64 m_lastSpeech = 0;
    // The audio of the current stretch, for the closed search, and the same cleaned the
    // second way.
    std::vector<int16_t> m_stretch;
    std::vector<int16_t> m_secondStretch;
    // What the last stretch's second look heard, for the trace.
    QString m_secondLook;
    QStringList m_commands;
    // Each command and competing phrase as dictionary words.
    QList<QStringList> m_phrases;
    QStringList m_words;
    std::optional<Verdict> m_last;
    double m_confidence = 1.0;
    // The mean every listening starts from, and the one the current stretch started with.
    MeanState m_prior;
    MeanState m_stretchMean;
};
