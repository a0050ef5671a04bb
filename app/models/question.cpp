/*
 * Turns stored JSON maps into Question values and back. Reading takes camel-case keys before their
 * snake-case synonyms and treats null like absence, and each field decides whether a wrong kind
 * throws, is ignored or becomes text. Writing goes through toMap, where drag-and-drop data needs
 * care: storedDraggables and storedTargets choose between plain text and an id map, which can
 * change the ids a reader will see. storedCorrectAnswer therefore rebuilds the lists as a reader
 * would and renames the answer to match, so the three must change together.
 */
#include "models/question.h"

#include "core/json_integer.h"
#include "models/answer_key.h"

#include <QSet>

namespace {

// A member that is there and not null; stored data uses null and absence alike.
const Json *questionPresent(const Json &map, std::string_view key)
{
    // The result points into the map, so it is valid only while that map lives unchanged.
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// The camel-case key first, its snake-case synonym second.
std::pair<const Json *, std::string_view> either(const Json &map, std::string_view camel, std::string_view snake)
{
    // A camel-case key holding null also gives way to the synonym. The returned key is the one
    // actually used, so a failure message names what the data holds; if neither is present the
    // pointer is null.
    if (const Json *v = questionPresent(map, camel))
        return {v, camel};
    return {questionPresent(map, snake), snake};
}

// The whole text must be a decimal number: "12" gives 12, while "12a", an empty text or a value
// beyond 64 bits gives nothing.
std::optional<qint64> parseDecimal(const QString &text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// The strict reading: a number or boolean is refused here, where textOf would turn it into text.
QString requireText(const Json &value, std::string_view key)
{
    if (!value.is_string())
        JsonRead::fail(value, "String", key);
    return JsonRead::asString(value);
}

// Absent and null give nothing; any other kind than a string throws.
std::optional<QString> questionOptText(const Json &map, std::string_view key)
{
    const Json *v = questionPresent(map, key);
    return v ? std::optional<QString>(requireText(*v, key)) : std::nullopt;
}

// Each element in its text form; a value that is not a list throws.
QStringList textList(const Json &value, std::string_view key)
{
    if (!value.is_array())
        JsonRead::fail(value, "List<dynamic>", key);
    QStringList out;
    out.reserve(qsizetype(value.size()));
    for (const Json &item : value)
        out << textOf(item);
    return out;
}

// The lenient counterpart of questionOptText: a value that is not a string is taken in its text
// form instead of throwing.
std::optional<QString> textOfEither(const Json &map, std::string_view camel, std::string_view snake)
{
    const Json *v = either(map, camel, snake).first;
    return v ? std::optional<QString>(textOf(*v)) : std::nullopt;
}

// The key of a map element if it is there, else its fallback key; both as text.
QString memberText(const Json &map, std::string_view key)
{
    const Json *v = questionPresent(map, key);
    return v ? textOf(*v) : QString();
}

} // namespace

QString questionTypeName(QuestionType type)
{
    switch (type) {
    case QuestionType::SINGLE_CHOICE: return QStringLiteral("SINGLE_CHOICE");
    case QuestionType::MULTIPLE_CHOICE: return QStringLiteral("MULTIPLE_CHOICE");
    case QuestionType::DRAG_AND_DROP: return QStringLiteral("DRAG_AND_DROP");
    case QuestionType::SIMULATION: return QStringLiteral("SIMULATION");
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return QStringLiteral("SINGLE_CHOICE");
}

QuestionType parseQuestionType(const Json &value)
{
    if (value.is_null())
        return QuestionType::SINGLE_CHOICE;
    // A substring search accepts spellings such as "multiple-choice" or "Drag and drop", and text
    // that matches nothing ends as SINGLE_CHOICE.
    const QString upper = textOf(value).toUpper();
    if (upper.contains(QLatin1String("MULTIPLE")))
        return QuestionType::MULTIPLE_CHOICE;
    if (upper.contains(QLatin1String("DRAG")))
        return QuestionType::DRAG_AND_DROP;
    if (upper.contains(QLatin1String("SIMULATION")))
        return QuestionType::SIMULATION;
    return QuestionType::SINGLE_CHOICE;
}

QList<QuestionType> allQuestionTypes()
{
    return {QuestionType::SINGLE_CHOICE, QuestionType::MULTIPLE_CHOICE, QuestionType::DRAG_AND_DROP,
            QuestionType::SIMULATION};
}

// A plain text serves as its own id. This is what lets storedDraggables write bare texts and
// storedCorrectAnswer name such items by their text.
DragAndDropOption DragAndDropOption::fromJson(const Json &value)
{
    if (!value.is_object()) {
        const QString text = textOf(value);
        return {text, text};
    }
    const QString content = memberText(value, "content");
    // Only a missing or null id falls back to the content; an empty id is kept. A map with neither
    // member gives two empty texts.
    return {questionPresent(value, "id") ? memberText(value, "id") : content, content};
}

DropTarget DropTarget::fromJson(const Json &value)
{
    if (!value.is_object()) {
        const QString text = textOf(value);
        return {text, text};
    }
    const QString label = memberText(value, "label");
    return {questionPresent(value, "id") ? memberText(value, "id") : label, label};
}

// Fields that are absent keep the struct's defaults unless a line below sets another one, such as
// the exam id.
Question Question::fromMap(const Json &map)
{
    if (!map.is_object())
        JsonRead::fail(map, "Map<String, dynamic>");

    Question q;
    if (const Json *type = questionPresent(map, "type"))
        q.type = parseQuestionType(*type);

    if (const Json *options = questionPresent(map, "options"))
        q.options = textList(*options, "options");

    // Drag data that is not a map is skipped silently, but a member inside it that is not a list
    // throws. An empty list still sets the optional, and toMap then writes "dragDropData" again.
    if (const Json *drag = either(map, "dragDropData", "drag_drop_data").first; drag && drag->is_object()) {
        // Plain texts mostly; an element written as {"id", ...} keeps its id.
        if (const Json *items = questionPresent(*drag, "draggables")) {
            if (!items->is_array())
                JsonRead::fail(*items, "List<dynamic>", "draggables");
            QList<DragAndDropOption> list;
            for (const Json &item : *items)
                list.append(DragAndDropOption::fromJson(item));
            q.draggables = list;
        }
        if (const Json *targets = questionPresent(*drag, "targets")) {
            if (!targets->is_array())
                JsonRead::fail(*targets, "List<dynamic>", "targets");
            QList<DropTarget> list;
            for (const Json &item : *targets)
                list.append(DropTarget::fromJson(item));
            q.targets = list;
        }
    }

    if (const Json *images = questionPresent(map, "images"))
        q.images = textList(*images, "images");

    // Ids come as integers or as text with one optional leading lower-case q: "q17" and "17" both
    // give 17. Text that is still no number gives 0, so 0 does not prove that an id was stored.
    if (const Json *id = questionPresent(map, "id")) {
        if (id->is_number_integer()) {
            q.id = integerOf(*id).value_or(0);
        } else {
            QString text = textOf(*id);
            if (text.startsWith(QLatin1Char('q')))
                text.remove(0, 1);
            q.id = parseDecimal(text).value_or(0);
        }
    }

    if (auto [exam, key] = either(map, "examId", "exam_id"); exam)
        q.examId = requireText(*exam, key);
    else
        q.examId = QStringLiteral("CCNA");

    const Json *title = questionPresent(map, "title");
    // The exact text "EMPTY" marks a title as missing, and the question text takes its place. An
    // empty title is kept as it is, and a title that is not a string reaches the else branch and
    // throws.
    if (!title || (title->is_string() && title->get_ref<const std::string &>() == "EMPTY")) {
        auto [text, key] = either(map, "questionText", "question_text");
        q.title = text ? requireText(*text, key) : QString();
    } else {
        q.title = requireText(*title, "title");
    }

    if (auto [image, key] = either(map, "questionImage", "question_image"); image)
        q.questionImage = requireText(*image, key);

    // Kept in its stored shape; AnswerKey does the interpreting later.
    if (const Json *answer = either(map, "correctAnswer", "correct_answer").first)
        q.correctAnswer = *answer;

    q.explanation = questionOptText(map, "explanation").value_or(QString());

    // A topic of any other kind, a numeric text included, is ignored and leaves 0.
    if (const Json *topic = questionPresent(map, "topic"); topic && topic->is_number_integer())
        q.topic = integerOf(*topic).value_or(0);

    // An integer under either key wins over text under the first: "questionNumber": "12" beside
    // "question_number": 7 gives 7. Only when neither is an integer is the text parsed, camel-case
    // first, and unreadable text gives no number.
    const Json *number = questionPresent(map, "questionNumber");
    const Json *snakeNumber = questionPresent(map, "question_number");
    if (number && number->is_number_integer())
        q.questionNumber = integerOf(*number);
    else if (snakeNumber && snakeNumber->is_number_integer())
        q.questionNumber = integerOf(*snakeNumber);
    else if (const Json *n = number ? number : snakeNumber)
        q.questionNumber = parseDecimal(textOf(*n));

    if (auto [text, key] = either(map, "explanationText", "explanation_text"); text)
        q.explanationText = requireText(*text, key);

    if (auto [texts, key] = either(map, "explanationTexts", "explanation_texts"); texts) {
        if (!texts->is_object())
            JsonRead::fail(*texts, "Map<String, String>", key);
        Json copy = Json::object();
        // Each text must be a string; a null for one language throws too, unlike a null for the
        // whole map.
        for (const auto &[lang, text] : texts->items()) {
            if (!text.is_string())
                JsonRead::fail(text, "String", key);
            copy[lang] = text;
        }
        q.explanationTexts = std::move(copy);
    }

    q.learnEnglish = textOfEither(map, "learnEnglish", "learn_english");
    q.practicalSolution = textOfEither(map, "practicalSolution", "practical_solution");
    q.videoUrl = textOfEither(map, "videoUrl", "video_url");
    q.videoStatus = textOfEither(map, "videoStatus", "video_status");
    q.explanationStatus = textOfEither(map, "explanationStatus", "explanation_status");
    q.explanationAuthorId = textOfEither(map, "explanationAuthorId", "explanation_author_id");
    q.typeRaw = textOfEither(map, "typeRaw", "type_raw");

    // A lab that is not a map is ignored rather than refused.
    if (const Json *lab = either(map, "cmlLab", "cml_lab").first; lab && lab->is_object())
        q.cmlLab = PracticalLabQuestion::fromMap(*lab);

    // A true under either key approves the question, even if the other says false. Values that are
    // not booleans count as false.
    const Json *approved = questionPresent(map, "isApproved");
    const Json *snakeApproved = questionPresent(map, "is_approved");
    q.isApproved = (approved && approved->is_boolean() && approved->get<bool>())
                   || (snakeApproved && snakeApproved->is_boolean() && snakeApproved->get<bool>());
    return q;
}

// Optional fields without a value are written as null, so the fixed keys are always there. The
// discussion, the community votes and the raw type are not part of this map.
Json Question::toMap() const
{
    const Json lab = cmlLab ? cmlLab->toMap() : Json();
    Json m = Json::object();
    m["id"] = id;
    m["examId"] = toJson(examId);
    m["type"] = toJson(questionTypeName(type));
    m["title"] = toJson(title);
    m["questionImage"] = toJson(questionImage);
    m["options"] = toJson(options);
    // Computed once, because the same value also goes into "correctMapping" below and the two must
    // agree.
    const Json answer = storedCorrectAnswer();
    m["correctAnswer"] = answer;
    m["explanation"] = toJson(explanation);
    m["topic"] = topic;
    m["questionNumber"] = questionNumber ? Json(*questionNumber) : Json();
    m["images"] = toJson(images);
    m["explanationText"] = toJson(explanationText);
    m["explanationTexts"] = explanationTexts;
    m["learnEnglish"] = toJson(learnEnglish);
    m["practicalSolution"] = toJson(practicalSolution);
    m["videoUrl"] = toJson(videoUrl);
    m["videoStatus"] = toJson(videoStatus);
    // The video status, like the lab below, is written under both spellings with the same value.
    m["video_status"] = toJson(videoStatus);
    m["explanationStatus"] = toJson(explanationStatus);
    m["explanationAuthorId"] = toJson(explanationAuthorId);
    m["cmlLab"] = lab;
    m["cml_lab"] = lab;
    m["isApproved"] = isApproved;

    // A list that is set but empty counts, so a drag-and-drop question without elements still
    // reads back with its lists set.
    if (draggables || targets) {
        Json drag = Json::object();
        if (draggables)
            drag["draggables"] = storedDraggables();
        if (targets)
            drag["targets"] = storedTargets();
        // Only an answer that is a map is repeated here; one kept as text appears under
        // "correctAnswer" alone.
        if (answer.is_object())
            drag["correctMapping"] = answer;
        m["dragDropData"] = std::move(drag);
    }
    return m;
}

namespace {

// Texts held by more than one element: such elements are stored with their ids.
template<typename List, typename Text>
QSet<QString> sharedTexts(const List &list, Text text)
{
    // A text enters the shared set at its second sighting: "A", "B", "A" gives only "A".
    QSet<QString> seen;
    QSet<QString> shared;
    for (const auto &element : list) {
        const QString t = text(element);
        if (seen.contains(t))
            shared.insert(t);
        seen.insert(t);
    }
    return shared;
}

} // namespace

// Without a list this gives an empty array, not null.
Json Question::storedDraggables() const
{
    Json items = Json::array();
    if (!draggables)
        return items;
    const QSet<QString> shared = sharedTexts(*draggables, [](const DragAndDropOption &d) { return d.content; });
    // With items {d1, "Router"}, {d2, "Router"} and {d3, "Switch"}, the first two become maps and
    // the third the plain text "Switch". On reading, the third then has the id "Switch", so an
    // answer naming d3 must be renamed. A shared item whose id equals its text needs no map, as
    // the plain text gives back the same pair.
    for (const DragAndDropOption &d : *draggables)
        items.push_back(shared.contains(d.content) && d.id != d.content ? Json{{"id", toStd(d.id)}, {"content", toStd(d.content)}}
                                                                           : toJson(d.content));
    return items;
}

// Follows the same rule as storedDraggables, with the label in place of the content.
Json Question::storedTargets() const
{
    Json zones = Json::array();
    if (!targets)
        return zones;
    const QSet<QString> shared = sharedTexts(*targets, [](const DropTarget &t) { return t.label; });
    for (const DropTarget &t : *targets)
        zones.push_back(shared.contains(t.label) && t.id != t.label ? Json{{"id", toStd(t.id)}, {"label", toStd(t.label)}}
                                                                      : toJson(t.label));
    return zones;
}

// Works in three steps: read the placements from the current ids, rename both sides to the ids a
// reader will get, then write a map and check that it reads back the same. Whenever a step does
// not apply or no map passes the check, the stored answer is returned untouched.
Json Question::storedCorrectAnswer() const
{
    if (!draggables && !targets)
        return correctAnswer;
    // An answer that yields no map, such as an option index, has no names to translate.
    const Json mapping = AnswerKey::decoded(correctAnswer, '{', Json::value_t::object);
    if (!mapping.is_object())
        return correctAnswer;
    // A list or map as a value is no placement AnswerKey reads: left as stored.
    for (const Json &value : mapping)
        if (value.is_structured())
            return correctAnswer;

    // The lists as every reader builds them from what the writers store.
    Question readBack;
    if (draggables) {
        // The optional is set even for an empty list, as fromMap does, so that AnswerKey sees what
        // a real reader would hand it.
        readBack.draggables.emplace();
        for (const Json &element : storedDraggables())
            readBack.draggables->append(DragAndDropOption::fromJson(element));
    }
    if (targets) {
        readBack.targets.emplace();
        for (const Json &element : storedTargets())
            readBack.targets->append(DropTarget::fromJson(element));
    }

    // The placements the key is judged and marked by, named as they will be stored.
    const AnswerKey key(*this);
    QList<AnswerKey::Placement> placements;
    // The stored lists have one entry per element in the same order, so an index found in this
    // question also fits readBack. A name matching no element has a negative index and is kept as
    // it stands.
    for (const AnswerKey::Placement &p : key.placements()) {
        const int item = key.itemIndex(p.item);
        const int target = key.targetIndex(p.target);
        placements.append({item >= 0 ? readBack.draggables->at(item).id : p.item,
                           target >= 0 ? readBack.targets->at(target).id : p.target});
    }

    // Target -> item, as answers are given; item -> target where the stored names could
    // not tell that direction (or one target takes two items). Whichever is written
    // must read back as the same placements.
    for (const bool targetFirst : {true, false}) {
        // If items a and b both belong on T1, the target-first map would need the key T1 twice, so
        // it is dropped and {"a": "T1", "b": "T1"} is tried. An item placed on two targets fails
        // the second direction in the same way.
        Json written = Json::object();
        bool unique = true;
        for (const AnswerKey::Placement &p : placements) {
            const std::string name = toStd(targetFirst ? p.target : p.item);
            unique = unique && !written.contains(name);
            written[name] = toStd(targetFirst ? p.item : p.target);
        }
        if (!unique)
            continue;
        // The candidate is judged by AnswerKey itself on the rebuilt lists. The comparison is
        // between lists, so the order of the placements counts as well. An answer that was a text
        // is written as text again.
        readBack.correctAnswer = written;
        if (AnswerKey(readBack).placements() == placements)
            return correctAnswer.is_string() ? Json(dumpJson(written).toStdString()) : written;
    }
    // Neither direction gave back the same placements, so the stored form is kept rather than one
    // with another meaning.
    return correctAnswer;
}

Question Question::copyWith(const QuestionPatch &patch) const
{
    Question q = *this;
    if (patch.id)
        q.id = *patch.id;
    if (patch.examId)
        q.examId = *patch.examId;
    if (patch.questionImage)
        q.questionImage = patch.questionImage;
    // An empty list is a value and replaces the discussion; only an unset member leaves it alone.
    if (patch.discussion)
        q.discussion = *patch.discussion;
    if (patch.questionNumber)
        q.questionNumber = patch.questionNumber;
    if (patch.images)
        q.images = patch.images;
    // A JSON null counts as unset here, while an empty object does replace the texts.
    if (patch.explanationTexts && !patch.explanationTexts->is_null())
        q.explanationTexts = *patch.explanationTexts;
    if (patch.learnEnglish)
        q.learnEnglish = patch.learnEnglish;
    if (patch.explanationStatus)
        q.explanationStatus = patch.explanationStatus;
    if (patch.explanationAuthorId)
        q.explanationAuthorId = patch.explanationAuthorId;
    if (patch.isApproved)
        q.isApproved = *patch.isApproved;
    return q;
}
