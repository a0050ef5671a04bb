/*
 * Derives the score and the list of remaining fixes from a report's points and rule results.
 */
#include "features/lab/models/lab_grading_report.h"

#include <cmath>

qint64 LabGradingReport::scorePercentage() const
{
    if (totalPoints < 1)
        return 0;
    // Divides as doubles, since integers would give 0 for 1 of 8; that is 12.5, rounded to 13.
    return qint64(std::round(double(earnedPoints) / double(totalPoints) * 100.0));
}

QStringList LabGradingReport::pendingRemediationSteps() const
{
    QStringList steps;
    for (const LabRuleResult &result : ruleResults) {
        if (!result.passed)
            steps << QLatin1Char('[') + result.rule.targetNode + QStringLiteral("] ") + result.rule.remediationAction;
    }
    return steps;
}
