#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// The study notebook's workspace: sources with their chunks, the chat and the studio
// outputs, stored whole as one JSON document.
//
// Reading is strict about kinds: a key holding another JSON kind than the one written
// throws TypeFailure for the whole record, while a missing key or null takes the
// field's default. Whole-number reals ("chunkCount": 3.0) pass as integers; a fraction
// does not.

// Stored by the bare name; unknown names read as customText.
enum class SourceType { officialDomain, wrongQuestions, pdf, markdown, customText };
// Stored by the bare name; unknown names read as pinnedNote. The studio dispatches on
// this order.
enum class ArtifactType { studyGuide, faq, cliCheatSheet, quiz, audioOverview, pinnedNote, custom };

QString sourceTypeName(SourceType type);
QString artifactTypeName(ArtifactType type);
// Exact, case-sensitive match of the name; anything else gives the fallback.
SourceType parseSourceType(const QString &name);
ArtifactType parseArtifactType(const QString &name);
// Diagnostic forms "SourceType.pdf", "ArtifactType.quiz".
QString sourceTypeText(SourceType type);
QString artifactTypeText(ArtifactType type);

namespace NotebookDates {
// Local time "yyyy-MM-ddTHH:mm:ss.zzz".
QString write(const QDateTime &time);
// ISO 8601 date-time with or without fraction (any number of digits) and zone; a
// date alone is midnight. Nothing when it cannot be read.
std::optional<QDateTime> parse(const QString &text);
} // namespace NotebookDates

// One piece of source text.
struct RagChunk {
    QString id;
    QString document;
    QString source;
    qint64 page = 1;
    double quality = 1.0;

    Json toJson() const;
    static RagChunk fromJson(const Json &json);
    bool operator==(const RagChunk &) const = default;
};

// One numbered reference of a chat answer.
struct CitationReference {
    qint64 citationIndex = 1;
    QString sourceId; // a chunk id
    QString sourceTitle;
    qint64 pageNumber = 1;
    QString snippet;
    std::optional<double> relevanceScore;

    Json toJson() const;
    static CitationReference fromJson(const Json &json);
    bool operator==(const CitationReference &) const = default;
};

struct NotebookChatMessage {
    QString id;
    QString sender = QStringLiteral("user"); // "user" or "ai"
    QString text;                             // Markdown
    QList<CitationReference> citations;
    QDateTime timestamp = QDateTime::currentDateTime();
    bool isGenerating = false;

    Json toJson() const;
    static NotebookChatMessage fromJson(const Json &json);
    bool operator==(const NotebookChatMessage &) const = default;
};

// One spoken line of an audio overview.
struct PodcastDialogueLine {
    QString speaker;
    QString text;
    double pitch = 1.0;

    Json toJson() const;
    static PodcastDialogueLine fromJson(const Json &json);
    bool operator==(const PodcastDialogueLine &) const = default;
};

struct StudioArtifact {
    QString id;
    ArtifactType type = ArtifactType::pinnedNote;
    QString title;
    QString content;
    // Only for audio overviews with at least one line; never an empty list.
    std::optional<QList<PodcastDialogueLine>> podcastScript;
    QDateTime createdAt = QDateTime::currentDateTime();
    bool isPinned = false;

    Json toJson() const;
    // A stored empty script reads as none: there would be nothing to play.
    static StudioArtifact fromJson(const Json &json);
    bool operator==(const StudioArtifact &) const = default;
};

struct NotebookSource {
    QString id;
    QString title;
    SourceType type = SourceType::customText;
    QString description;
    qint64 chunkCount = 0;
    bool isEnabled = true;
    QList<RagChunk> chunks;
    QDateTime addedAt = QDateTime::currentDateTime();

    Json toJson() const;
    static NotebookSource fromJson(const Json &json);
    bool operator==(const NotebookSource &) const = default;
};

// The whole workspace.
struct NotebookSession {
    QString id = QStringLiteral("default_notebook");
    QString title = QStringLiteral("CCNA 200-301 備考知識庫");
    QList<NotebookSource> sources;
    QList<NotebookChatMessage> messages; // oldest first
    QList<StudioArtifact> artifacts;     // newest first
    QDateTime updatedAt = QDateTime::currentDateTime();

    Json toJson() const;
    static NotebookSession fromJson(const Json &json);
    bool operator==(const NotebookSession &) const = default;

    // The workspace used when no stored one can be read.
    static NotebookSession defaultSession();
    // The chat's first message, also used when the chat is cleared.
    static NotebookChatMessage welcomeMessage();
};
