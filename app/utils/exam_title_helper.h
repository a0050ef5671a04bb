#pragma once

#include <QString>
#include <span>

// What the screens show about an exam id: its title, the backend holding its
// questions, and whether it is the main CCNA 200-301 bank. Reads nothing but the
// id and the built-in table; never fails.
class ExamTitleHelper {
public:
    struct ExamCode {
        const char *code;
        const char *title;
    };

    // "<code>: <title>"; the code is the first exam code in the id (upper-cased),
    // "200-301" when there is none; unknown codes get a generic title.
    static QString getExamTitle(const QString &examId);
    // "PowerSyncDB (SECURE)", "MongoDB", "Supabase (A)", "Supabase (B)" or "FirebaseDB".
    static QString getExamDbLabel(const QString &examId);
    static bool isCcna200301(const QString &examId);

    // The built-in exam-code table, codes in ascending order.
    static std::span<const ExamCode> examCodeTable();
};
