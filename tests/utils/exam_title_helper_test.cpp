#include "support/test_main.h"
#include "utils/exam_title_helper.h"

#include <QRegularExpression>
#include <QTest>
#include <cstring>

class ExamTitleHelperTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedTitlesVerbatim_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("title");
        const std::pair<const char *, const char *> rows[] = {
            {"010-151", "Supporting Cisco Data Center System Devices (DCTECH)"},
            {"100-105", "ICND Interconnecting Cisco Networking Devices Part 1"},
            {"100-140", "Cisco Certified Support Technician (CCST) IT Support"},
            {"100-150", "Cisco Certified Support Technician (CCST) Networking"},
            {"100-160", "Cisco Certified Support Technician (CCST) Cybersecurity"},
            {"200-125", "CCNA Cisco Certified Network Associate"},
            {"200-201", "Understanding Cisco Cybersecurity Operations Fundamentals (CBROPS)"},
            {"200-301", "Cisco Certified Network Associate (CCNA)"},
            {"200-901", "DevNet Associate (DEVASC)"},
            {"300-410", "Implementing Cisco Enterprise Advanced Routing and Services (ENARSI) Popular"},
            {"300-425", "Designing Cisco Enterprise Wireless Networks (300-425 ENWLSD)"},
            {"350-401", "Implementing Cisco Enterprise Network Core Technologies (ENCOR) Popular"},
            {"350-701", "Implementing and Operating Cisco Security Core Technologies Popular"},
            {"352-001", "CCDE Design Written"},
            {"400-007", "Cisco Certified Design Expert Popular"},
            {"500-651", "Adv anced Security Architecture for Systems Engineers"},
            {"600-460", "Implementing andSupporting Cisco Unified Contact Center Enterprise"},
            {"810-110", "Cisco AI Technical Practitioner (AITECH)"},
            {"840-450", "Mastering The Cisco Business Architecture Discipline"},
            {"NS0-175", "Cisco and NetApp FlexPod Design"},
        };
        for (const auto &[code, title] : rows)
            QTest::newRow(code) << QString::fromLatin1(code) << QString::fromLatin1(title);
    }
    void storedTitlesVerbatim()
    {
        QFETCH(QString, code);
        QFETCH(QString, title);
        QCOMPARE(ExamTitleHelper::getExamTitle(QStringLiteral("cisco-") + code), code + QStringLiteral(": ") + title);
    }

    void titleFromId_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QString>("title");
        const QString ccna = QStringLiteral("200-301: Cisco Certified Network Associate (CCNA)");
        const QString encor =
            QStringLiteral("350-401: Implementing Cisco Enterprise Network Core Technologies (ENCOR) Popular");
        const QString flexPod = QStringLiteral("NS0-175: Cisco and NetApp FlexPod Design");

        QTest::newRow("main bank") << "cisco-200-301" << ccna;
        QTest::newRow("hosted B prefix") << "supabase-b-cisco-350-401" << encor;
        QTest::newRow("hosted prefix") << "supabase-cisco-200-301" << ccna;
        QTest::newRow("worker prefix") << "mongodb-cisco-300-415"
                                       << "300-415: Implementing Cisco SD-WAN Solutions (ENSDWI)";
        QTest::newRow("sync prefix") << "mongodb-powersync-cisco-350-401" << encor;
        QTest::newRow("sync anywhere") << "cisco-350-401-powersync" << encor;
        QTest::newRow("bare code") << "350-401" << encor;
        QTest::newRow("unknown code") << "cisco-999-999" << "999-999: Cisco Certification Exam";
        QTest::newRow("no code") << "CCNA" << ccna;
        QTest::newRow("empty id") << "" << ccna;
        QTest::newRow("no hyphen is no code") << "cisco-350401" << ccna;
        QTest::newRow("lower-case NS0") << "cisco-ns0-175" << flexPod;
        QTest::newRow("mixed-case NS0") << "mongodb-Ns0-175" << flexPod;
        QTest::newRow("first of two codes") << "cisco-350-401-200-301" << encor;
        QTest::newRow("NS0 before a digit code") << "ns0-175-350-401" << flexPod;
        QTest::newRow("digit code before NS0") << "350-401-NS0-175" << encor;
        // The first match may start inside a longer run of digits.
        QTest::newRow("inside a digit run") << "x1234-5678" << "234-567: Cisco Certification Exam";
        QTest::newRow("upper-case prefix") << "CISCO-350-401" << encor;
        // Only ASCII digits and letters form a code.
        QTest::newRow("full-width digits") << QStringLiteral("cisco-\uFF13\uFF15\uFF10-\uFF14\uFF10\uFF11") << ccna;
        QTest::newRow("long s is not S") << QStringLiteral("cisco-n\u017F0-175") << ccna;
    }
    void titleFromId()
    {
        QFETCH(QString, examId);
        QFETCH(QString, title);
        QCOMPARE(ExamTitleHelper::getExamTitle(examId), title);
    }

    void dbLabel_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QString>("label");
        const QString sync = QStringLiteral("PowerSyncDB (SECURE)");
        const QString worker = QStringLiteral("MongoDB");
        const QString hostedA = QStringLiteral("Supabase (A)");
        const QString hostedB = QStringLiteral("Supabase (B)");
        const QString realtime = QStringLiteral("FirebaseDB");

        QTest::newRow("sync over worker") << "mongodb-powersync-cisco-200-301" << sync;
        QTest::newRow("sync anywhere") << "cisco-350-401-powersync" << sync;
        QTest::newRow("sync over hosted") << "supabase-powersync-cisco-200-301" << sync;
        QTest::newRow("worker main bank") << "mongodb-cisco-200-301" << worker;
        QTest::newRow("worker over hosted") << "mongodb-supabase-cisco-200-301" << worker;
        QTest::newRow("hosted B main bank") << "supabase-b-cisco-200-301" << hostedB;
        QTest::newRow("hosted main bank") << "supabase-cisco-200-301" << hostedA;
        QTest::newRow("hosted other exam") << "supabase-cisco-350-401" << hostedB;
        QTest::newRow("hosted without code") << "supabase-ccna" << hostedB;
        QTest::newRow("secondary exam") << "cisco-350-401" << hostedB;
        QTest::newRow("secondary NS0") << "cisco-NS0-175" << hostedB;
        QTest::newRow("cisco prefix alone") << "cisco-" << hostedB;
        QTest::newRow("main bank") << "cisco-200-301" << realtime;
        QTest::newRow("no prefix") << "CCNA" << realtime;
        QTest::newRow("bare code") << "350-401" << realtime;
        QTest::newRow("empty") << "" << realtime;
        QTest::newRow("mongodb without hyphen") << "mongodb" << realtime;
        // Every test is case-sensitive.
        QTest::newRow("PowerSync capitalised") << "PowerSync-cisco-350-401" << realtime;
        QTest::newRow("MONGODB capitalised") << "MONGODB-cisco-350-401" << realtime;
        QTest::newRow("Supabase capitalised") << "Supabase-cisco-200-301" << realtime;
        QTest::newRow("Cisco capitalised") << "Cisco-350-401" << realtime;
    }
    void dbLabel()
    {
        QFETCH(QString, examId);
        QFETCH(QString, label);
        QCOMPARE(ExamTitleHelper::getExamDbLabel(examId), label);
    }

    void ccna200301_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("ccna");
        QTest::newRow("main bank") << "cisco-200-301" << true;
        QTest::newRow("worker") << "mongodb-cisco-200-301" << true;
        QTest::newRow("hosted A") << "supabase-cisco-200-301" << true;
        QTest::newRow("sync") << "mongodb-powersync-cisco-200-301" << true;
        QTest::newRow("upper-case prefix") << "CISCO-200-301" << true;
        QTest::newRow("hosted B") << "supabase-b-cisco-200-301" << false;
        QTest::newRow("hosted B any case") << "SUPABASE-B-cisco-200-301" << false;
        QTest::newRow("word CCNA") << "CCNA" << false;
        QTest::newRow("other exam") << "cisco-350-401" << false;
        QTest::newRow("empty") << "" << false;
    }
    void ccna200301()
    {
        QFETCH(QString, examId);
        QFETCH(bool, ccna);
        QCOMPARE(ExamTitleHelper::isCcna200301(examId), ccna);
    }

    void codeTableShape()
    {
        const auto table = ExamTitleHelper::examCodeTable();
        QCOMPARE(table.size(), size_t(208));
        const QRegularExpression codeForm(QStringLiteral("^(?:[0-9]{3}-[0-9]{3}|NS0-175)$"));
        for (size_t i = 0; i < table.size(); ++i) {
            const QString code = QString::fromLatin1(table[i].code);
            const QString title = QString::fromUtf8(table[i].title);
            QVERIFY2(codeForm.match(code).hasMatch(), qPrintable(code));
            QVERIFY2(!title.isEmpty(), qPrintable(code));
            if (i > 0)
                QVERIFY2(std::strcmp(table[i - 1].code, table[i].code) < 0, qPrintable(code));
            // Every row is reachable through an id, so the lookup agrees with the order.
            QCOMPARE(ExamTitleHelper::getExamTitle(QStringLiteral("cisco-") + code.toLower()),
                     code + QStringLiteral(": ") + title);
        }
        QCOMPARE(QString::fromLatin1(table.front().code), QStringLiteral("010-151"));
        QCOMPARE(QString::fromLatin1(table.back().code), QStringLiteral("NS0-175"));
    }
};

SIMTRIAL_TEST_SUITE(ExamTitleHelperTest);
#include "exam_title_helper_test.moc"
