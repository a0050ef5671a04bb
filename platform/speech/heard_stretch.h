#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// What one stretch of speech (from a pause to the next) came to, from what a recogniser's
// two searches measured on it: the dictation on the language model, and a closed search
// that knows only the listening's command phrases (each letter command with every other
// letter in its place) and the dictation's reading as one more phrase.
//
// A command counts only when every measure is sure of it: both searches heard the same
// phrase, as the listening's first words; the closed search is sure of each word; its
// letter beats every other letter by a margin; and the phrase accounts for the speech (it
// covers most of its frames, with no filler or silence between its words, a letter lasts
// as long as a letter does, and a letter whose name has no hiss, as "d" has none, holds
// none longer than a stop's burst: the closed search took a slow, low "c" for "d" with
// every other measure sure), and a second look hears the letter too (a quiet "b" was a
// sure "d" with every other measure sure, and a "p" on a second look). Words that are no
// command are sure only when the closed search heard them too, well ahead of every rival,
// the dictation believes each of its words, and they last longer than a command said
// slowly. The dictation's own belief is no measure of a command: it turned away two in
// five of the right ones and no wrong one the other measures let through.
struct HeardStretch {
    struct Measures {
        // The dictation's words, plain ("b" for the dictionary's "b.").
        QStringList reading;
        // The posterior of the dictation's least certain word.
        double readingCertainty = 0;
        // The closed search's best phrase, plain.
        QStringList closed;
        // The posterior of the least certain word of that phrase.
        double certainty = 0;
        // The phrase's letter's posterior less the next best letter's over the same frames;
        // 1 when the phrase has no letter.
        double letterMargin = 1;
        // The share of the stretch's speech frames inside the phrase's span. Speech frames
        // stand well above the room's steady noise, read before the first word.
        double coverage = 0;
        // Filler or silence between the phrase's first and last word.
        bool gapInside = false;
        // A second look heard the letter too (the letters alone on its frames, or the same
        // search on the audio cleaned another way); true when the phrase has no letter.
        bool letterConfirmed = true;
        // How long the phrase's letter lasts; 0 when it has none.
        double letterSeconds = 0;
        // The longest run of the letter's speech frames that hiss (their power centred
        // above a quarter of the sampling rate, as in an "s"); 0 when it has no letter.
        double letterHiss = 0;
        // From the stretch's first speech frame to its last: under a steady hum a word
        // said alone lasts as long as said, not as long as the hum.
        double speechSeconds = 0;
        // Words were heard earlier in the listening.
        bool afterWords = false;
    };
    struct Verdict {
        QString words;
        // One of the commands, as given; empty when none was heard for sure.
        QString command;
        // How sure the words are, and that they are not a misheard command: the closed
        // search's certainty when every rule holds, else 0.
        double confidence = 0;
    };

    static constexpr double commandCertainty = 0.55;
    static constexpr double letterMargin = 0.3;
    static constexpr double coverage = 0.8;
    static constexpr double shortestLetter = 0.12;
    static constexpr double longestLetter = 0.8;
    // Letters whose names hold a hiss ("see", "ef", "gee", "aitch", "jay", "ess", "ex",
    // "zee"); in any other, a hiss longer than this is no part of the letter.
    static inline const QString hissingLetters = QStringLiteral("cfghjsxz");
    static constexpr double longestBurst = 0.03;
    // The dictation's own least posterior for words that may be sent on.
    static constexpr double readingCertainty = 0.05;
    // The closed search's certainty of words that are no command, over all its rivals.
    static constexpr double sentenceMargin = 0.2;
    // A command said slowly lasts up to about this.
    static constexpr double longestCommand = 1.3;

    // commands: lower-case phrases of words and single letters.
    static Verdict judge(const Measures &measures, const QStringList &commands);
};
Q_DECLARE_METATYPE(HeardStretch::Measures)
