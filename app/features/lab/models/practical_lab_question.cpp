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

std::optional<QString> optText(const Json &map, std::string_view key)
{
    const Json *v = present(map, key);
    return v ? std::optional<QString>(textOf(*v)) : std::nullopt;
}

// An integer as it is; anything else through its text as a whole decimal number.
qint64 wholeNumber(const Json &map, std::string_view key, qint64 fallback)
{
    const Json *v = present(map, key);
    if (!v)
        return fallback;
    if (v->is_number_integer())
        if (const auto n = integerOf(*v))
            return *n;
    bool ok = false;
    const qint64 n = textOf(*v).toLongLong(&ok, 10);
    return ok ? n : fallback;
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

// Map elements only, in order; anything else in the list is skipped.
template<typename Record>
QList<Record> records(const Json &map, std::string_view key)
{
    QList<Record> out;
    if (const Json *list = optList(map, key)) {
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

} // namespace

LabCheckPattern::LabCheckPattern() : LabCheckPattern(QStringLiteral(".*")) {}

LabCheckPattern::LabCheckPattern(const QString &source)
    : m_source(source)
    , m_regex(EcmaRegex::compile(source, {.caseInsensitive = true}))
{
}

bool LabCheckPattern::hasMatch(const QString &text) const { return m_regex.match(text).hasMatch(); }

LabVerificationStep LabVerificationStep::fromMap(const Json &map)
{
    requireMap(map);
    LabVerificationStep s;
    s.targetNode = text(map, "targetNode", s.targetNode);
    s.command = text(map, "command", s.command);
    s.fallbackCommand = optText(map, "fallbackCommand");
    if (const auto source = optText(map, "checkPattern"))
        s.checkPattern = LabCheckPattern(*source);
    s.remediationHelp = text(map, "remediationHelp", s.remediationHelp);
    s.points = wholeNumber(map, "points", s.points);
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
    r.targetNode = text(map, "targetNode", r.targetNode);
    r.description = text(map, "description", r.description);
    if (const auto source = optText(map, "checkPattern"))
        r.checkPattern = LabCheckPattern(*source);
    r.remediationAction = text(map, "remediationAction", r.remediationAction);
    r.points = wholeNumber(map, "points", r.points);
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
    lab.durationMinutes = wholeNumber(map, "durationMinutes", lab.durationMinutes);
    lab.devices = optTextList(map, "devices").value_or(lab.devices);
    lab.nodeDefinitionType = text(map, "nodeDefinitionType", lab.nodeDefinitionType);
    lab.topologyYamlPath = text(map, "topologyYamlPath", lab.topologyYamlPath);
    lab.topologyYamlContent = optText(map, "topologyYamlContent");
    lab.taskInstructions = optTextList(map, "taskInstructions").value_or(QStringList());
    lab.topologyNotes = text(map, "topologyNotes", lab.topologyNotes);
    lab.gradingRules = records<LabGradingRule>(map, "gradingRules");
    lab.verificationSteps = records<LabVerificationStep>(map, "verificationSteps");
    lab.titleEnglish = optText(map, "titleEnglish");
    lab.originalEnglishScenario = optText(map, "originalEnglishScenario");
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
