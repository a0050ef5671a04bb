#include "models/exam.h"

#include "utils/exam_title_helper.h"

ExamMetadata ExamMetadata::of(const QString &id, int questionCount)
{
    ExamMetadata exam;
    exam.id = id;
    exam.title = ExamTitleHelper::getExamTitle(id);
    exam.questionCount = questionCount;
    return exam;
}

QList<ExamMetadata> ExamMetadata::builtIns()
{
    return {of(QStringLiteral("cisco-200-301"), 1395), of(QStringLiteral("mongodb-cisco-200-301"), 1395),
            of(QStringLiteral("mongodb-powersync-cisco-200-301"), 1395), of(QStringLiteral("supabase-cisco-200-301"), 1413)};
}

bool ExamMetadata::isBuiltIn(const QString &id)
{
    for (const ExamMetadata &exam : builtIns())
        if (exam.id == id)
            return true;
    return false;
}
