#include "services/notebook_search_index.h"

#include "core/code_unit_class.h"
#include "core/ecma_regex.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace {

const CodeUnitClass &delimiters()
{
    static const CodeUnitClass members(
        EcmaRegex::compile(QStringLiteral("[ \\t\u3000,.\\?？!！\\(\\)（）:：/\\\\_\\-]")));
    return members;
}

const CodeUnitClass &chineseCharacters()
{
    static const CodeUnitClass members(EcmaRegex::compile(QStringLiteral("[\\u4e00-\\u9fa5]")));
    return members;
}

// Calls `term` with every piece between delimiters of at least 2 units, then with
// every pair of neighbouring Chinese characters (other text between them dropped),
// until `term` returns false.
template<typename F>
void forEachTerm(QStringView lowered, F &&term)
{
    const CodeUnitClass &delimiter = delimiters();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= lowered.size(); ++i) {
        if (i < lowered.size() && !delimiter.contains(lowered[i]))
            continue;
        if (i - start >= 2 && !term(lowered.sliced(start, i - start)))
            return;
        start = i + 1;
    }
    const CodeUnitClass &chinese = chineseCharacters();
    QChar previous;
    bool havePrevious = false;
    QChar pair[2];
    for (const QChar unit : lowered) {
        if (!chinese.contains(unit))
            continue;
        if (havePrevious) {
            pair[0] = previous;
            pair[1] = unit;
            if (!term(QStringView(pair, 2)))
                return;
        }
        previous = unit;
        havePrevious = true;
    }
}

// One of the 1024 bits of a pair signature.
uint pairBit(QChar first, QChar second)
{
    const quint32 h = quint32(first.unicode()) * 0x9E3779B1u ^ quint32(second.unicode()) * 0x85EBCA77u;
    return (h ^ h >> 16) & 1023u;
}

// 10 + 2 x the term's non-overlapping occurrences, or 0 when it does not occur.
int termScore(QStringView text, QStringView term)
{
    int count = 0;
    for (qsizetype at = text.indexOf(term); at >= 0; at = text.indexOf(term, at + term.size()))
        ++count;
    return count ? 10 + 2 * count : 0;
}

} // namespace

void NotebookSearchIndex::rebuild(const NotebookSession *session)
{
    m_active.clear();
    m_lowered.clear();
    m_documentLength.clear();
    m_signatures.clear();
    m_index.clear();
    if (!session)
        return;
    for (const NotebookSource &source : session->sources) {
        if (source.isEnabled)
            m_active.append(source.chunks);
    }
    m_lowered.reserve(m_active.size());
    m_documentLength.reserve(m_active.size());
    m_signatures.reserve(size_t(m_active.size()));
    for (int p = 0; p < m_active.size(); ++p) {
        const RagChunk &chunk = m_active.at(p);
        const QString document = chunk.document.toLower();
        m_documentLength.append(document.size());
        PairSignature &signature = m_signatures.emplace_back();
        for (qsizetype i = 1; i < document.size(); ++i) {
            const uint bit = pairBit(document[i - 1], document[i]);
            signature.bits[bit >> 6] |= quint64(1) << (bit & 63);
        }
        m_lowered.append(document + QLatin1Char(' ') + chunk.source.toLower());
        forEachTerm(m_lowered.constLast(), [this, p](QStringView term) {
            QList<int> &positions = m_index[term.toString()];
            // Positions arrive in order, so a repeat can only be the last one.
            if (positions.isEmpty() || positions.constLast() != p)
                positions.append(p);
            return true;
        });
    }
}

QStringList NotebookSearchIndex::queryTerms(const QString &query)
{
    // A pasted chapter holds thousands of terms: collecting stops at the last one used.
    QStringList terms;
    QSet<QString> seen;
    forEachTerm(query.toLower(), [&terms, &seen](QStringView term) {
        QString text = term.toString();
        if (!seen.contains(text)) {
            seen.insert(text);
            terms.append(std::move(text));
        }
        return terms.size() < maxQueryTerms;
    });
    return terms;
}

int NotebookSearchIndex::rawScore(QStringView loweredDocument, const QStringList &terms)
{
    int raw = 0;
    for (const QString &term : terms)
        raw += termScore(loweredDocument, term);
    return raw;
}

QList<RagChunk> NotebookSearchIndex::search(const QString &query, int topK) const
{
    const qsizetype limit = std::max(topK, 0);
    if (m_active.isEmpty())
        return {};
    const QStringList terms = queryTerms(query);
    if (terms.isEmpty())
        return m_active.first(std::min(limit, m_active.size()));

    std::vector<int> candidates;
    std::vector<bool> seen(size_t(m_active.size()), false);
    for (const QString &term : terms) {
        const auto found = m_index.constFind(term);
        if (found == m_index.cend())
            continue;
        for (const int p : *found) {
            if (!seen[size_t(p)]) {
                seen[size_t(p)] = true;
                candidates.push_back(p);
            }
        }
    }
    if (candidates.empty()) {
        candidates.resize(size_t(m_active.size()));
        for (size_t p = 0; p < candidates.size(); ++p)
            candidates[p] = int(p);
    }

    std::vector<std::vector<uint>> termPairs;
    for (const QString &term : terms) {
        std::vector<uint> &pairs = termPairs.emplace_back();
        for (qsizetype i = 1; i < term.size(); ++i)
            pairs.push_back(pairBit(term[i - 1], term[i]));
    }

    struct Scored {
        double score;
        int order;
        int position;
    };
    std::vector<Scored> scored;
    for (const int p : candidates) {
        const QStringView document = QStringView(m_lowered.at(p)).first(m_documentLength.at(p));
        const PairSignature &signature = m_signatures[size_t(p)];
        int raw = 0;
        for (qsizetype t = 0; t < terms.size(); ++t) {
            const std::vector<uint> &pairs = termPairs[size_t(t)];
            if (!std::all_of(pairs.cbegin(), pairs.cend(), [&signature](uint bit) { return signature.has(bit); }))
                continue;
            raw += termScore(document, terms[t]);
        }
        const double score = raw * m_active.at(p).quality;
        if (score > 0)
            scored.push_back({score, int(scored.size()), p});
    }
    if (scored.empty())
        return m_active.first(std::min(limit, m_active.size()));

    // Equal scores keep candidate order.
    const auto better = [](const Scored &a, const Scored &b) {
        return a.score != b.score ? a.score > b.score : a.order < b.order;
    };
    const auto end = scored.begin() + std::min<qsizetype>(limit, qsizetype(scored.size()));
    std::partial_sort(scored.begin(), end, scored.end(), better);
    QList<RagChunk> result;
    result.reserve(end - scored.begin());
    for (auto it = scored.begin(); it != end; ++it)
        result.append(m_active.at(it->position));
    return result;
}
