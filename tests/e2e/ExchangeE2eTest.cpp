/*
 * Runs the exchange against real mail servers, in both directions, and compares what lies in the
 * directories and mailboxes afterwards. A test prepares files or messages and the setup first,
 * then builds a RealExchange from them, triggers one or more runs with Timer1Timer or Prijmout,
 * and last looks at the recorded UI, the files and the mailboxes. Sending tests switch receiving
 * off, so that a timer run concerns one direction. Several of them write exact Czech texts into
 * their expectations, so changing a message in the program means changing it here too.
 */
#include "E2eFixture.h"

#include "exchange/MailView.h"

#include <QMap>

#include <algorithm>
#include <random>

namespace {

// Bytes that a text-minded transport would damage: NUL, lone CR and LF, lines
// that begin with a dot, high bytes.
QByteArray Content(int seed)
{
    // The generator is seeded with the file's number, so a failing run can be repeated with the
    // same bytes.
    std::mt19937 random(static_cast<unsigned>(seed));
    QByteArray bytes(static_cast<qsizetype>(random() % 20000), Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    // The random part may be 0 to 19999 bytes long. The fixed tail makes sure that even the
    // shortest file holds the awkward line endings and dots, and the seed at its end tells the
    // files apart.
    return bytes + "\r\n.\r\n.\n\r" + QByteArray::number(seed);
}

QString DoneStatus(int n)
{
    return QStringLiteral("Odesílání ukončeno. (Počet souborů:%1)").arg(n);
}

} // namespace

// 70 and 60 files make 130, which is 64 + 64 + 2. Since neither directory holds a multiple of 64,
// the expected sizes also show that a batch runs on from one directory into the next; separate
// batches would give 64, 6 and 60.
TEST_F(E2e, SentFilesArriveInBatchesOf64ByteIdenticalAndAreDeleted)
{
    setup.POPpovolit = false;
    QMap<QString, QByteArray> originals;
    for (const auto& [sub, count] :
        { std::pair { QStringLiteral("lab"), 70 }, { QStringLiteral("amb"), 60 } }) {
        const QString dir = Dir(QStringLiteral("export/") + sub);
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("%1%2.xml").arg(sub).arg(i);
            // The right side of an assignment is evaluated first, so size() does not yet count the
            // new entry and the seeds run from 0 to 129.
            originals[name] = Content(static_cast<int>(originals.size()));
            WriteFile(dir + name, originals[name]);
        }
    }
    RealExchange x(setup, appDir);
    EXPECT_TRUE(x.exchange.Timer1Timer()) << x.ui.events.join(QLatin1Char('\n')).toStdString();
    // The filter drops the progress texts and keeps one closing line for each batch, in the order
    // of sending.
    EXPECT_EQ(x.ui.Events(QStringLiteral("status:")).filter(QStringLiteral("ukončeno")),
        (QStringList { DoneStatus(64), DoneStatus(64), DoneStatus(2) }));
    EXPECT_EQ(QDir(exportDir + QStringLiteral("lab")).entryList(QDir::Files).size(), 0);
    EXPECT_EQ(QDir(exportDir + QStringLiteral("amb")).entryList(QDir::Files).size(), 0);

    // The sender is finished once the server has accepted a message, but delivery into the mailbox
    // goes on after that.
    ASSERT_TRUE(rig->WaitForExactly(DataBox, 3));
    std::vector<int> sizes;
    QMap<QString, QByteArray> arrived;
    for (const QString& file : rig->MessageFiles(DataBox)) {
        const ParsedMessage m = ParseMessage(file);
        EXPECT_EQ(m.subject, QStringLiteral("Odeslani dat do Ketra"));
        EXPECT_EQ(m.to, QStringLiteral("Ketra data <data@ketra.test>"));
        EXPECT_EQ(m.body.trimmed(), QStringLiteral("Pocet souboru: %1").arg(m.attachments.size()));
        sizes.push_back(static_cast<int>(m.attachments.size()));
        for (const auto& [name, bytes] : m.attachments) {
            // Has to come before the assignment below, which would hide a file that was sent
            // twice.
            EXPECT_FALSE(arrived.contains(name)) << name.toStdString();
            arrived[name] = bytes;
        }
    }
    // The order of the files in the mailbox need not be the order of sending, so the sizes are
    // compared sorted.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int> { 2, 64, 64 }));
    // Both maps keep their keys sorted, so this compares the sets of names whatever order they
    // arrived in. The loop below then compares the contents, and on a difference prints the name
    // instead of kilobytes of binary data.
    EXPECT_EQ(arrived.keys(), originals.keys());
    for (auto it = originals.cbegin(); it != originals.cend(); ++it)
        EXPECT_TRUE(arrived.value(it.key()) == it.value()) << it.key().toStdString();
}

// Both cases use the same three files. The second can find three only because the first deleted
// none.
TEST_F(E2e, AFailedSendDeletesNothingAndSaysWhy)
{
    struct Case {
        const char* what;
        int port;
        QString password;
        QString log;
    };
    const Case cases[] = {
        { "no server", ClosedPort(), rig->password, QStringLiteral("Chyba při připojení k serveru.") },
        { "wrong password", rig->smtpPort, QStringLiteral("wrong"),
            QStringLiteral("Chyba při ověřovaní uživatele.") },
    };
    const QString dir = Dir(QStringLiteral("export/lab"));
    for (const QString& name : { QStringLiteral("a.xml"), QStringLiteral("b.xml"), QStringLiteral("c.xml") })
        WriteFile(dir + name, "data");
    setup.POPpovolit = false;
    for (const Case& c : cases) {
        setup.SMTP = c.port;
        setup.Password = c.password;
        // A new exchange with a new recording UI for each case, so texts of the first failure
        // cannot satisfy the checks of the second.
        RealExchange x(setup, appDir);
        EXPECT_FALSE(x.exchange.Timer1Timer()) << c.what;
        EXPECT_EQ(Names(dir).size(), 3) << c.what;
        EXPECT_TRUE(x.ui.logPane.contains(c.log)) << c.what;
        // The error line repeats the logged reason and adds that nothing was transferred, whereas
        // the closing status below still counts the three files that were tried.
        EXPECT_EQ(x.ui.errorLine, c.log + QStringLiteral(" Nebyla přenesena žádná data.")) << c.what;
        EXPECT_EQ(x.ui.statusLine, DoneStatus(3)) << c.what;
    }
    EXPECT_EQ(rig->MessageFiles(DataBox).size(), 0);
}

TEST_F(E2e, AReceiveStoresFilesFillsTheMailViewInOrderAndWritesMemo)
{
    const QByteArray sample = ReadFile(qEnvironmentVariable("KETRA_TEST_DATA")
        + QStringLiteral("/exchange/dasta/hl7cz-cz-lab-L1-ds4-lab.xml"));
    // ReadFile answers an absent file with the nine bytes "<missing>", so the size check stops the
    // test when the sample is not there.
    ASSERT_GT(sample.size(), 1000);
    // Occupies the name that two of the messages bring, so the first must become lab.xml_1 and the
    // second lab.xml_2.
    WriteFile(importDir + QStringLiteral("lab.xml"), "already here");
    ketra::exchange::WriteMemoFile(
        appDir + QStringLiteral("memo.txt"), { QStringLiteral("Nahoře"), QStringLiteral("Dřívější zpráva") });
    // Of the three body lines the blank one and the MIME remark are expected to be left out of the
    // memo.
    ASSERT_TRUE(rig->Deliver(Practice,
        ComposeMessage(
            { QStringLiteral("Vysledky A"), QString(), QStringLiteral("This message is in MIME format.") },
            { { QStringLiteral("lab.xml"), sample } })));
    ASSERT_TRUE(rig->Deliver(Practice,
        ComposeMessage({ QStringLiteral("Vysledky B") },
            { { QStringLiteral("lab.xml"), "second" }, { QStringLiteral("b.11n"), "text form" } })));
    ASSERT_TRUE(rig->Deliver(
        Practice, ComposeMessage({ QStringLiteral("Zprava C1"), QStringLiteral("Zprava C2") }, {})));

    RealExchange x(setup, appDir);
    EXPECT_TRUE(x.exchange.Prijmout()) << x.ui.events.join(QLatin1Char('\n')).toStdString();

    EXPECT_EQ(Names(importDir),
        (QStringList { QStringLiteral("b.11n"), QStringLiteral("lab.xml"), QStringLiteral("lab.xml_1"),
            QStringLiteral("lab.xml_2") }));
    EXPECT_EQ(ReadFile(importDir + QStringLiteral("lab.xml")), QByteArray("already here"));
    // The first delivered message got the first free suffix, which shows that the messages are
    // handled in the order of delivery.
    EXPECT_EQ(ReadFile(importDir + QStringLiteral("lab.xml_1")), sample);
    EXPECT_EQ(ReadFile(importDir + QStringLiteral("lab.xml_2")), QByteArray("second"));
    EXPECT_TRUE(
        x.ui.logPane.contains(QStringLiteral("Soubor %1lab.xml přejmenován na %1lab.xml_1").arg(importDir)));
    EXPECT_TRUE(x.ui.logPane.contains(QStringLiteral("Počet přijatých zpráv: 3")));

    // Each message's lines in their own order below line 0, the newest first.
    const QStringList saved
        = { QStringLiteral("Nahoře"), QStringLiteral("Zprava C1"), QStringLiteral("Zprava C2"),
              QStringLiteral("Vysledky B"), QStringLiteral("Vysledky A"), QStringLiteral("Dřívější zpráva") };
    EXPECT_EQ(ketra::exchange::ReadMemoFile(appDir + QStringLiteral("memo.txt")), saved);
    // The view has one empty line in front of what the memo file holds.
    EXPECT_EQ(x.ui.view.Lines(), QStringList { QString() } + saved);

    // This 3 counts the files lab.xml_1, lab.xml_2 and b.11n. The 3 in the log above counts
    // messages, one of which had no file.
    const QString done = QStringLiteral("Přijímání ukončeno. (Počet souborů:3)");
    EXPECT_EQ(x.ui.statusLine, done);
    EXPECT_TRUE(x.ui.events.contains(QStringLiteral("notice:plain:Oznámení.:") + done));
    EXPECT_EQ(x.ui.Events(QStringLiteral("viewer:")), QStringList { importDir + QStringLiteral(":0") });
    EXPECT_EQ(x.ui.trayHint, QStringLiteral("Počet nově doručených souborů: 3"));
    EXPECT_EQ(x.ui.trayImage, 7);
    EXPECT_EQ(rig->MessageFiles(Practice).size(), 0);
}

// Two messages fetched twice give four files, and the later deleting run fetches them a third
// time, which makes six.
TEST_F(E2e, WithNodeleteTheMessagesStayAndComeAgain)
{
    ASSERT_TRUE(rig->Deliver(
        Practice, ComposeMessage({ QStringLiteral("Data") }, { { QStringLiteral("x.xml"), "1" } })));
    ASSERT_TRUE(rig->Deliver(
        Practice, ComposeMessage({ QStringLiteral("Data") }, { { QStringLiteral("y.xml"), "2" } })));
    setup.Opakovat = true;
    {
        RealExchange x(setup, appDir, { .DeleteOnServer = false });
        EXPECT_TRUE(x.exchange.Prijmout());
        EXPECT_TRUE(x.exchange.Prijmout());
        // The count adds up over both calls on the same exchange: 2 + 2.
        EXPECT_EQ(x.exchange.NewFiles(), 4);
    }
    EXPECT_EQ(Names(importDir),
        (QStringList { QStringLiteral("x.xml"), QStringLiteral("x.xml_1"), QStringLiteral("y.xml"),
            QStringLiteral("y.xml_1") }));
    EXPECT_EQ(rig->MessageFiles(Practice).size(), 2);

    RealExchange deleting(setup, appDir);
    EXPECT_TRUE(deleting.exchange.Prijmout());
    EXPECT_EQ(rig->MessageFiles(Practice).size(), 0);
    EXPECT_EQ(Names(importDir).size(), 6);
}

// A message is waiting in the mailbox, so a wrong count, a stored file or a deletion would show.
// Unlike in sending, a wrong password is reported here as a failed connection.
TEST_F(E2e, AMailboxThatCannotBeOpenedChangesNoCount)
{
    setup.Password = QStringLiteral("wrong");
    ASSERT_TRUE(rig->Deliver(
        Practice, ComposeMessage({ QStringLiteral("Data") }, { { QStringLiteral("x.xml"), "1" } })));
    RealExchange x(setup, appDir);
    EXPECT_FALSE(x.exchange.Prijmout());
    EXPECT_EQ(x.ui.errorLine, QStringLiteral("Chyba při připojení k serveru. Nebyla přenesena žádná data."));
    EXPECT_EQ(x.ui.trayHint, QStringLiteral("Počet nově doručených souborů: 0"));
    EXPECT_TRUE(x.ui.Events(QStringLiteral("notice:")).isEmpty());
    EXPECT_EQ(Names(importDir).size(), 0);
    EXPECT_EQ(rig->MessageFiles(Practice).size(), 1);
}

TEST_F(E2e, DebugModeSendsButKeepsTheSentFiles)
{
    setup.POPpovolit = false;
    const QString dir = Dir(QStringLiteral("export/lab"));
    WriteFile(dir + QStringLiteral("a.xml"), "a");
    WriteFile(dir + QStringLiteral("b.xml"), "b");
    RealExchange x(setup, appDir, { .DebugMode = true });
    EXPECT_TRUE(x.exchange.Timer1Timer());
    ASSERT_TRUE(rig->WaitForExactly(DataBox, 1));
    // Both files travel in one message. That message is waited for first, so that value(0) does
    // not yield an empty path.
    EXPECT_EQ(ParseMessage(rig->MessageFiles(DataBox).value(0)).attachments.size(), 2);
    EXPECT_EQ(Names(dir), (QStringList { QStringLiteral("a.xml"), QStringLiteral("b.xml") }));
}
