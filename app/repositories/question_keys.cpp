#include "repositories/question_keys.h"

#include <QHash>
#include <algorithm>

namespace QuestionKeys {

QString number(const QString &key)
{
    QString digits;
    for (const QChar c : key)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && !(digits.isEmpty() && c == QLatin1Char('0')))
            digits.append(c);
    if (digits.isEmpty() && key.contains(QLatin1Char('0')))
        return QStringLiteral("0");
    return digits;
}

namespace {
// Numbers as digit texts without leading zeros: shorter is smaller.
int compareNumbers(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}
} // namespace

bool less(const QString &a, const QString &b)
{
    const QString na = number(a);
    const QString nb = number(b);
    if (!na.isEmpty() && !nb.isEmpty()) {
        if (const int c = compareNumbers(na, nb))
            return c < 0;
        return a.compare(b) < 0;
    }
    if (na.isEmpty() != nb.isEmpty())
        return !na.isEmpty();
    return a.compare(b) < 0;
}

QStringList dedupeAndOrder(const QStringList &keys)
{
    QStringList chosen;
    QStringList plain; // keys without a number, in input order
    QHash<QString, qsizetype> slotOf;
    for (const QString &key : keys) {
        const QString n = number(key);
        if (n.isEmpty()) {
            plain.append(key);
            continue;
        }
        const auto it = slotOf.constFind(n);
        if (it == slotOf.constEnd()) {
            slotOf.insert(n, chosen.size());
            chosen.append(key);
        } else if (chosen[*it].startsWith(QLatin1Char('q')) && !key.startsWith(QLatin1Char('q'))) {
            chosen[*it] = key;
        }
    }
    chosen.append(plain);
    std::stable_sort(chosen.begin(), chosen.end(), less);
    return chosen;
}

} // namespace QuestionKeys
