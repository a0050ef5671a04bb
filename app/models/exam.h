#pragma once

#include <QList>
#include <QString>

// One entry of the dashboard's exam list.
struct ExamMetadata {
    QString id;
    QString vendor = QStringLiteral("Cisco");
    QString title;
    // Shown until the live count has arrived.
    int questionCount = 0;

    static ExamMetadata of(const QString &id, int questionCount);
    // The four CCNA 200-301 banks, one per backend, in list order.
    static QList<ExamMetadata> builtIns();
    static bool isBuiltIn(const QString &id);

    bool operator==(const ExamMetadata &) const = default;
};
