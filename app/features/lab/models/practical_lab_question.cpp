#include "features/lab/models/practical_lab_question.h"

#include "core/ecma_regex.h"
#include "core/json_integer.h"

namespace {

const Json *present(const Json &map, std::string_view key)
{
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

void requireMap(const Json &map)
{
    if (!map.is_object())
        JsonRead::fail(map, "Map<String, dynamic>");
}

QString text(const Json &map, std::string_view key, const QString &fallback)
{
    const Json *v = present(map, key);
    return v ? textOf(*v) : fallback;
}

std::optional<QString> labOptText(const Json &map, std::string_view key)
{
    const Json *v = present(map, key);
    return v ? std::optional<QString>(textOf(*v)) : std::nullopt;
}

// Bounds on what grading walks over and sends to devices: far above any real lab, low
// enough that a lab from a peer or a model cannot keep the window busy.
constexpr qsizetype kMaxDevices = 32;
constexpr qsizetype kMaxChecks = 100; // rules, and steps
constexpr qsizetype kMaxLabelLength = 64;
constexpr qint64 kMaxMinutes = 24 * 60;
constexpr qint64 kMaxPoints = 10000;

[[noreturn]] void invalidLab(const QString &reason) { throw FormatError(QStringLiteral("Invalid lab: ") + reason); }

QString keyText(std::string_view key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

// A device label or a command: a map, a list or a real number there is no text to send.
QString gradingText(const Json &value, std::string_view key, qsizetype maxLength = -1)
{
    if (value.is_structured() || value.is_number_float())
        invalidLab(QStringLiteral("\"%1\" holds a %2 where a text goes").arg(keyText(key), jsonTypeName(value)));
    QString out = textOf(value);
    if (maxLength >= 0 && out.size() > maxLength)
        invalidLab(QStringLiteral("\"%1\" holds a text of %2 characters (at most %3)").arg(keyText(key)).arg(out.size()).arg(maxLength));
    return out;
}

QString gradingText(const Json &map, std::string_view key, const QString &fallback, qsizetype maxLength = -1)
{
    const Json *v = present(map, key);
    return v ? gradingText(*v, key, maxLength) : fallback;
}

// An integer as it is; anything else through its text as a whole decimal number. A
// number read but outside [min, max] makes the lab invalid.
qint64 wholeNumber(const Json &map, std::string_view key, qint64 fallback, qint64 min, qint64 max)
{
    const Json *v = present(map, key);
    if (!v)
        return fallback;
    std::optional<qint64> n;
    if (v->is_number_integer())
        n = integerOf(*v);
    if (!n) {
        bool ok = false;
        const qint64 parsed = textOf(*v).toLongLong(&ok, 10);
        if (!ok)
            return fallback;
        n = parsed;
    }
    if (*n < min || *n > max)
        invalidLab(QStringLiteral("\"%1\" of %2 (from %3 to %4)").arg(keyText(key)).arg(*n).arg(min).arg(max));
    return *n;
}

const Json *optList(const Json &map, std::string_view key)
{
    const Json *v = present(map, key);
    if (v && !v->is_array())
        JsonRead::fail(*v, "List<dynamic>", key);
    return v;
}

std::optional<QStringList> optTextList(const Json &map, std::string_view key)
{
    const Json *v = optList(map, key);
    if (!v)
        return std::nullopt;
    QStringList out;
    for (const Json &item : *v)
        out << textOf(item);
    return out;
}

std::optional<QStringList> devicesOf(const Json &map)
{
    const Json *v = optList(map, "devices");
    if (!v)
        return std::nullopt;
    if (qsizetype(v->size()) > kMaxDevices)
        invalidLab(QStringLiteral("%1 devices (at most %2)").arg(v->size()).arg(kMaxDevices));
    QStringList out;
    for (const Json &item : *v)
        out << gradingText(item, "devices", kMaxLabelLength);
    return out;
}

// Map elements only, in order; anything else in the list is skipped.
template<typename Record>
QList<Record> records(const Json &map, std::string_view key)
{
    QList<Record> out;
    if (const Json *list = optList(map, key)) {
        if (qsizetype(list->size()) > kMaxChecks)
            invalidLab(QStringLiteral("%1 entries in \"%2\" (at most %3)").arg(list->size()).arg(keyText(key)).arg(kMaxChecks));
        for (const Json &item : *list) {
            if (item.is_object())
                out.append(Record::fromMap(item));
        }
    }
    return out;
}

template<typename Record>
Json recordsJson(const QList<Record> &list)
{
    Json out = Json::array();
    for (const Record &r : list)
        out.push_back(r.toMap());
    return out;
}

// Check patterns come from administrators and models; a long one only costs time.
QRegularExpression compileCheck(const QString &source)
{
    if (source.size() > EcmaRegex::MaxOutsidePatternLength)
        invalidLab(QStringLiteral("a check pattern of %1 characters (at most %2)")
                       .arg(source.size())
                       .arg(EcmaRegex::MaxOutsidePatternLength));
    return EcmaRegex::compile(source, {.caseInsensitive = true});
}

} // namespace

LabCheckPattern::LabCheckPattern() : LabCheckPattern(QStringLiteral(".*")) {}

LabCheckPattern::LabCheckPattern(const QString &source)
    : m_source(source)
    , m_regex(compileCheck(source))
{
}

bool LabCheckPattern::hasMatch(const QString &text) const { return EcmaRegex::match(m_regex, text).hasMatch(); }

LabVerificationStep LabVerificationStep::fromMap(const Json &map)
{
    requireMap(map);
    LabVerificationStep s;
    s.targetNode = gradingText(map, "targetNode", s.targetNode, kMaxLabelLength);
    s.command = gradingText(map, "command", s.command);
    if (const Json *fallback = present(map, "fallbackCommand"))
        s.fallbackCommand = gradingText(*fallback, "fallbackCommand");
    if (const auto source = labOptText(map, "checkPattern"))
        s.checkPattern = LabCheckPattern(*source);
    s.remediationHelp = text(map, "remediationHelp", s.remediationHelp);
    s.points = wholeNumber(map, "points", s.points, 0, kMaxPoints);
    return s;
}

Json LabVerificationStep::toMap() const
{
    Json m = Json::object();
    m["targetNode"] = toJson(targetNode);
    m["command"] = toJson(command);
    m["fallbackCommand"] = toJson(fallbackCommand);
    m["checkPattern"] = toJson(checkPattern.pattern());
    m["remediationHelp"] = toJson(remediationHelp);
    m["points"] = points;
    return m;
}

LabGradingRule LabGradingRule::fromMap(const Json &map)
{
    requireMap(map);
    LabGradingRule r;
    r.id = text(map, "id", r.id);
    r.targetNode = gradingText(map, "targetNode", r.targetNode, kMaxLabelLength);
    r.description = text(map, "description", r.description);
    if (const auto source = labOptText(map, "checkPattern"))
        r.checkPattern = LabCheckPattern(*source);
    r.remediationAction = text(map, "remediationAction", r.remediationAction);
    r.points = wholeNumber(map, "points", r.points, 0, kMaxPoints);
    return r;
}

Json LabGradingRule::toMap() const
{
    Json m = Json::object();
    m["id"] = toJson(id);
    m["targetNode"] = toJson(targetNode);
    m["description"] = toJson(description);
    m["checkPattern"] = toJson(checkPattern.pattern());
    m["remediationAction"] = toJson(remediationAction);
    m["points"] = points;
    return m;
}

PracticalLabQuestion PracticalLabQuestion::fromMap(const Json &map)
{
    requireMap(map);
    PracticalLabQuestion lab;
    lab.id = text(map, "id", lab.id);
    lab.title = text(map, "title", lab.title);
    lab.domain = text(map, "domain", lab.domain);
    lab.description = text(map, "description", lab.description);
    lab.durationMinutes = wholeNumber(map, "durationMinutes", lab.durationMinutes, 1, kMaxMinutes);
    lab.devices = devicesOf(map).value_or(lab.devices);
    lab.nodeDefinitionType = text(map, "nodeDefinitionType", lab.nodeDefinitionType);
    lab.topologyYamlPath = text(map, "topologyYamlPath", lab.topologyYamlPath);
    lab.topologyYamlContent = labOptText(map, "topologyYamlContent");
    lab.taskInstructions = optTextList(map, "taskInstructions").value_or(QStringList());
    lab.topologyNotes = text(map, "topologyNotes", lab.topologyNotes);
    lab.gradingRules = records<LabGradingRule>(map, "gradingRules");
    lab.verificationSteps = records<LabVerificationStep>(map, "verificationSteps");
    lab.titleEnglish = labOptText(map, "titleEnglish");
    lab.originalEnglishScenario = labOptText(map, "originalEnglishScenario");
    lab.taskInstructionsEnglish = optTextList(map, "taskInstructionsEnglish");
    return lab;
}

Json PracticalLabQuestion::toMap() const
{
    Json m = Json::object();
    m["id"] = toJson(id);
    m["title"] = toJson(title);
    m["domain"] = toJson(domain);
    m["description"] = toJson(description);
    m["durationMinutes"] = durationMinutes;
    m["devices"] = toJson(devices);
    m["nodeDefinitionType"] = toJson(nodeDefinitionType);
    m["topologyYamlPath"] = toJson(topologyYamlPath);
    m["topologyYamlContent"] = toJson(topologyYamlContent);
    m["taskInstructions"] = toJson(taskInstructions);
    m["topologyNotes"] = toJson(topologyNotes);
    m["gradingRules"] = recordsJson(gradingRules);
    m["verificationSteps"] = recordsJson(verificationSteps);
    m["titleEnglish"] = toJson(titleEnglish);
    m["originalEnglishScenario"] = toJson(originalEnglishScenario);
    m["taskInstructionsEnglish"] = taskInstructionsEnglish ? toJson(*taskInstructionsEnglish) : Json();
    return m;
}
