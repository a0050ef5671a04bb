/*
 * Builds a packed inverted index over the chunks of enabled sources and ranks those chunks against
 * a query. Rebuilding cuts lower-cased documents and labels into pieces, adds pairs of Chinese
 * characters and gives each distinct text a key number; the flat arrays of postings and unit pairs
 * are then laid out by that number. Searching cuts the query at the same delimiters, uses the unit
 * pairs to find keys that may contain a term, and sums scores from their postings. The arrays
 * refer to each other by position, so they are only meaningful together, after a whole rebuild.
 */
#include "services/notebook_search_index.h"

#include "core/code_unit_class.h"
#include "core/ecma_regex.h"

#include <QHashFunctions>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// Shared by indexing and querying. If the two cut differently, a query term could span a
// delimiter, and summing its counts over a document's pieces would miss occurrences.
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

// Calls `piece` with every piece between delimiters of at least 2 units until it
// returns false; false when it did.
template<typename F>
bool forEachSearchPiece(QStringView lowered, F &&piece)
{
    const CodeUnitClass &delimiter = delimiters();
    qsizetype start = 0;
    // Runs one step past the end so that the last piece is closed without a trailing delimiter. "a
    // tcp/ip" yields "tcp" and "ip"; the single "a" is too short.
    for (qsizetype i = 0; i <= lowered.size(); ++i) {
        if (i < lowered.size() && !delimiter.contains(lowered[i]))
            continue;
        if (i - start >= 2 && !piece(lowered.sliced(start, i - start)))
            return false;
        start = i + 1;
    }
    return true;
}

// Calls `pair` with every pair of neighbouring Chinese characters of `parts` read as
// one text (other text between them dropped), until it returns false.
template<typename F>
void forEachSearchPair(std::initializer_list<QStringView> parts, F &&pair)
{
    const CodeUnitClass &chinese = chineseCharacters();
    // Kept across parts, so the last Chinese character of one part pairs with the first of the
    // next.
    QChar previous;
    bool havePrevious = false;
    // Reused for every pair: the view handed to the callback holds its text only during that call,
    // so whoever keeps it must copy it.
    QChar units[2];
    for (const QStringView part : parts) {
        for (const QChar unit : part) {
            if (!chinese.contains(unit))
                continue;
            if (havePrevious) {
                units[0] = previous;
                units[1] = unit;
                if (!pair(QStringView(units, 2)))
                    return;
            }
            previous = unit;
            havePrevious = true;
        }
    }
}

// The first unit sits in the high half, so sorting by number sorts by first unit, then second:
// "ab" becomes 0x00610062.
quint32 unitPair(QChar first, QChar second) { return quint32(first.unicode()) << 16 | second.unicode(); }

// Non-overlapping occurrences of `term` in `text`.
int searchOccurrences(QStringView text, QStringView term)
{
    int count = 0;
    // Continuing behind the whole match keeps matches apart: "aaa" holds "aa" once. The term must
    // not be empty, or the position would never advance; queryTerms yields terms of at least 2
    // units.
    for (qsizetype at = text.indexOf(term); at >= 0; at = text.indexOf(term, at + term.size()))
        ++count;
    return count;
}

// 10 + 2 x the term's non-overlapping occurrences, or 0 when it does not occur.
int termScore(QStringView text, QStringView term)
{
    const int count = searchOccurrences(text, term);
    return count ? 10 + 2 * count : 0;
}

} // namespace

// Linear probing: the first free slot on the way proves the text absent, and its -1 doubles as the
// answer. This relies on slots never being freed singly and on the table never being full.
int NotebookSearchIndex::findKey(QStringView text) const
{
    if (m_slots.empty())
        return -1;
    // The table starts at 1024 slots and only doubles, so its size is a power of two and the mask
    // replaces a modulo.
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = qHash(text, QHashSeed::globalSeed()) & mask;; slot = (slot + 1) & mask) {
        const qint32 key = m_slots[slot];
        if (key < 0 || keyText(key) == text)
            return key;
    }
}

int NotebookSearchIndex::internKey(QStringView text)
{
    // At most half full, so probing ends at a free slot.
    if (2 * (m_keyStart.size() - 1) >= m_slots.size()) {
        // Growing rehashes the slots but leaves key numbers alone, so the entries rebuild has
        // already collected stay valid. The first key makes 1024 slots; with 512 keys stored, the
        // next call makes 2048.
        m_slots.assign(std::max<size_t>(1024, 2 * m_slots.size()), -1);
        const size_t mask = m_slots.size() - 1;
        for (qint32 key = 0; size_t(key) + 1 < m_keyStart.size(); ++key) {
            size_t slot = qHash(keyText(key), QHashSeed::globalSeed()) & mask;
            // Stored keys are distinct, so any free slot will do without comparing texts.
            while (m_slots[slot] >= 0)
                slot = (slot + 1) & mask;
            m_slots[slot] = key;
        }
    }
    const size_t mask = m_slots.size() - 1;
    size_t slot = qHash(text, QHashSeed::globalSeed()) & mask;
    for (; m_slots[slot] >= 0; slot = (slot + 1) & mask) {
        if (keyText(m_slots[slot]) == text)
            return m_slots[slot];
    }
    // The start list has one element more than there are keys, so its size less one is the next
    // number. Appending the new end offset below restores that rule.
    const qint32 key = qint32(m_keyStart.size() - 1);
    m_slots[slot] = key;
    m_keyText.append(text);
    m_keyStart.push_back(m_keyText.size());
    return key;
}

void NotebookSearchIndex::rebuild(const NotebookSession *session)
{
    m_active.clear();
    m_quality.clear();
    m_keyText.clear();
    // The lone zero is where key 0 will start, and makes termCount() 0 while there are no keys.
    m_keyStart.assign(1, 0);
    m_slots.clear();
    m_postingStart.assign(1, 0);
    m_postings.clear();
    m_pairs.clear();
    m_pairStart.assign(1, 0);
    m_pairKeys.clear();
    if (session) {
        for (const NotebookSource &source : session->sources) {
            if (source.isEnabled)
                m_active.append(source.chunks);
        }
    }
    if (m_active.isEmpty()) {
        // Give back what a large session held.
        m_keyText.squeeze();
        m_slots.shrink_to_fit();
        m_postings.shrink_to_fit();
        m_pairKeys.shrink_to_fit();
        return;
    }

    // (key, entry) in chunk order, sorted into per-key lists below.
    std::vector<std::pair<qint32, quint32>> entries;
    // Per key, the last chunk that recorded it, or -1. Comparing with the current chunk number
    // finds repeats without clearing a set for each chunk.
    std::vector<qint32> lastChunk;
    m_quality.reserve(size_t(m_active.size()));
    for (int p = 0; p < m_active.size(); ++p) {
        const RagChunk &chunk = m_active.at(p);
        m_quality.push_back(chunk.quality);
        const QString document = chunk.document.toLower();
        const QString label = chunk.source.toLower();
        const auto occurrence = [&](QStringView piece) {
            const qint32 key = internKey(piece);
            if (size_t(key) >= lastChunk.size())
                lastChunk.resize(size_t(key) + 1, -1);
            lastChunk[size_t(key)] = p;
            // The low bit marks a scored document piece: chunk 3 is stored as 7 here, and as 6 by
            // the lambda below.
            entries.emplace_back(key, quint32(p) << 1 | 1);
            return true;
        };
        const auto presence = [&](QStringView term) {
            const qint32 key = internKey(term);
            if (size_t(key) >= lastChunk.size())
                lastChunk.resize(size_t(key) + 1, -1);
            if (lastChunk[size_t(key)] != p) {
                lastChunk[size_t(key)] = p;
                entries.emplace_back(key, quint32(p) << 1);
            }
            return true;
        };
        // Document pieces go first, so a label piece or pair that is already a piece of this
        // document adds no second entry.
        forEachSearchPiece(document, occurrence);
        forEachSearchPiece(label, presence);
        // The document and label were indexed joined by a blank, which pairs skip.
        forEachSearchPair({document, label}, presence);
    }

    const size_t keys = m_keyStart.size() - 1;
    // A counting sort by key. Counts are stored one place up so that the running sum turns them
    // into start offsets: counts 2, 0, 3 become 0, 2, 2, 5.
    m_postingStart.assign(keys + 1, 0);
    for (const auto &entry : entries)
        ++m_postingStart[size_t(entry.first) + 1];
    for (size_t k = 0; k < keys; ++k)
        m_postingStart[k + 1] += m_postingStart[k];
    m_postings.resize(entries.size());
    {
        // Write positions, one per key, advanced as entries are placed. Walking the entries in
        // their original order keeps every key's list in chunk order, which terms() needs to drop
        // repeats.
        std::vector<qsizetype> next(m_postingStart.begin(), m_postingStart.end() - 1);
        for (const auto &entry : entries)
            m_postings[size_t(next[size_t(entry.first)]++)] = entry.second;
    }
    entries = {};

    std::vector<quint64> pairKeys;
    for (size_t k = 0; k < keys; ++k) {
        const QStringView text = keyText(qint32(k));
        // Packs the pair above the key number, so one plain sort groups by pair and orders the
        // keys within each.
        for (qsizetype i = 1; i < text.size(); ++i)
            pairKeys.push_back(quint64(unitPair(text[i - 1], text[i])) << 32 | k);
    }
    std::sort(pairKeys.begin(), pairKeys.end());
    // A key such as "aaaa" produces the same pair three times. Left in, the repeats would make
    // search visit that key, and count its occurrences, several times.
    pairKeys.erase(std::unique(pairKeys.begin(), pairKeys.end()), pairKeys.end());
    m_pairKeys.reserve(pairKeys.size());
    for (const quint64 pairKey : pairKeys) {
        const quint32 pair = quint32(pairKey >> 32);
        if (m_pairs.empty() || m_pairs.back() != pair) {
            // Each new pair closes the list of the one before, and the push after the loop closes
            // the last, so the list of pair i always ends at element i + 1.
            if (!m_pairs.empty())
                m_pairStart.push_back(qsizetype(m_pairKeys.size()));
            m_pairs.push_back(pair);
        }
        m_pairKeys.push_back(qint32(pairKey & 0xffffffffu));
    }
    m_pairStart.push_back(qsizetype(m_pairKeys.size()));
}

QHash<QString, QList<int>> NotebookSearchIndex::terms() const
{
    QHash<QString, QList<int>> out;
    for (qint32 k = 0; k < qint32(termCount()); ++k) {
        QList<int> &positions = out[keyText(k).toString()];
        for (qsizetype e = m_postingStart[size_t(k)]; e < m_postingStart[size_t(k) + 1]; ++e) {
            const int p = int(m_postings[size_t(e)] >> 1);
            // Repeated occurrences in one chunk lie next to each other, so comparing with the last
            // position is enough.
            if (positions.isEmpty() || positions.constLast() != p)
                positions.append(p);
        }
    }
    return out;
}

QStringList NotebookSearchIndex::queryTerms(const QString &query)
{
    // A pasted chapter holds thousands of terms: collecting stops at the last one used,
    // lower-casing piece by piece (case mapping does not look at neighbours, makes no
    // delimiter and leaves Chinese characters alone).
    QStringList terms;
    QSet<QString> seen;
    const auto add = [&terms, &seen](QString text) {
        if (!seen.contains(text)) {
            seen.insert(text);
            terms.append(std::move(text));
        }
        // False once the limit is reached, which ends the piece loop by returning and stops the
        // pair scan.
        return terms.size() < maxQueryTerms;
    };
    const CodeUnitClass &delimiter = delimiters();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= query.size(); ++i) {
        if (i < query.size() && !delimiter.contains(query[i]))
            continue;
        if (i > start) {
            // The length is checked after lower-casing because rebuild also measures lower-cased
            // text.
            QString piece = QStringView(query).sliced(start, i - start).toString().toLower();
            if (piece.size() >= 2 && !add(std::move(piece)))
                return terms;
        }
        start = i + 1;
    }
    // Pieces come first and so have first claim on the limit. "交换机 vlan" gives "交换机", "vlan",
    // "交换", "换机"; a piece of just two Chinese characters is its own pair and is taken once.
    forEachSearchPair({query}, [&add](QStringView pair) { return add(pair.toString()); });
    return terms;
}

// Leaves quality out. For terms from queryTerms, search reaches the same sum through the postings
// without rescanning documents.
int NotebookSearchIndex::rawScore(QStringView loweredDocument, const QStringList &terms)
{
    int raw = 0;
    for (const QString &term : terms)
        raw += termScore(loweredDocument, term);
    return raw;
}

QList<RagChunk> NotebookSearchIndex::search(const QString &query, int topK) const
{
    // A negative topK counts as 0 and gives an empty list.
    const qsizetype limit = std::max(topK, 0);
    if (m_active.isEmpty())
        return {};
    const QList<RagChunk> fallback = m_active.first(std::min(limit, m_active.size()));
    const QStringList terms = queryTerms(query);
    if (terms.isEmpty())
        return fallback;

    // Raw scores summed key by key: every key holding a term adds its occurrences in
    // the chunks whose documents hold the key.
    struct Tally {
        int raw = 0;
        // The last query term that earned this chunk its base 10, so several keys holding one term
        // earn it once. For "ip", a document with the pieces "ip" and "ipv6" scores 10 + 2 + 2 =
        // 14.
        int term = -1;
    };
    std::vector<Tally> tally;
    std::vector<int> touched;
    std::vector<qint32> exact(size_t(terms.size()), -1);
    for (qsizetype t = 0; t < terms.size(); ++t) {
        const QStringView term = terms[t];
        exact[size_t(t)] = findKey(term);
        // Keys holding the term are listed under each of its pairs: take the shortest list.
        qsizetype from = 0, to = -1;
        for (qsizetype i = 1; i < term.size(); ++i) {
            const auto found = std::lower_bound(m_pairs.cbegin(), m_pairs.cend(), unitPair(term[i - 1], term[i]));
            if (found == m_pairs.cend() || *found != unitPair(term[i - 1], term[i])) {
                // No key contains this pair, so none can contain the term; the empty range skips
                // the loop below, even if earlier pairs had set one.
                to = -1;
                break;
            }
            const size_t at = size_t(found - m_pairs.cbegin());
            if (to < 0 || m_pairStart[at + 1] - m_pairStart[at] < to - from) {
                from = m_pairStart[at];
                to = m_pairStart[at + 1];
            }
        }
        for (qsizetype i = from; i < to; ++i) {
            const qint32 key = m_pairKeys[size_t(i)];
            // Sharing one pair is not enough: the list for "ab" also offers "abd" to the term
            // "abc", so each key's text is checked.
            const int count = searchOccurrences(keyText(key), term);
            if (!count)
                continue;
            if (tally.empty())
                tally.resize(size_t(m_active.size()));
            for (qsizetype e = m_postingStart[size_t(key)]; e < m_postingStart[size_t(key) + 1]; ++e) {
                const quint32 entry = m_postings[size_t(e)];
                // Entries from labels or pairs carry no score; a pair's occurrences are already
                // counted through the longer piece that contains it.
                if (!(entry & 1))
                    continue;
                Tally &chunk = tally[entry >> 1];
                if (chunk.term != int(t)) {
                    // A raw score still at 0 means no term has reached this chunk yet, so it is
                    // listed exactly once.
                    if (!chunk.raw)
                        touched.push_back(int(entry >> 1));
                    chunk.term = int(t);
                    chunk.raw += 10;
                }
                // A piece that occurs three times in the document has three entries, so this runs
                // three times.
                chunk.raw += 2 * count;
            }
        }
    }
    // Past this point the tally has been sized to the chunk list, which the lookups below rely on.
    if (touched.empty())
        return fallback;

    struct Scored {
        double score;
        int order;
        int position;
    };
    std::vector<Scored> scored;
    const auto consider = [&](int p) {
        // A candidate counts once: its tally is used up.
        const double score = tally[size_t(p)].raw * m_quality[size_t(p)];
        tally[size_t(p)].raw = 0;
        // Chunks with a quality of 0 or less drop out here, whatever their raw score.
        if (score > 0)
            scored.push_back({score, int(scored.size()), p});
    };
    // One exactly indexed term narrows the field for all terms. If "trunk" is a key, a chunk that
    // only matches "vlan" inside "vlans" is left out despite its score.
    if (std::any_of(exact.cbegin(), exact.cend(), [](qint32 key) { return key >= 0; })) {
        // Candidates are the chunks holding a term as an indexed term, in term order.
        for (const qint32 key : exact) {
            if (key < 0)
                continue;
            for (qsizetype e = m_postingStart[size_t(key)]; e < m_postingStart[size_t(key) + 1]; ++e) {
                const int p = int(m_postings[size_t(e)] >> 1);
                // Zero for chunks already considered and for those holding the term only in their
                // label.
                if (tally[size_t(p)].raw)
                    consider(p);
            }
        }
    } else {
        // Without one, every chunk in list order.
        std::sort(touched.begin(), touched.end());
        for (const int p : touched)
            consider(p);
    }
    if (scored.empty())
        return fallback;

    // Equal scores keep candidate order.
    const auto better = [](const Scored &a, const Scored &b) {
        // The order number settles ties explicitly because partial_sort is not stable.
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
