#pragma once

#include "core/json.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

// A lab check pattern: ECMAScript syntax, always case-insensitive, "^"/"$" at the ends
// of the whole text, "." not matching line ends. Kept compiled, with its source text for
// writing back.
class LabCheckPattern {
public:
    LabCheckPattern(); // ".*"
    // Throws FormatError when the pattern does not compile.
    explicit LabCheckPattern(const QString &source);

    const QString &pattern() const { return m_source; }
    const QRegularExpression &regex() const { return m_regex; }
    bool hasMatch(const QString &text) const;

    bool operator==(const LabCheckPattern &other) const { return m_source == other.m_source; }

private:
    QString m_source;
    QRegularExpression m_regex;
};

// A show command run on one node whose output must match a pattern.
struct LabVerificationStep {
    QString targetNode = QStringLiteral("R1");
    QString command = QStringLiteral("show running-config");
    std::optional<QString> fallbackCommand; // stored and written back only
    LabCheckPattern checkPattern;
    QString remediationHelp;
    qint64 points = 20;

    static LabVerificationStep fromMap(const Json &map);
    Json toMap() const;
    bool operator==(const LabVerificationStep &) const = default;
};

// A pattern that a node's running configuration must contain.
struct LabGradingRule {
    QString id = QStringLiteral("rule_1");
    QString targetNode = QStringLiteral("R1");
    QString description;
    LabCheckPattern checkPattern;
    QString remediationAction;
    qint64 points = 25;

    static LabGradingRule fromMap(const Json &map);
    Json toMap() const;
    bool operator==(const LabGradingRule &) const = default;
};

// A hands-on configuration task: topology, tasks for the candidate and the checks that
// grade it. Travels inside a question under "cmlLab".
struct PracticalLabQuestion {
    QString id = QStringLiteral("cml_lab");
    QString title = QStringLiteral("CCNA Practical Lab");
    QString domain = QStringLiteral("CCNA");
    QString description;
    qint64 durationMinutes = 20;
    QStringList devices = {QStringLiteral("R1"), QStringLiteral("R2")};
    QString nodeDefinitionType = QStringLiteral("ioll2-xe");
    QString topologyYamlPath; // stored and written back only
    std::optional<QString> topologyYamlContent;
    QStringList taskInstructions;
    QString topologyNotes;
    QList<LabGradingRule> gradingRules;
    QList<LabVerificationStep> verificationSteps;
    std::optional<QString> titleEnglish;
    std::optional<QString> originalEnglishScenario;
    std::optional<QStringList> taskInstructionsEnglish;

    // Absent or null values take the defaults above; text fields take any value's text;
    // a list field holding a non-list throws TypeFailure, a pattern that does not
    // compile throws FormatError.
    static PracticalLabQuestion fromMap(const Json &map);
    // All 16 keys in field order; absent optional values as null.
    Json toMap() const;
    bool operator==(const PracticalLabQuestion &) const = default;
};
