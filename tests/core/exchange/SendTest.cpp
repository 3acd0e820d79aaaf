/*
 * Runs the sending half of an exchange against a scripted mail session and a recording UI, with
 * real files in a temporary export directory. A test lays out files, sets the session's outcomes
 * or a hook that acts in the middle of a send, calls Odeslat(), and then compares three things:
 * the messages the session got, the texts the UI was told, and the files left on disk. The
 * settings are read at each run, so a test may change setup after the exchange exists. Sent
 * messages and UI events pile up over several runs, so repeated runs clear them or expect the sum.
 */
#include "ExchangeFixture.h"

#include <QSet>

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

using Outcome = ScriptedMail::Outcome;

namespace {

// Carries no file count, unlike DoneStatus, so the text alone tells an empty scan from a finished
// batch.
const QString EmptyScanStatus = QStringLiteral("Odesílání ukončeno.");
const QString EmptyScanError = QStringLiteral("Nebyla nalezena žádná data k odeslání.");
// Expected in two places when a send throws: as a log line and as the error line.
const QString SendError = QStringLiteral("Chyba při odesíláni dat. Za 1 minutu další pokus.");

// n is the size of one batch and not the total of the run: 130 files give 64, 64 and 2 in turn.
QString DoneStatus(int n)
{
    return QStringLiteral("Odesílání ukončeno. (Počet souborů:%1)").arg(n);
}

} // namespace

using Send = ExchangeFixture;

// A batch closes when it reaches 64 files, and what is left over goes after the scan. Exactly 64
// files must therefore give one message with no empty one after it, while 65 give 64 and 1. The
// count runs on across subdirectories: 40 and 40 give 64 and 16, not two batches of 40.
TEST_F(Send, BatchesOf64CloseDuringTheScanAndTheRestGoesAtTheEnd)
{
    struct Case {
        std::vector<int> perSubdirectory;
        std::vector<int> batches;
    };
    const Case cases[] = {
        { { 63 }, { 63 } },
        { { 64 }, { 64 } },
        { { 65 }, { 64, 1 } },
        { { 130 }, { 64, 64, 2 } },
        { { 40, 40 }, { 64, 16 } },
        { { 0 }, {} },
    };
    for (const Case& c : cases) {
        // Takes the export directory itself away too. Files left from the case before would
        // otherwise be counted into this one's batches.
        QDir(exportDir).removeRecursively();
        mail.sent.clear();
        for (size_t i = 0; i < c.perSubdirectory.size(); ++i)
            ExportFiles(QStringLiteral("sub%1").arg(i), c.perSubdirectory[i]);
        EXPECT_TRUE(exchange->Odeslat());
        EXPECT_EQ(mail.BatchSizes(), c.batches) << c.perSubdirectory.size() << " subdirectories";
        // Sent files are deleted, so nothing may remain in any of the cases, the one without files
        // included.
        EXPECT_TRUE(ExportLeft().isEmpty());
    }
}

// Which batch of how many goes is said before each; the line is emptied at the end.
TEST_F(Send, EachBatchIsAnnouncedWithItsNumberOfAllAndItsFiles)
{
    // 130 files at 64 a batch make three batches. The first line already says "1 z 3", so the
    // total has to be known before the first message goes out.
    ExportFiles(QStringLiteral("a"), 100);
    ExportFiles(QStringLiteral("b"), 30);
    EXPECT_TRUE(exchange->Odeslat());
    EXPECT_EQ(ui.batchLines,
        QStringList({ QStringLiteral("Odesílání dávky 1 z 3 (64 souborů)"),
            QStringLiteral("Odesílání dávky 2 z 3 (64 souborů)"),
            QStringLiteral("Odesílání dávky 3 z 3 (2 soubory)"), QString() }));
}

TEST_F(Send, ABatchSpansSubdirectoriesAndEveryFileGoesOnce)
{
    ExportFiles(QStringLiteral("a"), 40, QStringLiteral("a"));
    ExportFiles(QStringLiteral("b"), 40, QStringLiteral("b"));
    exchange->Odeslat();
    // An ASSERT, since the loop below reads sent[0] and must not run when nothing was sent.
    ASSERT_EQ(mail.BatchSizes(), (std::vector<int> { 64, 16 }));
    QSet<QString> all;
    int fromA = 0;
    // Attachments carry the system's separators while exportDir is written with slashes, so the
    // path is converted before the prefixes are compared.
    for (const QString& p : mail.sent[0].attachments)
        fromA += QDir::fromNativeSeparators(p).startsWith(exportDir + QStringLiteral("a/")) ? 1 : 0;
    // The subdirectory listed first whole, then 24 of the other (the file system
    // decides which comes first).
    EXPECT_TRUE(fromA == 40 || fromA == 24) << fromA;
    for (const SentMessage& m : mail.sent) {
        EXPECT_TRUE(m.attachmentsReadable);
        for (const QString& p : m.attachments)
            all.insert(p);
    }
    // The set drops repeated paths: 64 and 16 attachments giving 80 distinct ones means that no
    // file went twice.
    EXPECT_EQ(all.size(), 80);
}

TEST_F(Send, TheMessageCarriesTheSettingsAndTheExactTexts)
{
    // One full batch exactly, so a single message holds everything that is compared below.
    ExportFiles(QStringLiteral("lab"), 64);
    exchange->Odeslat();
    ASSERT_EQ(mail.sent.size(), 1u);
    const SentMessage& m = mail.sent[0];
    EXPECT_EQ(m.host, QStringLiteral("mail.ketra.test"));
    EXPECT_EQ(m.port, 465);
    // The subject and the body are written without diacritics, unlike the texts shown in the UI.
    EXPECT_EQ(m.subject, QStringLiteral("Odeslani dat do Ketra"));
    EXPECT_EQ(m.body, QStringLiteral("Pocet souboru: 64"));
    EXPECT_EQ(m.fromName, QStringLiteral("MUDr. Jana Nováková"));
    EXPECT_EQ(m.fromAddress, QStringLiteral("practice@ketra.test"));
    // One setting serves both as the sender's address and as the login name.
    EXPECT_EQ(m.user, QStringLiteral("practice@ketra.test"));
    EXPECT_EQ(m.password, QStringLiteral("secret"));
    EXPECT_TRUE(mail.attachments.isEmpty()); // cleared after the send
    EXPECT_EQ(ui.Events(QStringLiteral("status:")),
        (QStringList { QStringLiteral("Odesílání zahájeno."), DoneStatus(64) }));
    EXPECT_EQ(ui.Events(QStringLiteral("log:")),
        (QStringList { QStringLiteral("Kontrola souborů v adresáři: ") + exportDir,
            QStringLiteral("Kontrola ukončena") }));
    EXPECT_TRUE(ui.progressShown);
    EXPECT_EQ(ui.errorLine, QString());
}

// Exactly one level is scanned: files lying directly in the export directory, hidden files, files
// two levels down and files in a hidden subdirectory all stay out of the message.
TEST_F(Send, OnlyVisibleFilesOfFirstLevelSubdirectoriesGo)
{
    WriteFile(exportDir + QStringLiteral("top.xml")); // directly in the export directory
    ExportFiles(QStringLiteral("lab"), 2);
    WriteFile(Dir(QStringLiteral("export/lab")) + QStringLiteral(".hidden.xml"));
    ExportFiles(QStringLiteral("lab/deeper"), 2);
    ExportFiles(QStringLiteral(".hiddendir"), 2);
    exchange->Odeslat();
    ASSERT_EQ(mail.sent.size(), 1u);
    QStringList names;
    // Cutting off exportDir.size() characters leaves a relative path such as lab/f0.xml, because
    // exportDir ends with a slash.
    for (const QString& p : mail.sent[0].attachments)
        names << QDir::fromNativeSeparators(p.mid(exportDir.size()));
    names.sort();
    EXPECT_EQ(names, (QStringList { QStringLiteral("lab/f0.xml"), QStringLiteral("lab/f1.xml") }));
    // What was not sent must not be deleted either, so each of the four skipped kinds is looked
    // for on disk.
    EXPECT_TRUE(QFile::exists(exportDir + QStringLiteral("top.xml")));
    EXPECT_TRUE(QFile::exists(exportDir + QStringLiteral("lab/.hidden.xml")));
    EXPECT_TRUE(QFile::exists(exportDir + QStringLiteral("lab/deeper/f0.xml")));
    EXPECT_TRUE(QFile::exists(exportDir + QStringLiteral(".hiddendir/f0.xml")));
}

TEST_F(Send, AnEmptyScanIsShownOnlyWithoutRepetition)
{
    // A file at the top level does not count, so the directory is not empty but the scan still is.
    WriteFile(exportDir + QStringLiteral("top.xml"));
    exchange->Odeslat();
    EXPECT_TRUE(mail.sent.empty());
    EXPECT_TRUE(ui.progressShown);
    EXPECT_EQ(ui.statusLine, EmptyScanStatus);
    EXPECT_EQ(ui.errorLine, EmptyScanError);

    // A fresh recorder is needed, as ui already holds the texts of the first run. With Opakovat
    // set, the same empty scan must leave progress, status and error untouched.
    RecordingUi quiet;
    setup.Opakovat = true;
    ketra::exchange::Exchange repeating({}, appDir, setup, mail, quiet, timer, QStringLiteral("d@x"));
    repeating.Odeslat();
    EXPECT_FALSE(quiet.progressShown);
    EXPECT_EQ(quiet.statusLine, QString());
    EXPECT_TRUE(quiet.Events(QStringLiteral("error:")).isEmpty());
}

// A directory that does not exist is no failure: the result is true, and the user sees the same
// error line as for a directory without files.
TEST_F(Send, AMissingExportDirectoryIsAnEmptyScan)
{
    setup.Adr = tmp.filePath(QStringLiteral("nowhere/"));
    EXPECT_TRUE(exchange->Odeslat());
    EXPECT_EQ(ui.errorLine, EmptyScanError);
}

// Qt takes an empty path for the current directory. Scanning it would send, and then delete, files
// from wherever the program happens to run, so the setting has to be refused before any scan.
TEST_F(Send, AnEmptyExportSettingNeverScansTheWorkingDirectory)
{
    const QString cwd = QDir::currentPath();
    const QString work = Dir(QStringLiteral("cwd"));
    WriteFile(Dir(QStringLiteral("cwd/sub")) + QStringLiteral("precious.xml"));
    // The working directory belongs to the whole process. It is set back right after the call and
    // before the checks, so that the tests that follow start from the usual place.
    ASSERT_TRUE(QDir::setCurrent(work));
    setup.Adr.clear();
    // Refused with a reason, and the timer rule of a direction still holds.
    setup.Opakovat = true;
    // False here, whereas a directory that is set but missing gives true.
    EXPECT_FALSE(exchange->Odeslat());
    QDir::setCurrent(cwd);
    EXPECT_TRUE(mail.sent.empty());
    EXPECT_TRUE(QFile::exists(work + QStringLiteral("sub/precious.xml")));
    const QString refused = QStringLiteral("Adresář pro odesílaná data není nastaven. Nic nebylo odesláno.");
    EXPECT_EQ(ui.errorLine, refused);
    EXPECT_TRUE(ui.logPane.contains(refused));
    // The refusal comes early, yet with Opakovat set the timer must be running afterwards, or the
    // repetition would stop for good.
    EXPECT_TRUE(timer.Enabled());
}

// One failed batch makes the whole result false, even though the batch after it succeeds. Just the
// 64 files of the failed one stay on disk, to be sent by a later run.
TEST_F(Send, AFailedSendKeepsItsFilesAndTheNextBatchIsStillTried)
{
    ExportFiles(QStringLiteral("lab"), 130);
    // The session takes one outcome for each message, in this order.
    mail.outcomes = { Outcome::Sent, Outcome::Failed, Outcome::Sent };
    EXPECT_FALSE(exchange->Odeslat());
    EXPECT_EQ(mail.BatchSizes(), (std::vector<int> { 64, 64, 2 }));
    QStringList left = ExportLeft();
    QStringList failed;
    for (const QString& p : mail.sent[1].attachments)
        failed << QDir::fromNativeSeparators(p.mid(exportDir.size()));
    // Both lists are sorted because the order in which the file system lists files is not fixed.
    left.sort();
    failed.sort();
    EXPECT_EQ(left, failed);
    // The status line of each batch shows its size, also for the one that failed.
    EXPECT_EQ(ui.Events(QStringLiteral("status:")),
        (QStringList { QStringLiteral("Odesílání zahájeno."), DoneStatus(64),
            QStringLiteral("Odesílání zahájeno."), DoneStatus(64), QStringLiteral("Odesílání zahájeno."),
            DoneStatus(2) }));
}

TEST_F(Send, DebugModeDeletesNothingAfterASuccessfulSend)
{
    Make({ .DebugMode = true });
    ExportFiles(QStringLiteral("lab"), 3);
    EXPECT_TRUE(exchange->Odeslat());
    EXPECT_EQ(mail.BatchSizes(), (std::vector<int> { 3 }));
    // The send itself is real and succeeds; the deletion alone is left out, so all three files are
    // still there.
    EXPECT_EQ(ExportLeft().size(), 3);
}

// Throws differs from Failed: after Failed the next batch is still tried, while an exception ends
// the sending. The last 2 of the 130 files are therefore never handed to the session.
TEST_F(Send, AnErrorInTheSecondBatchAbandonsTheScanAndTheReceiveStillRuns)
{
    ExportFiles(QStringLiteral("lab"), 130);
    mail.outcomes = { Outcome::Sent, Outcome::Throws };
    EXPECT_FALSE(exchange->Timer1Timer());
    EXPECT_EQ(mail.BatchSizes(), (std::vector<int> { 64, 64 }));
    // 130 less the 64 deleted leaves 66: the 64 of the batch that threw and the 2 that were not
    // tried.
    EXPECT_EQ(ExportLeft().size(), 66); // the first batch went and was deleted
    EXPECT_TRUE(mail.attachments.isEmpty()); // no leftovers for the next send
    EXPECT_EQ(mail.receives, 1);
    EXPECT_TRUE(ui.events.contains(QStringLiteral("log:") + SendError));
    EXPECT_TRUE(ui.events.contains(QStringLiteral("error:") + SendError));
}

TEST_F(Send, AFileThatCannotBeDeletedIsReportedAndTheOthersGo)
{
    ExportFiles(QStringLiteral("lab"), 3);
    QString vanished;
    // The hook runs while the message is being sent, so the file disappears after the scan and
    // before the deletion.
    mail.duringSend = [&] {
        // The middle one of three is taken, which shows that the deletion goes on to the next file
        // after a failure.
        vanished = mail.attachments[1];
        QFile::remove(vanished);
    };
    exchange->Odeslat();
    EXPECT_EQ(ui.Events(QStringLiteral("notice:")),
        QStringList { QStringLiteral("error:Chyba:Nepodařilo se smazat soubor\r\r") + vanished });
    EXPECT_TRUE(ExportLeft().isEmpty());
}

// Four files meet four fates: f0 grows, f1 is replaced by a new file, f2 is left alone and f3 is
// not read by the session. A file may be deleted only when what was sent is still what lies there,
// so f2 alone goes.
TEST_F(Send, AFileChangedDuringTheSendIsKeptAndGoesWithTheNextExchange)
{
    ExportFiles(QStringLiteral("lab"), 4);
    const QString dir = exportDir + QStringLiteral("lab/");
    const QString appended = dir + QStringLiteral("f0.xml"), replaced = dir + QStringLiteral("f1.xml"),
                  unchanged = dir + QStringLiteral("f2.xml"), unread = dir + QStringLiteral("f3.xml");
    mail.notRead = { unread };
    mail.duringSend = [&] {
        QFile f(appended);
        // An ASSERT in the hook leaves just the hook and not the test, and it needs a lambda that
        // returns nothing.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("more");
        f.close();
        // A new file of the same name and content, written beside and renamed over it.
        WriteFile(replaced + QStringLiteral(".new"));
#ifdef _WIN32
        // QFile::rename refuses to overwrite an existing file, so the system's own call is used to
        // put the new file over the old one in one step.
        ASSERT_TRUE(MoveFileExW(reinterpret_cast<const wchar_t*>((replaced + QStringLiteral(".new")).utf16()),
            reinterpret_cast<const wchar_t*>(replaced.utf16()), MOVEFILE_REPLACE_EXISTING));
#else
        ASSERT_EQ(std::rename(QFile::encodeName(replaced + QStringLiteral(".new")).constData(),
                      QFile::encodeName(replaced).constData()),
            0);
#endif
    };
    // Keeping a changed file is no failure: the result is true, and the user gets a log line but
    // no notice.
    EXPECT_TRUE(exchange->Odeslat());
    QStringList left = ExportLeft();
    left.sort();
    EXPECT_EQ(left,
        (QStringList {
            QStringLiteral("lab/f0.xml"), QStringLiteral("lab/f1.xml"), QStringLiteral("lab/f3.xml") }));
    QStringList logged;
    for (const QString& line : ui.logPane.filter(QStringLiteral("Soubor ")))
        logged << QDir::fromNativeSeparators(line); // paths in the system's form
    logged.sort();
    const auto keptLine = [](const QString& path) {
        return QStringLiteral("Soubor %1 se během odesílání změnil, bude odeslán znovu.").arg(path);
    };
    EXPECT_EQ(logged, (QStringList { keptLine(appended), keptLine(replaced), keptLine(unread) }));
    EXPECT_TRUE(ui.Events(QStringLiteral("notice:")).isEmpty());

    // Without this the hook would change the files again and they would be kept once more.
    mail.duringSend = nullptr;
    mail.notRead.clear();
    EXPECT_TRUE(exchange->Odeslat());
    EXPECT_EQ(mail.BatchSizes(), (std::vector<int> { 4, 3 }));
    EXPECT_TRUE(ExportLeft().isEmpty());
    // The log pane holds the lines of the latest run, so the three lines of the first one are
    // gone.
    EXPECT_TRUE(ui.logPane.filter(QStringLiteral("Soubor ")).isEmpty());
}

// These names hold characters with a meaning in a mail header, such as commas, quotes, brackets
// and an encoded word. They must reach the session as they are, and an address inside a name must
// not replace the real one.
TEST_F(Send, TheSenderGoesToTheSessionAsNameAndAddressUnchanged)
{
    const QString names[] = {
        QStringLiteral("Laboratoř; Brno"),
        QStringLiteral("MUDr. Novák: interna"),
        QStringLiteral("Novák, Jan"),
        QStringLiteral("\"Jan\" Novák"),
        QStringLiteral("Jan (laboratoř) Novák"),
        QStringLiteral("a\\\"b"),
        QStringLiteral("Ketra <other@ketra.test>"),
        QStringLiteral("=?utf-8?q?x?="),
        QString(),
    };
    setup.Username = QStringLiteral("lab+brno@ketra.test");
    for (const QString& name : names) {
        setup.Jmeno = name;
        // One message for each name is expected. The file sent in the round before was deleted, so
        // each round starts with a single new one.
        mail.sent.clear();
        ExportFiles(QStringLiteral("lab"), 1);
        exchange->Odeslat();
        ASSERT_EQ(mail.sent.size(), 1u) << name.toStdString();
        EXPECT_EQ(mail.sent[0].fromName, name);
        EXPECT_EQ(mail.sent[0].fromAddress, QStringLiteral("lab+brno@ketra.test")) << name.toStdString();
    }
}

TEST_F(Send, WithLogViewOffTheScanWritesNoLogLines)
{
    setup.LogView = false;
    ExportFiles(QStringLiteral("lab"), 1);
    exchange->Odeslat();
    EXPECT_TRUE(ui.logPane.isEmpty());
    EXPECT_EQ(mail.sent.size(), 1u);
}

#ifndef _WIN32 // links need privileges on Windows, where the scan is Qt's
// Another user of a shared export directory points links at the user's own
// files: a link in place of a subdirectory or of a file is skipped with a log line,
// nothing behind it is sent or deleted, and the link itself stays.
TEST_F(Send, NoLinkInTheExportDirectoryIsFollowed)
{
    const QString own = Dir(QStringLiteral("home/.config/Belvan"));
    WriteFile(own + QStringLiteral("Ketra.key"), "key");
    WriteFile(own + QStringLiteral("Ketra.ini"), "ini");
    ExportFiles(QStringLiteral("lab"), 1);
    const QString linkedDir = exportDir + QStringLiteral("planted");
    const QString linkedFile = exportDir + QStringLiteral("lab/planted.xml");
    ASSERT_TRUE(QFile::link(own, linkedDir));
    ASSERT_TRUE(QFile::link(own + QStringLiteral("Ketra.key"), linkedFile));

    EXPECT_TRUE(exchange->Odeslat());
    ASSERT_EQ(mail.sent.size(), 1u);
    EXPECT_EQ(mail.sent[0].attachments, QStringList { exportDir + QStringLiteral("lab/f0.xml") });
    EXPECT_TRUE(QFile::exists(own + QStringLiteral("Ketra.key")));
    EXPECT_TRUE(QFile::exists(own + QStringLiteral("Ketra.ini")));
    // isSymLink looks at the link itself, while QFile::exists follows it and would say nothing
    // about whether the link stayed.
    EXPECT_TRUE(QFileInfo(linkedDir).isSymLink());
    EXPECT_TRUE(QFileInfo(linkedFile).isSymLink());
    const auto skipped = [](const QString& path) {
        return QStringLiteral("log:Odkaz %1 se přeskakuje, nic se přes něj neodesílá.").arg(path);
    };
    EXPECT_TRUE(ui.events.contains(skipped(linkedDir))) << ui.events.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(ui.events.contains(skipped(linkedFile))) << ui.events.join(QLatin1Char('\n')).toStdString();
}

// The scan found a plain file; by the time of the deletion a link (or the link's
// subdirectory) stands in its place: nothing is deleted through it, and the link
// stays for the user to see. The scan's identity also went to the session, which
// sends only that file.
TEST_F(Send, WhatTookASentFilesPlaceAfterTheScanIsNeverDeleted)
{
    const QString own = Dir(QStringLiteral("home"));
    Dir(QStringLiteral("home/lab"));
    WriteFile(own + QStringLiteral("results.xml"), "own");
    WriteFile(own + QStringLiteral("lab/f0.xml"), "own");
    struct Row {
        const char* name;
        // Called from the session's hook, that is after the scan and before the deletion.
        std::function<void(const QString& file)> swap;
    };
    const Row rows[] = {
        { "the file by a link",
            [&](const QString& file) {
                ASSERT_TRUE(QFile::remove(file));
                ASSERT_TRUE(QFile::link(own + QStringLiteral("results.xml"), file));
            } },
        { "the subdirectory by a link",
            [&](const QString& file) {
                const QString sub = QFileInfo(file).absolutePath();
                ASSERT_TRUE(QDir(sub).removeRecursively());
                // home/lab holds an f0.xml as well, so the sent path now leads to the user's own
                // file. A deletion by path alone would remove it.
                ASSERT_TRUE(QFile::link(own + QStringLiteral("lab"), sub));
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // QFile::remove takes away a link but fails on a real directory, which the next step
        // clears. The link has to go first, since removeRecursively would empty the directory
        // behind it.
        QFile::remove(exportDir + QStringLiteral("lab"));
        QDir(exportDir + QStringLiteral("lab")).removeRecursively();
        ExportFiles(QStringLiteral("lab"), 1);
        const QString file = exportDir + QStringLiteral("lab/f0.xml");
        // Taken before the swap, so it must equal the identity the session was given and not that
        // of whatever stands there later.
        const auto scanned = ketra::util::IdentityOf(file);
        mail.duringSend = [&] { row.swap(file); };
        EXPECT_TRUE(exchange->Odeslat());
        EXPECT_EQ(mail.scanned.at(file), *scanned);
        EXPECT_EQ(ReadBytes(own + QStringLiteral("results.xml")), QByteArray("own"));
        EXPECT_EQ(ReadBytes(own + QStringLiteral("lab/f0.xml")), QByteArray("own"));
        EXPECT_TRUE(ui.Events(QStringLiteral("notice:")).isEmpty());
        mail.duringSend = nullptr;
    }
}

TEST_F(Send, AnExportDirectoryOthersMayReachIsNamedOncePerRun)
{
    const QString shared = QStringLiteral("log:Adresář %1 je přístupný i jiným uživatelům.")
                               .arg(QDir::toNativeSeparators(exportDir));
    // A run while the directory is still private writes no warning, and it must not use up the one
    // that is due later.
    EXPECT_TRUE(exchange->Odeslat());
    EXPECT_FALSE(ui.events.contains(shared)) << "the owner's alone";
    ASSERT_TRUE(QFile::setPermissions(exportDir,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    setup.LogView = false; // named whatever the log setting says
    ui.events.clear();
    EXPECT_TRUE(exchange->Odeslat());
    EXPECT_EQ(ui.events.count(shared), 1) << ui.events.join(QLatin1Char('\n')).toStdString();
    ui.events.clear();
    // The directory is still shared, but the same exchange has already named it.
    EXPECT_TRUE(exchange->Odeslat());
    EXPECT_EQ(ui.events.count(shared), 0) << "once per run";
}
#endif
