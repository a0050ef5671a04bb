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
    // Term -> chunk positions in insertion order, without repeats. Assembled on each
    // call from the packed index: for inspection, not for searching.
    QHash<QString, QList<int>> terms() const;
    qsizetype termCount() const { return qsizetype(m_keyStart.size()) - 1; }

private:
    // The key holding exactly `text`, or -1.
    int findKey(QStringView text) const;
    int internKey(QStringView text);
    QStringView keyText(int key) const
    {
        return QStringView(m_keyText).sliced(m_keyStart[size_t(key)], m_keyStart[size_t(key) + 1] - m_keyStart[size_t(key)]);
    }

    QList<RagChunk> m_active;
    std::vector<double> m_quality;
    // Every indexed term (pieces of the lower-cased document and source label, pairs of
    // their Chinese characters) once, back to back; key k is [m_keyStart[k], m_keyStart[k + 1]).
    QString m_keyText;
    std::vector<qsizetype> m_keyStart{0};
    // Open addressing from a key's text to its number; -1 marks a free slot.
    std::vector<qint32> m_slots;
    // Per key, in chunk order: (chunk << 1 | 1) once per occurrence of the key as a piece
    // of the chunk's document, which alone is scored (a term cannot span a delimiter, so
    // its count in a document is the sum of its counts in the document's pieces); or
    // (chunk << 1) once when the key is in the chunk only through its label or a pair.
    std::vector<qsizetype> m_postingStart{0};
    std::vector<quint32> m_postings;
    // Neighbouring-unit pairs (first << 16 | second), sorted, and for each the keys that
    // hold it: every key holding a term is listed under each of the term's pairs.
    std::vector<quint32> m_pairs;
    std::vector<qsizetype> m_pairStart{0};
    std::vector<qint32> m_pairKeys;
};
