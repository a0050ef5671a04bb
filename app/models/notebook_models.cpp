#include "models/notebook_models.h"

#include "core/ecma_regex.h"

#include <QTimeZone>
#include <cmath>

namespace {

const QStringList sourceTypeNames = {
    QStringLiteral("officialDomain"), QStringLiteral("wrongQuestions"), QStringLiteral("pdf"),
    QStringLiteral("markdown"), QStringLiteral("customText")};
const QStringList artifactTypeNames = {
    QStringLiteral("studyGuide"), QStringLiteral("faq"), QStringLiteral("cliCheatSheet"), QStringLiteral("quiz"),
    QStringLiteral("audioOverview"), QStringLiteral("pinnedNote"), QStringLiteral("custom")};

// Integers are written as integers; a whole-number real (3.0, as other writers
// produce) is the same number and reads as one. A fraction fails.
std::optional<qint64> optWholeInteger(const Json &object, std::string_view key)
{
    if (!object.is_object())
        JsonRead::fail(object, "Map<String, dynamic>");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
            return qint64(value);
    }
    return JsonRead::integer(object, key);
}

std::optional<QDateTime> optDate(const Json &object, std::string_view key)
{
    const auto text = JsonRead::optString(object, key);
    if (!text)
        return std::nullopt;
    return NotebookDates::parse(*text).value_or(QDateTime::currentDateTime());
}

template<typename T>
QList<T> readList(const Json &object, std::string_view key)
{
    QList<T> out;
    if (const Json *items = JsonRead::optList(object, key)) {
        out.reserve(qsizetype(items->size()));
        for (const Json &item : *items)
            out.append(T::fromJson(item));
    }
    return out;
}

template<typename T>
Json writeList(const QList<T> &items)
{
    Json out = Json::array();
    for (const T &item : items)
        out.push_back(item.toJson());
    return out;
}

} // namespace

QString sourceTypeName(SourceType type) { return sourceTypeNames.at(int(type)); }
QString artifactTypeName(ArtifactType type) { return artifactTypeNames.at(int(type)); }

SourceType parseSourceType(const QString &name)
{
    const qsizetype index = sourceTypeNames.indexOf(name);
    return index < 0 ? SourceType::customText : SourceType(index);
}

ArtifactType parseArtifactType(const QString &name)
{
    const qsizetype index = artifactTypeNames.indexOf(name);
    return index < 0 ? ArtifactType::pinnedNote : ArtifactType(index);
}

QString sourceTypeText(SourceType type) { return QStringLiteral("SourceType.") + sourceTypeName(type); }
QString artifactTypeText(ArtifactType type) { return QStringLiteral("ArtifactType.") + artifactTypeName(type); }

namespace NotebookDates {

QString write(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

std::optional<QDateTime> parse(const QString &text)
{
    static const QRegularExpression pattern = EcmaRegex::compile(QStringLiteral(
        "^\\s*(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?"
        "\\s*(?:([Zz])|([+-])(\\d{2})(?::?(\\d{2}))?)?\\s*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // Fractions beyond milliseconds are cut off.
    const int millis = m.captured(7).isEmpty() ? 0 : m.captured(7).left(3).leftJustified(3, u'0').toInt();
    const QTime time(number(4), number(5), number(6), millis);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    if (!m.captured(8).isEmpty())
        return QDateTime(date, time, Qt::UTC).toLocalTime();
    if (!m.captured(9).isEmpty()) {
        const int offset = (number(10) * 60 + number(11)) * 60 * (m.captured(9) == u"-" ? -1 : 1);
        return QDateTime(date, time, QTimeZone(offset)).toLocalTime();
    }
    return QDateTime(date, time);
}

} // namespace NotebookDates

Json RagChunk::toJson() const
{
    return Json{{"id", toStd(id)}, {"document", toStd(document)}, {"source", toStd(source)},
                {"page", page}, {"quality", quality}};
}

RagChunk RagChunk::fromJson(const Json &json)
{
    RagChunk chunk;
    chunk.id = JsonRead::optString(json, "id").value_or(QString());
    chunk.document = JsonRead::optString(json, "document").value_or(QString());
    chunk.source = JsonRead::optString(json, "source").value_or(QString());
    chunk.page = optWholeInteger(json, "page").value_or(1);
    chunk.quality = JsonRead::optReal(json, "quality").value_or(1.0);
    return chunk;
}

Json CitationReference::toJson() const
{
    return Json{{"citationIndex", citationIndex}, {"sourceId", toStd(sourceId)},
                {"sourceTitle", toStd(sourceTitle)}, {"pageNumber", pageNumber},
                {"snippet", toStd(snippet)},
                {"relevanceScore", relevanceScore ? Json(*relevanceScore) : Json()}};
}

CitationReference CitationReference::fromJson(const Json &json)
{
    CitationReference ref;
    ref.citationIndex = optWholeInteger(json, "citationIndex").value_or(1);
    ref.sourceId = JsonRead::optString(json, "sourceId").value_or(QString());
    ref.sourceTitle = JsonRead::optString(json, "sourceTitle").value_or(QString());
    ref.pageNumber = optWholeInteger(json, "pageNumber").value_or(1);
    ref.snippet = JsonRead::optString(json, "snippet").value_or(QString());
    ref.relevanceScore = JsonRead::optReal(json, "relevanceScore");
    return ref;
}

Json NotebookChatMessage::toJson() const
{
    return Json{{"id", toStd(id)}, {"sender", toStd(sender)}, {"text", toStd(text)},
                {"citations", writeList(citations)}, {"timestamp", toStd(NotebookDates::write(timestamp))},
                {"isGenerating", isGenerating}};
}

NotebookChatMessage NotebookChatMessage::fromJson(const Json &json)
{
    NotebookChatMessage message;
    message.id = JsonRead::optString(json, "id").value_or(QString());
    message.sender = JsonRead::optString(json, "sender").value_or(QStringLiteral("user"));
    message.text = JsonRead::optString(json, "text").value_or(QString());
    message.citations = readList<CitationReference>(json, "citations");
    message.timestamp = optDate(json, "timestamp").value_or(QDateTime::currentDateTime());
    message.isGenerating = JsonRead::optBoolean(json, "isGenerating").value_or(false);
    return message;
}

Json PodcastDialogueLine::toJson() const
{
    return Json{{"speaker", toStd(speaker)}, {"text", toStd(text)}, {"pitch", pitch}};
}

PodcastDialogueLine PodcastDialogueLine::fromJson(const Json &json)
{
    PodcastDialogueLine line;
    line.speaker = JsonRead::optString(json, "speaker").value_or(QString());
    line.text = JsonRead::optString(json, "text").value_or(QString());
    line.pitch = JsonRead::optReal(json, "pitch").value_or(1.0);
    return line;
}

Json StudioArtifact::toJson() const
{
    return Json{{"id", toStd(id)}, {"type", toStd(artifactTypeName(type))}, {"title", toStd(title)},
                {"content", toStd(content)},
                {"podcastScript", podcastScript ? writeList(*podcastScript) : Json()},
                {"createdAt", toStd(NotebookDates::write(createdAt))}, {"isPinned", isPinned}};
}

StudioArtifact StudioArtifact::fromJson(const Json &json)
{
    StudioArtifact artifact;
    artifact.id = JsonRead::optString(json, "id").value_or(QString());
    if (const auto type = JsonRead::optString(json, "type"))
        artifact.type = parseArtifactType(*type);
    artifact.title = JsonRead::optString(json, "title").value_or(QString());
    artifact.content = JsonRead::optString(json, "content").value_or(QString());
    QList<PodcastDialogueLine> script = readList<PodcastDialogueLine>(json, "podcastScript");
    if (!script.isEmpty())
        artifact.podcastScript = std::move(script);
    artifact.createdAt = optDate(json, "createdAt").value_or(QDateTime::currentDateTime());
    artifact.isPinned = JsonRead::optBoolean(json, "isPinned").value_or(false);
    return artifact;
}

Json NotebookSource::toJson() const
{
    return Json{{"id", toStd(id)}, {"title", toStd(title)}, {"type", toStd(sourceTypeName(type))},
                {"description", toStd(description)}, {"chunkCount", chunkCount}, {"isEnabled", isEnabled},
                {"chunks", writeList(chunks)}, {"addedAt", toStd(NotebookDates::write(addedAt))}};
}

NotebookSource NotebookSource::fromJson(const Json &json)
{
    NotebookSource source;
    source.id = JsonRead::optString(json, "id").value_or(QString());
    source.title = JsonRead::optString(json, "title").value_or(QString());
    if (const auto type = JsonRead::optString(json, "type"))
        source.type = parseSourceType(*type);
    source.description = JsonRead::optString(json, "description").value_or(QString());
    source.chunkCount = optWholeInteger(json, "chunkCount").value_or(0);
    source.isEnabled = JsonRead::optBoolean(json, "isEnabled").value_or(true);
    source.chunks = readList<RagChunk>(json, "chunks");
    source.addedAt = optDate(json, "addedAt").value_or(QDateTime::currentDateTime());
    return source;
}

Json NotebookSession::toJson() const
{
    return Json{{"id", toStd(id)}, {"title", toStd(title)}, {"sources", writeList(sources)},
                {"messages", writeList(messages)}, {"artifacts", writeList(artifacts)},
                {"updatedAt", toStd(NotebookDates::write(updatedAt))}};
}

NotebookSession NotebookSession::fromJson(const Json &json)
{
    NotebookSession session;
    session.id = JsonRead::optString(json, "id").value_or(session.id);
    session.title = JsonRead::optString(json, "title").value_or(session.title);
    session.sources = readList<NotebookSource>(json, "sources");
    session.messages = readList<NotebookChatMessage>(json, "messages");
    session.artifacts = readList<StudioArtifact>(json, "artifacts");
    session.updatedAt = optDate(json, "updatedAt").value_or(QDateTime::currentDateTime());
    return session;
}

NotebookChatMessage NotebookSession::welcomeMessage()
{
    NotebookChatMessage message;
    message.id = QStringLiteral("welcome_msg");
    message.sender = QStringLiteral("ai");
    message.text = QStringLiteral(
        "歡迎使用 **NotebookLM 學習工作區**！\n\n"
        "您可以透過左側【資料來源】新增 PDF、Markdown、TXT 教材、匯入個人錯題本或手動建立筆記。\n"
        "向我詢問任何觀念問題，我將為您提供附帶 `[1] [2]` 精準引文出處的解答。\n\n"
        "此外，您也可以在右側【Studio 工作坊】依個人需求輸入提示詞，生成研讀指南、避坑 FAQ、速查表、隨堂測驗，"
        "或是聆聽 **AI 雙人 Podcast 語音導讀**！");
    return message;
}

NotebookSession NotebookSession::defaultSession()
{
    NotebookSession session;
    session.id = QStringLiteral("default_notebooklm_workspace");
    session.title = QStringLiteral("NotebookLM 學習工作區");
    session.messages = {welcomeMessage()};
    return session;
}
