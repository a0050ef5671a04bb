#pragma once

#include "features/lab/models/practical_lab_question.h"

#include <QList>
#include <QStringList>

// The outcome of one check: the rule it was judged by and whether it passed.
struct LabRuleResult {
    LabGradingRule rule;
    bool passed = false;

    bool operator==(const LabRuleResult &) const = default;
};

// A graded lab: points, verdict, time used and one result per check in check order.
struct LabGradingReport {
    qint64 earnedPoints = 0;
    qint64 totalPoints = 0;
    bool passed = false;
    qint64 timeSpentSeconds = 0;
    QList<LabRuleResult> ruleResults;

    // earned / total * 100 rounded half away from zero; 0 without points.
    qint64 scorePercentage() const;
    // "[node] remediation" for every result that did not pass, in order.
    QStringList pendingRemediationSteps() const;

    bool operator==(const LabGradingReport &) const = default;
};
