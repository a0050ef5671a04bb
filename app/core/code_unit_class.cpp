#include "core/code_unit_class.h"

CodeUnitClass::CodeUnitClass(const QRegularExpression &pattern)
    : m_members(std::make_shared<std::bitset<0x10000>>())
{
    QString unit(1, QChar());
    for (char32_t u = 0; u < 0x10000; ++u) {
        if (QChar::isSurrogate(u))
            continue;
        unit[0] = QChar(char16_t(u));
        const QRegularExpressionMatch m =
            pattern.match(unit, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (m.hasMatch() && m.capturedLength() == 1)
            m_members->set(u);
    }
}

qsizetype CodeUnitClass::count(QStringView text) const
{
    qsizetype n = 0;
    for (const QChar unit : text)
        n += contains(unit);
    return n;
}
