#pragma once

#include <QChar>
#include <QRegularExpression>
#include <QStringView>
#include <bitset>
#include <memory>

// A one-character pattern ("[a-zA-Z]", "\s") applied to text one UTF-16 code unit at
// a time. The compiled pattern is matched once against every code unit up front, so
// tests and counts over long texts cost a table look-up per unit, with exactly the
// pattern's meaning. Lone surrogates never match.
class CodeUnitClass {
public:
    explicit CodeUnitClass(const QRegularExpression &pattern);

    bool contains(QChar unit) const { return m_members->test(unit.unicode()); }
    qsizetype count(QStringView text) const;

private:
    std::shared_ptr<std::bitset<0x10000>> m_members;
};
