/*
 * Holds a question as editable rows and texts and turns them back into records. read fills the
 * form, the mark, row and mapping methods edit it, problems reports what is incomplete, and
 * savedRecord builds the question to store. Those edits set answerTouched, which decides whether
 * saving keeps the stored answer exactly or writes the form's marks. Marks are row positions and
 * saving drops blank rows, so problems should report no blank options before a choice question is
 * saved.
 */
#include "models/question_form.h"

#include "models/answer_key.h"

#include <QSet>

namespace {

// Gives the texts in list order. They fill the rows in read, and savedRecord compares them with
// the edited rows to see whether anything changed.
QStringList contents(const QList<DragAndDropOption> &items)
{
    QStringList out;
    for (const DragAndDropOption &item : items)
        out << item.content;
    return out;
}

QStringList labels(const QList<DropTarget> &targets)
{
    QStringList out;
    for (const DropTarget &target : targets)
        out << target.label;
    return out;
}

} // namespace

// Without a question the form keeps its defaults apart from the rows and language entries set
// here.
QuestionForm QuestionForm::read(const std::optional<Question> &question)
{
    QuestionForm form;
    const Question *q = question ? &*question : nullptr;
    // Every listed language gets an entry, empty where nothing is stored.
    for (const QString &code : languages) {
        QString text;
        if (q && q->explanationTexts.is_object()) {
            const auto it = q->explanationTexts.find(toStd(code));
            if (it != q->explanationTexts.end() && !it->is_null())
                text = textOf(*it);
        }
        form.explanations.insert(code, text);
    }
    if (!q) {
        form.optionTexts = form.draggableTexts = form.targetTexts = QStringList(4, QString());
        return form;
    }

    form.title = q->title;
    form.explanation = q->explanation;
    form.explanationText = q->explanationText.value_or(QString());
    form.learnEnglish = q->learnEnglish.value_or(QString());
    form.videoUrl = q->videoUrl.value_or(QString());
    // A topic outside 1 to 6 shows as 1, and savedRecord then writes that 1: a stored 0 or 8
    // becomes 1 on saving.
    form.topic = q->topic >= 1 && q->topic <= 6 ? int(q->topic) : 1;
    form.numberText = q->questionNumber ? QString::number(*q->questionNumber) : QString();
    form.type = q->type;
    form.optionTexts = q->options.value_or(QStringList());

    // Every stored form of the answer, read as the checker and the marks read it.
    const AnswerKey key(*q);
    form.correctIndices = key.rightOptions();
    // Both kinds of mark are filled whatever the type is; with no right option the single mark
    // rests on the first row.
    form.correctIndex = form.correctIndices.isEmpty() ? 0 : form.correctIndices.first();
    // Pairs hold texts rather than ids, because rows are edited as text and problems matches pairs
    // to rows by text.
    for (const AnswerKey::Placement &p : key.placements())
        form.mappings.append({key.itemText(p.item), key.targetText(p.target)});

    form.draggableTexts = contents(q->draggables.value_or(QList<DragAndDropOption>()));
    form.targetTexts = labels(q->targets.value_or(QList<DropTarget>()));
    // An empty list is shown as four blank rows. This also covers the lists the current type does
    // not use, so switching the type finds rows to fill in.
    for (QStringList *rows : {&form.optionTexts, &form.draggableTexts, &form.targetTexts})
        if (rows->isEmpty())
            *rows = QStringList(4, QString());

    form.practicalSolution = q->practicalSolution.value_or(QString());
    form.cmlLab = q->cmlLab;
    form.imageSources = q->images.value_or(QStringList());
    // The question image leads the list unless it is already in it: image a with the list [b]
    // gives [a, b]. savedRecord takes the first entry as the question image again.
    if (q->questionImage && !form.imageSources.contains(*q->questionImage))
        form.imageSources.prepend(*q->questionImage);
    form.isApproved = q->isApproved;
    return form;
}

// Trims each row and drops the blank ones: " A ", "", "B" gives "A", "B". Positions in the result
// can therefore differ from row numbers.
QStringList QuestionForm::currentTexts(const QStringList &rows)
{
    QStringList texts;
    for (const QString &row : rows) {
        const QString trimmed = row.trimmed();
        if (!trimmed.isEmpty())
            texts << trimmed;
    }
    return texts;
}

void QuestionForm::setType(QuestionType newType)
{
    // Choosing the same type again changes nothing, but once touched the answer stays touched,
    // even after switching back to the first type.
    answerTouched = answerTouched || newType != type;
    type = newType;
}

// Outside multiple choice the mark simply moves to the given row and the on flag is not looked at.
// In multiple choice the rows are collected in the order they were marked, each at most once.
void QuestionForm::markOption(int index, bool on)
{
    answerTouched = true;
    if (type != QuestionType::MULTIPLE_CHOICE) {
        correctIndex = index;
        return;
    }
    if (on && !correctIndices.contains(index))
        correctIndices.append(index);
    else if (!on)
        correctIndices.removeAll(index);
}

void QuestionForm::removeOption(int row)
{
    // The last remaining row cannot be removed; an unknown row is ignored and leaves the answer
    // untouched.
    if (optionTexts.size() <= 1 || row < 0 || row >= optionTexts.size())
        return;
    optionTexts.removeAt(row);
    // The marks follow their rows.
    answerTouched = true;
    // With the mark on row 2, removing row 1 moves it to 1, and removing row 2 itself sends it
    // back to the first row.
    if (correctIndex == row)
        correctIndex = 0;
    else if (correctIndex > row)
        --correctIndex;
    // The removed row must leave the list before the others shift. For marks 1 and 2 and row 1,
    // this order leaves 2, which becomes 1; shifting first would give 1 twice and then lose both.
    correctIndices.removeAll(row);
    for (int &index : correctIndices)
        if (index > row)
            --index;
}

// A new pair starts with the first filled item and target, so it is complete at once when both
// exist. Otherwise that side is empty and problems reports it.
void QuestionForm::addMapping()
{
    const QStringList items = currentTexts(draggableTexts);
    const QStringList targets = currentTexts(targetTexts);
    mappings.append({items.isEmpty() ? QString() : items.first(), targets.isEmpty() ? QString() : targets.first()});
    answerTouched = true;
}

// A row out of range changes nothing, the touched flag included.
void QuestionForm::setMapping(int row, bool itemSide, const QString &text)
{
    if (row < 0 || row >= mappings.size())
        return;
    (itemSide ? mappings[row].first : mappings[row].second) = text;
    answerTouched = true;
}

void QuestionForm::removeMapping(int row)
{
    if (row < 0 || row >= mappings.size())
        return;
    mappings.removeAt(row);
    answerTouched = true;
}

bool QuestionForm::Problems::any() const
{
    return title || !options.isEmpty() || !draggables.isEmpty() || !targets.isEmpty() || !mappingItems.isEmpty()
           || !mappingTargets.isEmpty();
}

// Only the rows of the current type are checked, so blank rows belonging to another type do not
// count.
QuestionForm::Problems QuestionForm::problems() const
{
    Problems found;
    found.title = title.isEmpty();
    const auto blankRows = [](const QStringList &rows) {
        QList<int> blank;
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).trimmed().isEmpty())
                blank << i;
        return blank;
    };
    if (type == QuestionType::SINGLE_CHOICE || type == QuestionType::MULTIPLE_CHOICE) {
        found.options = blankRows(optionTexts);
    } else if (type == QuestionType::DRAG_AND_DROP) {
        found.draggables = blankRows(draggableTexts);
        found.targets = blankRows(targetTexts);
        const QStringList items = currentTexts(draggableTexts);
        const QStringList targets = currentTexts(targetTexts);
        // Each side must equal a current, trimmed row text. Renaming an item therefore flags the
        // pairs that still carry its old name, and one row may be listed for both sides.
        for (int i = 0; i < mappings.size(); ++i) {
            const auto &[item, target] = mappings.at(i);
            if (item.isEmpty() || !items.contains(item))
                found.mappingItems << i;
            if (target.isEmpty() || !targets.contains(target))
                found.mappingTargets << i;
        }
    }
    return found;
}

// True only when every option row is blank, while problems already reports a single blank one.
bool QuestionForm::lacksOptions() const
{
    const bool choice = type == QuestionType::SINGLE_CHOICE || type == QuestionType::MULTIPLE_CHOICE;
    return choice && currentTexts(optionTexts).isEmpty();
}

// An empty field keeps the original's number, so clearing it does not remove the number. With 12
// stored, "" gives 12, " 15 " gives 15, and "x" gives no value with keepEmpty set.
QuestionForm::Number QuestionForm::number(const std::optional<Question> &original) const
{
    Number n{original ? original->questionNumber : std::nullopt, false};
    if (!numberText.isEmpty()) {
        bool ok = false;
        const qint64 value = numberText.trimmed().toLongLong(&ok, 10);
        n.value = ok ? std::optional(value) : std::nullopt;
        n.keepEmpty = !ok;
    }
    return n;
}

Json QuestionForm::markedAnswer() const
{
    switch (type) {
    case QuestionType::SINGLE_CHOICE:
        return correctIndex;
    case QuestionType::MULTIPLE_CHOICE: {
        Json list = Json::array();
        // The indices keep the order of marking, not row order.
        for (int index : correctIndices)
            list.push_back(index);
        return list;
    }
    case QuestionType::DRAG_AND_DROP: {
        Json map = Json::object();
        // Half-filled pairs are left out. The item is the key, so if it occurs twice the later
        // pair wins. This is item to target; Question::storedCorrectAnswer settles the stored
        // direction.
        for (const auto &[item, target] : mappings)
            if (!item.isEmpty() && !target.isEmpty())
                map[toStd(item)] = toStd(target);
        return map;
    }
    case QuestionType::SIMULATION:
        return "";
    }
    return Json();
}

// An emptied text removes its language from the map instead of storing an empty string.
Json QuestionForm::explanationTextsOver(const Json &stored) const
{
    // Languages the form does not list stay as stored.
    Json texts = stored.is_object() ? stored : Json::object();
    for (const QString &code : languages) {
        const QString text = explanations.value(code);
        if (text.isEmpty())
            texts.erase(toStd(code));
        else
            texts[toStd(code)] = toStd(text);
    }
    return texts;
}

Question QuestionForm::savedRecord(const std::optional<Question> &original, const QString &examId, qint64 id,
                                   std::optional<qint64> number) const
{
    // Starting from the stored question keeps what the form neither shows nor sets
    // (votes, raw type, video and explanation status, explanation author).
    Question record = original.value_or(Question());
    record.id = id;
    // The original's exam wins over the argument, which only serves new questions.
    record.examId = original ? original->examId : examId;
    record.type = type;
    record.title = title;
    record.questionImage = imageSources.isEmpty() ? std::nullopt : std::optional(imageSources.first());
    record.images = imageSources.isEmpty() ? std::nullopt : std::optional(imageSources);
    record.options = currentTexts(optionTexts);
    // Cleared first, so a question that is no longer drag-and-drop loses its items and targets.
    record.draggables.reset();
    record.targets.reset();
    if (type == QuestionType::DRAG_AND_DROP) {
        // Unchanged rows keep their stored ids, which the stored answer may name.
        const QStringList items = currentTexts(draggableTexts);
        const QStringList targets = currentTexts(targetTexts);
        // Texts and order must both match. Otherwise the list is rebuilt with each text as its own
        // id, and earlier ids are gone.
        if (original && original->draggables && contents(*original->draggables) == items) {
            record.draggables = original->draggables;
        } else {
            record.draggables = QList<DragAndDropOption>();
            for (const QString &text : items)
                record.draggables->append({text, text});
        }
        if (original && original->targets && labels(*original->targets) == targets) {
            record.targets = original->targets;
        } else {
            record.targets = QList<DropTarget>();
            for (const QString &text : targets)
                record.targets->append({text, text});
        }
    }
    // An untouched answer of the same type is carried over in its stored form, without passing
    // through the form's marks, which could change its shape.
    const bool keepStored = original && !answerTouched && original->type == type;
    record.correctAnswer = keepStored ? original->correctAnswer : markedAnswer();
    record.explanation = explanation;
    record.discussion = original ? original->discussion : QList<Comment>();
    record.topic = topic;
    // Comes from the caller, not from numberText; number works it out from the field and the
    // original.
    record.questionNumber = number;
    record.explanationText = explanationText.isEmpty() ? std::nullopt : std::optional(explanationText);
    const bool simulation = type == QuestionType::SIMULATION;
    // The solution and the lab below exist only for simulations, so saving under another type
    // drops both.
    record.practicalSolution = simulation ? std::optional(practicalSolution) : std::nullopt;
    const Json texts = explanationTextsOver(original ? original->explanationTexts : Json());
    // When no language is left the field becomes null, its sign for none.
    record.explanationTexts = texts.empty() ? Json() : texts;
    record.learnEnglish = learnEnglish;
    const QString video = videoUrl.trimmed();
    record.videoUrl = video.isEmpty() ? std::nullopt : std::optional(video);
    record.cmlLab = simulation ? cmlLab : std::nullopt;
    record.isApproved = isApproved;
    return record;
}

// Finds saves where the right options would change although nobody touched the answer: the stored
// answer is kept, but AnswerKey may read it differently against the edited options. It returns the
// original texts of the options that were right, or nothing if the result is the same. A touched
// answer is skipped, since the marks are then written anew.
QStringList QuestionForm::answerOptionsRenamed(const std::optional<Question> &original) const
{
    const bool choice = type == QuestionType::SINGLE_CHOICE || type == QuestionType::MULTIPLE_CHOICE;
    if (!original || !choice || answerTouched || original->type != type)
        return {};
    const QList<int> before = AnswerKey(*original).rightOptions();
    const QList<int> after = AnswerKey(savedRecord(original, original->examId, original->id, std::nullopt)).rightOptions();
    // Compared as sets, so order and repeats make no difference.
    if (QSet<int>(before.begin(), before.end()) == QSet<int>(after.begin(), after.end()))
        return {};
    QStringList named;
    const QStringList options = original->options.value_or(QStringList());
    // Indices past the end of the stored options have no text to name.
    for (int index : before)
        if (index < options.size())
            named << options.at(index);
    return named;
}

// Unlike savedRecord this starts from an empty question, uses the given exam even when there is an
// original, and marks a new question with the id -1.
Question QuestionForm::explanationRecord(const std::optional<Question> &original, const QString &examId) const
{
    Question record;
    record.id = original ? original->id : -1;
    record.examId = examId;
    record.type = type;
    record.title = title.trimmed();
    record.questionImage = imageSources.isEmpty() ? std::nullopt : std::optional(imageSources.first());
    // Blank rows stay in the list, so option positions still match the form's marks.
    QStringList options;
    for (const QString &text : optionTexts)
        options << text.trimmed();
    record.options = options;
    // The lists and the answer come from one savedRecord call, so the ids an answer may name match
    // the elements beside it.
    const Question saved = savedRecord(original, examId, record.id, std::nullopt);
    if (type == QuestionType::DRAG_AND_DROP) {
        record.draggables = saved.draggables;
        record.targets = saved.targets;
    }
    // The same answer as the save, none for a simulation.
    record.correctAnswer = type == QuestionType::SIMULATION ? Json() : saved.correctAnswer;
    record.explanation = explanation;
    record.topic = topic;
    record.practicalSolution = practicalSolution.trimmed();
    return record;
}

// Builds a simulation whatever type the form shows, with the practical solution as both the answer
// and its own field. A new question has the id 0 here.
Question QuestionForm::labRecord(const std::optional<Question> &original, const QString &examId) const
{
    Question record;
    record.id = original ? original->id : 0;
    record.examId = original ? original->examId : examId;
    record.type = QuestionType::SIMULATION;
    record.title = title;
    record.options = QStringList();
    record.correctAnswer = toStd(practicalSolution);
    record.explanation = explanation;
    record.topic = topic;
    // Unlike number, an empty or unreadable field gives no number, without falling back to the
    // original's.
    bool ok = false;
    const qint64 n = numberText.toLongLong(&ok, 10);
    record.questionNumber = ok ? std::optional(n) : std::nullopt;
    record.explanationText = explanationText;
    record.practicalSolution = practicalSolution;
    // Built from the form alone: languages stored outside its list are not carried over, and with
    // no texts the field is an empty map, not null.
    Json texts = Json::object();
    for (const QString &code : languages)
        if (!explanations.value(code).isEmpty())
            texts[toStd(code)] = toStd(explanations.value(code));
    record.explanationTexts = texts;
    return record;
}
