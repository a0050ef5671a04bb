#include "platform/speech/heard_stretch.h"

#include <algorithm>

namespace {

bool isSpelledLetter(const QString &word) { return word.size() == 1 && word.at(0).isLower() && word.at(0).isLetter(); }

} // namespace

HeardStretch::Verdict HeardStretch::judge(const Measures &measures, const QStringList &commands)
{
    Verdict verdict;
    verdict.words = measures.reading.join(QLatin1Char(' '));
    // The closed search heard something else: the words may be a command misheard, or a
    // command words the dictation did not hear.
    if (measures.reading.isEmpty() || measures.closed != measures.reading)
        return verdict;
    const QString phrase = measures.closed.join(QLatin1Char(' '));
    if (commands.contains(phrase)) {
        const auto letter = std::find_if(measures.closed.cbegin(), measures.closed.cend(), isSpelledLetter);
        const bool hasLetter = letter != measures.closed.cend();
        const bool lastsAsLetter = !hasLetter
                                   || (measures.letterSeconds >= shortestLetter && measures.letterSeconds <= longestLetter);
        const bool soundsAsLetter =
            !hasLetter || hissingLetters.contains(letter->at(0)) || measures.letterHiss <= longestBurst;
        // A command not heard for sure is no sentence either.
        if (measures.afterWords || measures.certainty < commandCertainty || measures.letterMargin < letterMargin
            || measures.coverage < coverage || measures.gapInside || !lastsAsLetter || !soundsAsLetter
            || !measures.letterConfirmed)
            return verdict;
        verdict.command = phrase;
        verdict.confidence = measures.certainty;
        return verdict;
    }
    // Rivals share what the phrase's least certain word leaves. Words the dictation itself
    // barely believes are no sentence: misheard commands came out as such ("on sunday").
    const bool wellAhead = measures.certainty - (1 - measures.certainty) >= sentenceMargin;
    if (!wellAhead || measures.readingCertainty < readingCertainty || measures.speechSeconds <= longestCommand)
        return verdict;
    verdict.confidence = measures.certainty;
    return verdict;
}
