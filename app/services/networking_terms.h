#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The networking words the app teaches, lower-case: voice answering hears questions about
// them and teaches the speech recogniser the ones it lacks.
namespace NetworkingTerms {

// Every term: the page terms and the rest of the exam's topics (protocols, acronyms and
// command words), from two letters long.
const QStringList &all();
// The longer, unambiguous terms the notebook scores page text by (contained anywhere:
// "ap" or "ip" would count inside every other word).
const QStringList &pageTerms();

// The terms that are also words of everyday English: those the speech recogniser's
// English dictionary holds ("switch", "port", "rest", "mac"), heard in ordinary talk.
const QSet<QString> &everyday();

// How a term is said, as common words and spelled letters: "ospf" is "o s p f",
// "vlan" "v lan", "ipv6" "i p v six"; empty where no such form is known.
QString saidAs(const QString &term);

// Said as letters and digits only ("lsa" is "l s a"): heard as easily from letter sounds
// and noise as from a speaker naming it.
bool isSpelled(const QString &term);

} // namespace NetworkingTerms
