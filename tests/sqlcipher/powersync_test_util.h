/*
 * Helpers that let a test write a row given as JSON, deliver Qt's posted events by hand, and
 * flatten results into plain text or id lists. insertRow feeds a SqlCipherDatabase, while field,
 * opt and ids work on what was parsed, so that a data-driven test can compare one expected string
 * per row. The functions are inline, which lets several sources include the header without
 * duplicate definitions.
 */
#pragma once

#include "core/json.h"
#include "models/question.h"
#include "platform/sqlcipher/sqlcipher_database.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Shared by the sync database test suites.

// Posted work: live-query runs and change announcements.
inline void drainEvents()
{
    // Delivered work may post more work, so there are five passes. This does not wait for another
    // thread: results of a reader thread need a timed wait.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents();
}

// Trusted column names from the test; values always bound.
inline void insertRow(SqlCipherDatabase &db, const QString &table, const Json &row)
{
    // The three lists grow together, so the nth mark binds the nth column: {"id":1,"name":"a"}
    // gives (id,name) VALUES (?,?).
    QStringList columns, marks;
    SqlParams params;
    for (const auto &[column, value] : row.items()) {
        columns << QString::fromStdString(column);
        marks << QStringLiteral("?");
        params.push_back(SqlValue::fromJson(value));
    }
    db.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                   .arg(table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
               params);
}

inline QString opt(const std::optional<QString> &v) { return v ? *v : QStringLiteral("<none>"); }
inline QString opt(const std::optional<QStringList> &v) { return v ? v->join(QLatin1Char('|')) : QStringLiteral("<none>"); }

// One field of a parsed question as text, so one table covers them all.
inline QString field(const Question &q, const QString &name)
{
    if (name == QLatin1String("id")) return QString::number(q.id);
    if (name == QLatin1String("examId")) return q.examId;
    if (name == QLatin1String("type")) return questionTypeName(q.type);
    if (name == QLatin1String("typeRaw")) return opt(q.typeRaw);
    if (name == QLatin1String("title")) return q.title;
    if (name == QLatin1String("options")) return opt(q.options);
    if (name == QLatin1String("correctAnswer")) return QString::fromUtf8(dumpJson(q.correctAnswer));
    if (name == QLatin1String("draggables")) {
        if (!q.draggables) return QStringLiteral("<none>");
        QStringList out;
        for (const auto &d : *q.draggables) out << d.id + QLatin1Char('=') + d.content;
        return out.join(QLatin1Char('|'));
    }
    if (name == QLatin1String("targets")) {
        if (!q.targets) return QStringLiteral("<none>");
        QStringList out;
        for (const auto &t : *q.targets) out << t.id + QLatin1Char('=') + t.label;
        return out.join(QLatin1Char('|'));
    }
    if (name == QLatin1String("explanation")) return q.explanation;
    if (name == QLatin1String("topic")) return QString::number(q.topic);
    if (name == QLatin1String("questionNumber"))
        return q.questionNumber ? QString::number(*q.questionNumber) : QStringLiteral("<none>");
    if (name == QLatin1String("images")) return opt(q.images);
    if (name == QLatin1String("explanationText")) return opt(q.explanationText);
    // This field is plain JSON and not an optional, so null stands for absent.
    if (name == QLatin1String("explanationTexts"))
        return q.explanationTexts.is_null() ? QStringLiteral("<none>") : QString::fromUtf8(dumpJson(q.explanationTexts));
    if (name == QLatin1String("learnEnglish")) return opt(q.learnEnglish);
    if (name == QLatin1String("videoUrl")) return opt(q.videoUrl);
    if (name == QLatin1String("cmlLab")) return q.cmlLab ? q.cmlLab->title : QStringLiteral("<none>");
    if (name == QLatin1String("isApproved")) return q.isApproved ? QStringLiteral("true") : QStringLiteral("false");
    // A misspelt name gives this text, so it shows up in the failed comparison.
    return QStringLiteral("<unknown field %1>").arg(name);
}

inline QList<qint64> ids(const QList<Question> &questions)
{
    QList<qint64> out;
    for (const Question &q : questions)
        out << q.id;
    return out;
}

