/*
 * Builds small fixed questions for the exam widget tests and offers helpers that click, read
 * labels and run pending deletions. The builders leave the fields they don't mention at Question's
 * defaults, and the functions are inline so that several test sources can include this header.
 */
#pragma once

#include "core/json.h"
#include "models/question.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

namespace ExamTest {

inline Json json(const char *text)
{
    return parseJson(QByteArray(text));
}

inline Question choiceQuestion(QuestionType type, QStringList options, Json correct, qint64 id = 1)
{
    Question q;
    q.id = id;
    q.type = type;
    q.title = QStringLiteral("Which one?");
    q.options = std::move(options);
    q.correctAnswer = std::move(correct);
    return q;
}

// Sets no correct answer, so a test that grades the question has to fill in correctAnswer itself.
inline Question dragQuestion(qint64 id = 5)
{
    Question q;
    q.id = id;
    q.type = QuestionType::DRAG_AND_DROP;
    q.title = QStringLiteral("Match them.");
    q.draggables = QList<DragAndDropOption>{{QStringLiteral("o1"), QStringLiteral("Segment")},
                                            {QStringLiteral("o2"), QStringLiteral("Packet")},
                                            {QStringLiteral("o3"), QStringLiteral("Frame")}};
    q.targets = QList<DropTarget>{{QStringLiteral("t1"), QStringLiteral("Layer 4")},
                                  {QStringLiteral("t2"), QStringLiteral("Layer 3")},
                                  {QStringLiteral("t3"), QStringLiteral("Layer 2")}};
    return q;
}

inline Question simulationQuestion(const QString &solution, qint64 id = 14)
{
    Question q;
    q.id = id;
    q.type = QuestionType::SIMULATION;
    q.title = QStringLiteral("Configure it.");
    q.practicalSolution = solution;
    return q;
}

// Clicks the middle of a widget with the left button.
inline void click(QWidget *widget)
{
    // A null widget records a failure and returns from click() alone; the calling test goes on
    // with its next line.
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Searches the whole tree below root, not just direct children; the list is empty when no label
// has the name.
inline QStringList labelTexts(const QWidget *root, const QString &objectName)
{
    QStringList out;
    for (const QLabel *label : root->findChildren<QLabel *>(objectName))
        out << label->text();
    return out;
}

inline void flushDeletes()
{
    // A null receiver means objects of the calling thread in general, so what deleteLater() queued
    // is destroyed here without waiting for the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace ExamTest
