/*
 * Builds the question, text and user that the export tests share. The values are fixed, and the
 * golden page and several expected names and counts depend on them.
 */
#pragma once

#include "models/app_user.h"
#include "models/question.h"

#include <QStringList>

namespace ExportTest {

// A question whose texts hold markup, quotes and ampersands, three explanations and an
// empty English entry beside a plain explanation that must not show.
inline Question fixtureQuestion()
{
    Question question;
    // Differs from the question number, so a file name ending in 42 proves that the id was used.
    question.id = 42;
    question.questionNumber = 7;
    question.examId = QStringLiteral("cisco-200-301");
    question.type = QuestionType::MULTIPLE_CHOICE;
    question.title = QStringLiteral("Which <script>alert('x')</script> & \"quoted\" routers?\nSecond line");
    question.options = QStringList{QStringLiteral("R1 & R2"), QStringLiteral("<b>R3</b>"), QStringLiteral("R4's port"),
                                   QStringLiteral("None")};
    // Options count from 0, so these are A and C.
    question.correctAnswer = Json::array({0, 2});
    question.images = QStringList{QStringLiteral("https://img.example/a.png"), QStringLiteral("https://img.example/b.png")};
    question.explanation = QStringLiteral("The plain explanation");
    question.explanationTexts = Json{{"en", ""},
                                     {"ja", "日本語の解説 <i>"},
                                     {"zh-TW", "繁體中文 & 解析\n第二行"},
                                     {"zh-CN", "简体中文 '解析'"}};
    return question;
}

// n numbered lines.
inline QString lines(int n)
{
    // Joined without a trailing line break, so n is the exact line count that chunking sees.
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out.append(QStringLiteral("line %1").arg(i));
    return out.join(QLatin1Char('\n'));
}

inline AppUser user(UserRole role, const QString &email)
{
    AppUser user;
    user.role = role;
    user.account.uid = QStringLiteral("uid-export");
    // An empty address leaves the account's e-mail as it was by default, which gives offeredTo()
    // its user without one.
    if (!email.isEmpty())
        user.account.email = email;
    return user;
}

} // namespace ExportTest
