#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The networking words the app teaches, lower-case: the notebook scores page text by
// them, and voice answering teaches the speech recogniser the ones it lacks.
namespace NetworkingTerms {

const QStringList &all();

// The terms that are also words of everyday English: those the speech recogniser's
// English dictionary holds ("switch", "port", "rest", "mac"), heard in ordinary talk.
const QSet<QString> &everyday();

// How a term is said, as common words and spelled letters: "ospf" is "o s p f",
// "vlan" "v lan", "ipv6" "i p v six"; empty where no such form is known.
QString saidAs(const QString &term);

} // namespace NetworkingTerms
