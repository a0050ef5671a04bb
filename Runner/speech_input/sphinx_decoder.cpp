#include "sphinx_decoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryFile>

#include <pocketsphinx.h>
#include <ps_lattice.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

constexpr const char *kDictation = "dictation";
constexpr const char *kCommands = "commands";
constexpr const char *kLetters = "letters";
// The acoustic scale of the closed search's posteriors, as pocketsphinx's own default.
constexpr float kAcousticScale = 1.0f / 20.0f;
// The share of the subject's words in the language model: each about as likely as a word
// seen once in a few thousand.
constexpr float32 kTermsWeight = 0.02f;
// Audio kept before speech starts, for the closed search.
constexpr size_t kLeadSamples = 16000;
// The decoder's frames: 100 a second.
constexpr size_t kFrameSamples = 160;
constexpr double kFramesPerSecond = 100;
// A frame is speech when it is within this of the stretch's loudest, above a floor, and
// well above the room's noise.
constexpr double kSpeechRangeDb = 30;
constexpr double kSpeechFloor = 60; // RMS, of 32768
constexpr double kAboveNoiseDb = 6;
// The room's noise is read from the frames before the first word, when there are this
// many; the last few, where the word may already start, are left out.
constexpr int kNoiseFrames = 10;
constexpr int kOnsetFrames = 3;
// The letters alone are heard on the letter's frames and this much either side.
constexpr int kLetterPadFrames = 5;
// Else from the quietest tenth of the stretch: its lead and the pause that ended it.
constexpr double kQuietShare = 0.1;
constexpr double kHissRise = 2;

struct FrameEnergy {
    std::vector<double> power;
    std::vector<double> rise;
};

// Each frame's power, and the power of its first difference.
FrameEnergy frameEnergy(const std::vector<int16_t> &audio)
{
    const size_t frames = audio.size() / kFrameSamples;
    FrameEnergy energy{std::vector<double>(frames), std::vector<double>(frames)};
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0, change = 0;
        for (size_t i = f * kFrameSamples; i < (f + 1) * kFrameSamples; ++i) {
            sum += double(audio[i]) * audio[i];
            const double step = i > 0 ? double(audio[i]) - audio[i - 1] : 0.0;
            change += step * step;
        }
        energy.power[f] = sum / kFrameSamples;
        energy.rise[f] = change / kFrameSamples;
    }
    return energy;
}

// The power of the room's steady noise: the median frame before the first word, else
// the quietest tenth's loudest.
double noiseFloor(const std::vector<double> &power, int firstWord)
{
    if (power.empty())
        return 0;
    const int lead = std::min(firstWord - kOnsetFrames, int(power.size()));
    std::vector<double> sample = lead >= kNoiseFrames ? std::vector<double>(power.cbegin(), power.cbegin() + lead) : power;
    const size_t at = lead >= kNoiseFrames ? sample.size() / 2 : size_t(double(sample.size() - 1) * kQuietShare);
    std::nth_element(sample.begin(), sample.begin() + qsizetype(at), sample.end());
    return sample[at];
}

struct FrameKinds {
    std::vector<bool> speech;
    std::vector<bool> hiss;
};

// Which frames hold speech, by their energy over the room's noise, and which of those
// hiss: the power of their first difference is at least twice their own, as for a
// spectrum centred above a quarter of the sampling rate (an "s", never a vowel or a
// voiced stop). Counted by energy alone, a steady hum made every frame speech: a word
// said in it lasted as long as the listening.
FrameKinds frameKinds(const FrameEnergy &energy, double noise)
{
    const std::vector<double> &power = energy.power;
    const size_t frames = power.size();
    const double loudest = power.empty() ? 0 : *std::max_element(power.cbegin(), power.cend());
    const double floor = std::max({loudest * std::pow(10.0, -kSpeechRangeDb / 10), kSpeechFloor * kSpeechFloor,
                                   noise * std::pow(10.0, kAboveNoiseDb / 10)});
    FrameKinds kinds{std::vector<bool>(frames), std::vector<bool>(frames)};
    for (size_t f = 0; f < frames; ++f) {
        kinds.speech[f] = power[f] >= floor;
        kinds.hiss[f] = kinds.speech[f] && energy.rise[f] >= kHissRise * power[f];
    }
    return kinds;
}

bool isFiller(const char *word) { return !word || word[0] == '<' || word[0] == '[' || word[0] == '+'; }

// "option(2)" is "option"; "b." (the letter as the dictionary spells it) is "b".
QString plainWord(const char *word)
{
    QString plain = QString::fromUtf8(word);
    if (const qsizetype paren = plain.indexOf(QLatin1Char('(')); paren > 0)
        plain.truncate(paren);
    if (plain.size() == 2 && plain.at(1) == QLatin1Char('.') && plain.at(0).isLetter())
        plain.truncate(1);
    return plain;
}

bool isLetter(const QString &word) { return word.size() == 1 && word.at(0) >= QLatin1Char('a') && word.at(0) <= QLatin1Char('z'); }

QString pronunciation(ps_decoder_t *decoder, const QString &word)
{
    const QByteArray key = word.toUtf8();
    char *phones = ps_lookup_word(decoder, key.constData());
    if (!phones)
        return {};
    QString found = QString::fromUtf8(phones);
    std::free(phones);
    return found;
}

bool known(ps_decoder_t *decoder, const QString &word) { return !pronunciation(decoder, word).isEmpty(); }

// A letter as the dictionary spells it alone ("b." is B IY, where "a" alone is AH).
QString letterWord(ps_decoder_t *decoder, const QString &letter)
{
    const QString spelled = letter + QLatin1Char('.');
    return known(decoder, spelled) ? spelled : letter;
}

} // namespace

SphinxDecoder::~SphinxDecoder() { close(); }

QString SphinxDecoder::open(const QString &modelDirectory, const QList<Term> &terms, const std::atomic<bool> *cancel)
{
    const auto cancelled = [this, cancel] {
        if (!cancel || !cancel->load())
            return false;
        close();
        return true;
    };
    const QString stopped = QStringLiteral("the speech model's load was stopped");
    const QDir dir(modelDirectory);
    const QString hmm = dir.filePath(QStringLiteral("en-us"));
    const QString lm = dir.filePath(QStringLiteral("en-us.lm.bin"));
    const QString dict = dir.filePath(QStringLiteral("cmudict-en-us.dict"));
    for (const QString &path : {hmm, lm, dict})
        if (!QFileInfo::exists(path))
            return QStringLiteral("no speech model at %1").arg(path);
    // The decoder's own chatter would flood the console.
    err_set_logfp(nullptr);
    const QByteArray hmmPath = QFile::encodeName(hmm);
    const QByteArray lmPath = QFile::encodeName(lm);
    const QByteArray dictPath = QFile::encodeName(dict);
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmmPath.constData(), "-dict", dictPath.constData(),
                           "-samprate", "16000", "-remove_noise", m_removeNoise ? "yes" : "no", nullptr);
    if (!m_config)
        return QStringLiteral("the speech model's settings were refused");
    m_decoder = ps_init(m_config);
    if (!m_decoder) {
        close();
        return QStringLiteral("the speech model at %1 could not be loaded").arg(modelDirectory);
    }
    if (cancelled())
        return stopped;

    // The subject's words, each once, said as the dictionary's words and letters.
    QList<std::pair<QByteArray, QByteArray>> additions;
    QSet<QString> seen;
    for (const Term &term : terms) {
        const QString word = term.word.trimmed().toLower();
        if (word.isEmpty() || word.contains(QLatin1Char(' ')) || seen.contains(word) || known(m_decoder, word))
            continue;
        QStringList phones;
        const QStringList parts = term.saidAs.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const QString said = pronunciation(m_decoder, isLetter(part) ? letterWord(m_decoder, part) : part);
            if (said.isEmpty()) {
                phones.clear();
                break;
            }
            phones << said;
        }
        if (phones.isEmpty())
            continue;
        seen.insert(word);
        additions.append({word.toUtf8(), phones.join(QLatin1Char(' ')).toUtf8()});
    }
    // Into the dictionary, and into a small language model of their own that the large one
    // is mixed with: added to the large model, some tens of words corrupted its word map
    // and the decoder crashed on them.
    for (const auto &[word, phones] : std::as_const(additions))
        ps_add_word(m_decoder, word.constData(), phones.constData(), FALSE);
    if (cancelled())
        return stopped;
    ngram_model_t *general = ngram_model_read(m_config, lmPath.constData(), NGRAM_AUTO, ps_get_logmath(m_decoder));
    if (!general) {
        close();
        return QStringLiteral("the language model at %1 could not be loaded").arg(lm);
    }
    ngram_model_t *model = general;
    if (!additions.isEmpty()) {
        QTemporaryFile arpa;
        QByteArray text = "\\data\\\nngram 1=" + QByteArray::number(additions.size() + 2) + "\n\n\\1-grams:\n";
        const QByteArray each = QByteArray::number(-std::log10(double(additions.size())), 'f', 4);
        text += "-99 <s> 0\n-99 </s> 0\n";
        for (const auto &[word, phones] : std::as_const(additions))
            text += each + ' ' + word + " 0\n";
        text += "\n\\end\\\n";
        ngram_model_t *terms = nullptr;
        if (arpa.open() && arpa.write(text) == text.size() && arpa.flush())
            terms = ngram_model_read(m_config, QFile::encodeName(arpa.fileName()).constData(), NGRAM_ARPA,
                                     ps_get_logmath(m_decoder));
        ngram_model_t *models[] = {general, terms};
        const char *names[] = {"general", "terms"};
        const float32 weights[] = {1.0f - kTermsWeight, kTermsWeight};
        if (ngram_model_t *mixed =
                terms ? ngram_model_set_init(m_config, models, const_cast<char **>(names), weights, 2) : nullptr) {
            // The set does not free its models: they are freed with the decoder.
            m_models = {general, terms};
            model = mixed;
            m_termsAdded = int(additions.size());
        } else if (terms) {
            ngram_model_free(terms);
        }
    }
    const int made = ps_set_lm(m_decoder, kDictation, model);
    ngram_model_free(model);
    if (made < 0 || ps_set_search(m_decoder, kDictation) < 0) {
        close();
        return QStringLiteral("the language model at %1 could not be used").arg(lm);
    }
    // Every letter alone, for a second look at a command's letter.
    fsg_model_t *letters = fsg_model_init(kLetters, ps_get_logmath(m_decoder), 1.0f, 2);
    letters->start_state = 0;
    letters->final_state = 1;
    for (char c = 'a'; c <= 'z'; ++c) {
        const QByteArray word = letterWord(m_decoder, QString(QLatin1Char(c))).toUtf8();
        fsg_model_trans_add(letters, 0, 1, 0, fsg_model_word_add(letters, word.constData()));
    }
    const int lettersSet = ps_set_fsg(m_decoder, kLetters, letters);
    fsg_model_free(letters);
    if (lettersSet < 0) {
        close();
        return QStringLiteral("the speech model at %1 could not be used").arg(modelDirectory);
    }
    if (cancelled())
        return stopped;
    m_prior = mean();
    return {};
}

SphinxDecoder::MeanState SphinxDecoder::mean() const
{
    MeanState state;
    const cmn_t *cmn = ps_get_feat(m_decoder)->cmn_struct;
    if (!cmn)
        return state;
    const auto copy = [cmn](const mfcc_t *from) {
        return from ? std::vector<float>(from, from + cmn->veclen) : std::vector<float>();
    };
    state.mean = copy(cmn->cmn_mean);
    state.variance = copy(cmn->cmn_var);
    state.sum = copy(cmn->sum);
    state.frames = cmn->nframe;
    return state;
}

void SphinxDecoder::setMean(const MeanState &state)
{
    cmn_t *cmn = ps_get_feat(m_decoder)->cmn_struct;
    if (!cmn || state.mean.empty())
        return;
    const auto copy = [](const std::vector<float> &from, mfcc_t *to) {
        if (to && !from.empty())
            std::copy(from.cbegin(), from.cend(), to);
    };
    copy(state.mean, cmn->cmn_mean);
    copy(state.variance, cmn->cmn_var);
    copy(state.sum, cmn->sum);
    cmn->nframe = state.frames;
}

void SphinxDecoder::close()
{
    if (m_decoder)
        ps_free(m_decoder);
    for (ngram_model_t *model : m_models)
        ngram_model_free(model);
    m_models.clear();
    if (m_config)
        cmd_ln_free_r(m_config);
    m_decoder = nullptr;
    m_config = nullptr;
    m_inUtterance = false;
}

void SphinxDecoder::begin(const QStringList &commands)
{
    if (m_inUtterance)
        ps_end_utt(m_decoder);
    m_inUtterance = false;
    m_commands.clear();
    m_phrases.clear();
    QSet<QString> phrases;
    for (const QString &command : commands) {
        const QStringList words = command.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool hearable = !words.isEmpty();
        for (const QString &word : words)
            hearable = hearable && (isLetter(word) || known(m_decoder, word));
        if (!hearable)
            continue;
        m_commands << words.join(QLatin1Char(' '));
        // A letter is heard against every other letter: B, C, D, E, G, P, T, V sound alike.
        const auto letter = std::find_if(words.cbegin(), words.cend(), isLetter);
        QList<QStringList> variants;
        if (letter == words.cend()) {
            variants << words;
        } else {
            for (char c = 'a'; c <= 'z'; ++c) {
                QStringList variant = words;
                variant[letter - words.cbegin()] = QString(QLatin1Char(c));
                variants << variant;
            }
        }
        for (QStringList variant : variants) {
            for (QString &word : variant)
                if (isLetter(word))
                    word = letterWord(m_decoder, word);
            if (!phrases.contains(variant.join(QLatin1Char(' ')))) {
                phrases.insert(variant.join(QLatin1Char(' ')));
                m_phrases << variant;
            }
        }
    }
    m_heard = 0;
    m_lastSpeech = 0;
    m_inSpeech = false;
    m_words.clear();
    m_last.reset();
    m_confidence = 1.0;
    m_stretch.clear();
    m_secondStretch.clear();
    m_suppressor.reset();
    // As the last listening left it, the decoder heard a repeated letter otherwise.
    ps_start_stream(m_decoder);
    setMean(m_prior);
    startUtterance();
}

void SphinxDecoder::startUtterance()
{
    ps_set_search(m_decoder, kDictation);
    m_stretchMean = mean();
    ps_start_utt(m_decoder);
    m_inUtterance = true;
}

std::optional<SphinxDecoder::Verdict> SphinxDecoder::feed(const int16_t *raw, size_t rawCount)
{
    if (!m_inUtterance)
        return std::nullopt;
    const std::vector<int16_t> clean = m_suppressor.process(raw, rawCount);
    if (clean.empty())
        return std::nullopt;
    const int16_t *samples = clean.data();
    const size_t count = clean.size();
    ps_process_raw(m_decoder, samples, count, FALSE, FALSE);
    m_heard += qint64(count);
    m_stretch.insert(m_stretch.end(), samples, samples + count);
    const std::vector<int16_t> &second = m_suppressor.second();
    m_secondStretch.insert(m_secondStretch.end(), second.cbegin(), second.cend());
    const bool speech = ps_get_in_speech(m_decoder);
    if (speech) {
        m_lastSpeech = m_heard;
        m_inSpeech = true;
        return std::nullopt;
    }
    if (m_inSpeech) {
        // The speaker paused: the stretch is judged and the next one starts.
        m_inSpeech = false;
        Verdict verdict = endStretch();
        startUtterance();
        return verdict;
    }
    // Silence so far: only its end is needed before the speech.
    if (m_stretch.size() > 2 * kLeadSamples) {
        m_stretch.erase(m_stretch.begin(), m_stretch.end() - qsizetype(kLeadSamples));
        m_secondStretch.erase(m_secondStretch.begin(), m_secondStretch.end() - qsizetype(kLeadSamples));
    }
    return std::nullopt;
}

QString SphinxDecoder::hypothesis() const
{
    QStringList words = m_words;
    if (m_inUtterance && m_inSpeech)
        if (int32 score = 0; const char *guess = ps_get_hyp(m_decoder, &score))
            words << QString::fromUtf8(guess).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &word : words)
        word = plainWord(word.toUtf8().constData());
    return words.join(QLatin1Char(' '));
}

SphinxDecoder::Verdict SphinxDecoder::endStretch()
{
    QElapsedTimer judging;
    judging.start();
    m_secondLook = QStringLiteral("none");
    ps_end_utt(m_decoder);
    m_inUtterance = false;
    QStringList entries;
    double least = 1.0;
    for (ps_seg_t *segment = ps_seg_iter(m_decoder); segment; segment = ps_seg_next(segment)) {
        const char *word = ps_seg_word(segment);
        if (isFiller(word))
            continue;
        int32 acoustic = 0, language = 0, backoff = 0;
        least = std::min(least, logmath_exp(ps_get_logmath(m_decoder), ps_seg_prob(segment, &acoustic, &language, &backoff)));
        entries << QString::fromUtf8(word);
    }
    HeardStretch::Measures measures = measure(entries);
    measures.readingCertainty = least;
    measures.afterWords = !m_words.isEmpty();
    const Verdict verdict = HeardStretch::judge(measures, m_commands);
    // SIMTRIAL_VOICE_TRACE set: what each stretch came to, to find where a command is lost.
    static const bool trace = qEnvironmentVariableIsSet("SIMTRIAL_VOICE_TRACE");
    if (trace)
        std::fprintf(stderr,
                     "[voice trace] hum %g Hz | dictation \"%s\" (kept \"%s\", least posterior %.3f) | closed search "
                     "\"%s\" (%.3f, letter margin %.3f) | coverage %.2f, gap %d, letter %.2f s, hiss %.2f s, speech %.2f s, "
                     "after words %d | second look %s | command \"%s\", confidence %.3f (%lld ms)\n",
                     m_suppressor.hum(), qPrintable(entries.join(QLatin1Char(' '))),
                     qPrintable(measures.reading.join(QLatin1Char(' '))), measures.readingCertainty,
                     qPrintable(measures.closed.join(QLatin1Char(' '))), measures.certainty, measures.letterMargin,
                     measures.coverage, int(measures.gapInside), measures.letterSeconds, measures.letterHiss,
                     measures.speechSeconds, int(measures.afterWords), qPrintable(m_secondLook),
                     qPrintable(verdict.command), verdict.confidence, static_cast<long long>(judging.elapsed()));
    m_stretch.clear();
    m_secondStretch.clear();
    if (!measures.reading.isEmpty()) {
        m_words << measures.reading;
        m_confidence = std::min(m_confidence, verdict.confidence);
        m_last = verdict;
    }
    return verdict;
}

HeardStretch::Measures SphinxDecoder::measure(const QStringList &entries)
{
    HeardStretch::Measures measures;
    QStringList readingWords;
    for (const QString &entry : entries) {
        const QByteArray bytes = entry.toUtf8();
        measures.reading << plainWord(bytes.constData());
        QString word = entry;
        if (const qsizetype paren = word.indexOf(QLatin1Char('(')); paren > 0)
            word.truncate(paren);
        readingWords << word;
    }
    if (measures.reading.isEmpty() || m_phrases.isEmpty())
        return measures;

    QList<QStringList> phrases = m_phrases;
    bool readingListed = false;
    for (const QStringList &phrase : std::as_const(phrases)) {
        QStringList plain;
        for (const QString &word : phrase)
            plain << plainWord(word.toUtf8().constData());
        readingListed = readingListed || plain == measures.reading;
    }
    if (!readingListed)
        phrases << readingWords;

    logmath_t *lmath = ps_get_logmath(m_decoder);
    int states = 2;
    for (const QStringList &phrase : std::as_const(phrases))
        states += int(phrase.size()) - 1;
    fsg_model_t *fsg = fsg_model_init(kCommands, lmath, 1.0f, states);
    fsg->start_state = 0;
    fsg->final_state = 1;
    int next = 2;
    for (const QStringList &phrase : std::as_const(phrases)) {
        int from = 0;
        for (qsizetype i = 0; i < phrase.size(); ++i) {
            const int to = i + 1 == phrase.size() ? 1 : next++;
            const QByteArray word = phrase[i].toUtf8();
            fsg_model_trans_add(fsg, from, to, 0, fsg_model_word_add(fsg, word.constData()));
            from = to;
        }
    }
    const int set = ps_set_fsg(m_decoder, kCommands, fsg);
    fsg_model_free(fsg);
    if (set < 0 || ps_set_search(m_decoder, kCommands) < 0)
        return measures;
    // Heard as the dictation heard it: from the mean it started the stretch with.
    const MeanState after = mean();
    setMean(m_stretchMean);
    decodeWhole(m_stretch.data(), m_stretch.size());
    setMean(after);

    if (int32 score = 0; const char *best = ps_get_hyp(m_decoder, &score))
        for (const QString &word : QString::fromUtf8(best).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            measures.closed << plainWord(word.toUtf8().constData());

    // The phrase's place in the audio, and what lies between its words.
    int firstWord = -1;
    // Walked to its end: the iterator frees itself there.
    for (ps_seg_t *segment = ps_seg_iter(m_decoder); segment; segment = ps_seg_next(segment))
        if (firstWord < 0 && !isFiller(ps_seg_word(segment))) {
            int to = 0;
            ps_seg_frames(segment, &firstWord, &to);
        }
    const FrameEnergy energy = frameEnergy(m_stretch);
    const FrameKinds kinds = frameKinds(energy, noiseFloor(energy.power, firstWord));
    const std::vector<bool> &speech = kinds.speech;
    // Words whose frames never rise above the room's floor are no one's ("mm" made of a
    // hum): taken out of both readings when they agree, as if not heard.
    const bool agreed = measures.closed == measures.reading;
    QList<qsizetype> unheard;
    qsizetype position = -1;
    int first = -1, last = -1;
    QList<std::pair<int, int>> gaps;
    for (ps_seg_t *segment = ps_seg_iter(m_decoder); segment; segment = ps_seg_next(segment)) {
        int from = 0, to = 0;
        ps_seg_frames(segment, &from, &to);
        const char *entry = ps_seg_word(segment);
        if (isFiller(entry)) {
            if (first >= 0)
                gaps.append({from, to});
            continue;
        }
        ++position;
        bool above = false;
        for (int f = std::max(from, 0); f <= to && f < int(speech.size()); ++f)
            above = above || speech[size_t(f)];
        if (!above && agreed) {
            unheard.prepend(position);
            continue;
        }
        if (first < 0)
            first = from;
        last = to;
        if (isLetter(plainWord(entry))) {
            measures.letterSeconds = double(to - from + 1) / kFramesPerSecond;
            int run = 0, longest = 0;
            for (int f = std::max(from, 0); f <= to && f < int(kinds.hiss.size()); ++f) {
                run = kinds.hiss[size_t(f)] ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            measures.letterHiss = double(longest) / kFramesPerSecond;
        }
    }
    for (const qsizetype at : std::as_const(unheard)) {
        measures.closed.removeAt(at);
        measures.reading.removeAt(at);
    }
    measures.gapInside = std::any_of(gaps.cbegin(), gaps.cend(), [last](const auto &gap) { return gap.second < last; });
    int spoken = 0, covered = 0, firstSpeech = -1, lastSpeech = -1;
    for (int f = 0; f < int(speech.size()); ++f) {
        if (!speech[size_t(f)])
            continue;
        ++spoken;
        covered += f >= first && f <= last ? 1 : 0;
        firstSpeech = firstSpeech < 0 ? f : firstSpeech;
        lastSpeech = f;
    }
    measures.coverage = spoken > 0 && first >= 0 ? double(covered) / spoken : 0;
    measures.speechSeconds = spoken > 0 ? double(lastSpeech - firstSpeech + 1) / kFramesPerSecond : 0;

    // The closed search's certainty: the posterior of the least certain word of its best
    // path; its letter's margin: over the other letters said in the same frames.
    HeardLetter letter;
    if (ps_lattice_t *lattice = ps_get_lattice(m_decoder)) {
        if (ps_latlink_t *link = ps_lattice_bestpath(lattice, nullptr, 1.0f, kAcousticScale)) {
            ps_lattice_posterior(lattice, nullptr, kAcousticScale);
            measures.certainty = 1.0;
            ps_latlink_t *letterLink = nullptr;
            for (; link; link = ps_latlink_pred(link)) {
                const char *word = ps_latlink_word(lattice, link);
                if (isFiller(word))
                    continue;
                int32 acoustic = 0;
                measures.certainty = std::min(measures.certainty, logmath_exp(lmath, ps_latlink_prob(lattice, link, &acoustic)));
                if (isLetter(plainWord(word)))
                    letterLink = link;
            }
            if (letterLink) {
                int16 from = 0;
                const int to = ps_latlink_times(letterLink, &from);
                const int middle = (from + to) / 2;
                QHash<QString, double> letters;
                for (ps_latnode_iter_t *node = ps_latnode_iter(lattice); node; node = ps_latnode_iter_next(node))
                    for (ps_latlink_iter_t *exit = ps_latnode_exits(ps_latnode_iter_node(node)); exit;
                         exit = ps_latlink_iter_next(exit)) {
                        ps_latlink_t *other = ps_latlink_iter_link(exit);
                        int16 start = 0;
                        const int end = ps_latlink_times(other, &start);
                        const QString word = plainWord(ps_latlink_word(lattice, other));
                        if (start > middle || end < middle || !isLetter(word))
                            continue;
                        int32 acoustic = 0;
                        letters[word] += logmath_exp(lmath, ps_latlink_prob(lattice, other, &acoustic));
                    }
                const QString said = plainWord(ps_latlink_word(lattice, letterLink));
                double rival = 0;
                for (auto it = letters.cbegin(); it != letters.cend(); ++it)
                    if (it.key() != said)
                        rival = std::max(rival, it.value());
                measures.letterMargin = letters.value(said) - rival;
                letter = {said, from, to};
            }
        }
    }
    if (!letter.said.isEmpty()) {
        measures.letterConfirmed = false;
        // Only where the letter could act: both searches heard this command.
        if (measures.closed == measures.reading && m_commands.contains(measures.closed.join(QLatin1Char(' '))))
            measures.letterConfirmed = confirmsLetter(letter, measures.closed, after);
    }
    ps_set_search(m_decoder, kDictation);
    return measures;
}

bool SphinxDecoder::confirmsLetter(const HeardLetter &letter, const QStringList &phrase, const MeanState &after)
{
    QElapsedTimer looking;
    looking.start();
    const size_t from = size_t(std::max(0, letter.from - kLetterPadFrames)) * kFrameSamples;
    const size_t to = std::min(m_stretch.size(), size_t(letter.to + 1 + kLetterPadFrames) * kFrameSamples);
    const QString alone = from < to ? decodeWith(kLetters, m_stretch.data() + from, to - from, after).join(QLatin1Char(' '))
                                    : QString();
    m_secondLook = QStringLiteral("\"%1\" alone").arg(alone);
    if (alone == letter.said) {
        m_secondLook += QStringLiteral(" in %1 ms").arg(looking.elapsed());
        return true;
    }
    const QStringList cleanedSecond = decodeWith(kCommands, m_secondStretch.data(), m_secondStretch.size(), after);
    m_secondLook += QStringLiteral(", \"%1\" cleaned the second way in %2 ms")
                        .arg(cleanedSecond.join(QLatin1Char(' ')))
                        .arg(looking.elapsed());
    return cleanedSecond == phrase;
}

QStringList SphinxDecoder::decodeWith(const char *search, const int16_t *samples, size_t count, const MeanState &after)
{
    QStringList words;
    if (ps_set_search(m_decoder, search) < 0)
        return words;
    setMean(m_stretchMean);
    decodeWhole(samples, count);
    setMean(after);
    if (int32 score = 0; const char *best = ps_get_hyp(m_decoder, &score))
        for (const QString &word : QString::fromUtf8(best).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            words << plainWord(word.toUtf8().constData());
    return words;
}

void SphinxDecoder::decodeWhole(const int16_t *samples, size_t count)
{
    // Frames counted from the samples' start. Normalised on the stretch's own mean, the
    // closed search took more letters for others.
    ps_start_stream(m_decoder);
    ps_start_utt(m_decoder);
    ps_process_raw(m_decoder, samples, count, FALSE, FALSE);
    ps_end_utt(m_decoder);
}

SphinxDecoder::Verdict SphinxDecoder::finish()
{
    if (m_inUtterance && m_inSpeech)
        endStretch();
    else if (m_inUtterance) {
        ps_end_utt(m_decoder);
        m_inUtterance = false;
    }
    m_inSpeech = false;
    Verdict whole;
    whole.words = m_words.join(QLatin1Char(' '));
    whole.command = m_last ? m_last->command : QString();
    whole.confidence = m_words.isEmpty() ? 0.0 : m_confidence;
    return whole;
}
