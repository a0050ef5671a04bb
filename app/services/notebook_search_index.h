#pragma once

#include "models/notebook_models.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

// Keyword retrieval over the chunks of a session's enabled sources: an inverted index
// of word terms and Chinese character pairs, rebuilt from scratch, and a search that
// scores candidates by how often the query's terms occur in them, weighted by quality.
// Lengths count UTF-16 units. Not thread-safe: rebuild and search on one thread.
class NotebookSearchIndex {
public:
    // Queries use at most this many terms.
    static constexpr int maxQueryTerms = 20;

    // The chunks of the enabled sources, in session order; none for no session.
    void rebuild(const NotebookSession *session);
    void rebuild(const NotebookSession &session) { rebuild(&session); }
    void clear() { rebuild(nullptr); }

    // At most topK chunks, best first. Over a non-empty chunk list it never comes back
    // empty: without terms or hits it gives the first topK chunks in list order.
    QList<RagChunk> search(const QString &query, int topK) const;

    // The query's terms: lower-cased pieces between delimiters of at least 2 units,
    // then neighbouring pairs of its Chinese characters; first occurrences, at most 20.
    static QStringList queryTerms(const QString &query);
    // 10 + 2 x (non-overlapping occurrences) for every term found in the document.
    static int rawScore(QStringView loweredDocument, const QStringList &terms);

    const QList<RagChunk> &activeChunks() const { return m_active; }
    const QHash<QString, QList<int>> &terms() const { return m_index; }

private:
    QList<RagChunk> m_active;
    // Per chunk: its document and source label lower-cased and joined by a blank, and
    // the length of the document part, which alone is scored.
    QList<QString> m_lowered;
    QList<qsizetype> m_documentLength;
    // Per chunk: which hashed pairs of neighbouring units its lower-cased document holds.
    // A term whose pairs are not all there cannot occur, so its count is skipped.
    struct PairSignature {
        quint64 bits[16] = {};
        bool has(uint bit) const { return bits[bit >> 6] >> (bit & 63) & 1; }
    };
    std::vector<PairSignature> m_signatures;
    // Term -> chunk positions in insertion order, without repeats.
    QHash<QString, QList<int>> m_index;
};
