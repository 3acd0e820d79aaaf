#include "ExchangeFixture.h"

#include "exchange/MailView.h"
#include "mail/MailError.h"

#include <algorithm>
#include <cerrno>

namespace {

// The same text is expected in the status line and in the closing notice, so both expectations are
// built here.
QString DoneStatus(int n)
{
    return QStringLiteral("Přijímání ukončeno. (Počet souborů:%1)").arg(n);
}

} // namespace

// The helpers are protected because each TEST_F body is a member of a class derived from this one.
class Receive : public ExchangeFixture {
protected:
    // A receive that stores `files` attachments and inserts one text line.
    void Delivers(int files, const QString& text = QStringLiteral("Data ready"))
    {
        // The script runs later, inside Prijmout, so `files` and `text` are captured by value. The
        // number it returns is what the tests expect the exchange to count as new files.
        mail.receive = [this, files, text] {
            ui.InsertMailLine(1, text);
            // The receive number times 100 keeps the names of two receives in one test apart: with
            // `receives` at 1 the files are lab100.xml, lab101.xml, and at 2 they are lab200.xml,
            // lab201.xml. This holds for up to 100 files a receive.
            for (int i = 0; i < files; ++i)
                WriteFile(mail.popDir + QStringLiteral("lab%1.xml").arg(i + mail.receives * 100));
            return files;
        };
    }
    QString MemoPath() const { return appDir + QStringLiteral("memo.txt"); }
};

TEST_F(Receive, TheSessionGetsTheAccountAndTheImportDirectory)
{
    // The flag is switched off here so that the last check can show the option reaching the mail
    // session.
    Make({ .DeleteOnServer = false });
    exchange->Prijmout();
    EXPECT_EQ(mail.popHost, QStringLiteral("mail.ketra.test"));
    EXPECT_EQ(mail.popPort, 995);
    EXPECT_EQ(mail.popUser, QStringLiteral("practice@ketra.test"));
    EXPECT_EQ(mail.popPassword, QStringLiteral("secret"));
    EXPECT_EQ(mail.popDir, importDir);
    EXPECT_FALSE(mail.lastDeleteFlag);
}

TEST_F(Receive, ArrivedFilesAreAnnouncedThenViewedWithoutRepetition)
{
    // The page number has to come out again at the end of the viewer event, as ":5".
    setup.CodePage = 5;
    Delivers(3);
    EXPECT_TRUE(exchange->Prijmout());
    const QString text = DoneStatus(3);
    // The whole list is compared, so a changed order fails as well as a missing or an extra event.
    // The bare "error:" is the error line being emptied at the start, and the second "show" is the
    // progress window coming back after the viewer.
    const QStringList expected = {
        QStringLiteral("clear"),
        QStringLiteral("show"),
        QStringLiteral("status:Příjem zahájen."),
        QStringLiteral("error:"),
        QStringLiteral("status:") + text,
        QStringLiteral("hide"),
        QStringLiteral("front"),
        QStringLiteral("notice:plain:Oznámení.:") + text,
        QStringLiteral("viewer:") + importDir + QStringLiteral(":5"),
        QStringLiteral("show"),
    };
    EXPECT_EQ(ui.events, expected);
    EXPECT_EQ(ui.trayHint, QStringLiteral("Počet nově doručených souborů: 3"));
    EXPECT_EQ(ui.trayImage, 7);
}

TEST_F(Receive, WithRepetitionOnlyTheLinesAndTheTrayChange)
{
    // With repetition on, neither a notice nor the viewer may open, but the status line and the
    // tray must still tell of the files.
    setup.Opakovat = true;
    Delivers(3);
    exchange->Prijmout();
    // Events returns the events that begin with the given prefix, with the prefix cut off.
    EXPECT_TRUE(ui.Events(QStringLiteral("notice:")).isEmpty());
    EXPECT_TRUE(ui.Events(QStringLiteral("viewer:")).isEmpty());
    EXPECT_EQ(ui.statusLine, DoneStatus(3));
    EXPECT_EQ(ui.trayImage, 7);
}

TEST_F(Receive, TheTrayCountAddsUpUntilTheWindowIsRestored)
{
    // The count is kept by the exchange across receives: 0 + 2 = 2, then 2 + 3 = 5. TrayRestored
    // sets it back to 0, and the hint and the image must follow at once.
    setup.Opakovat = true;
    Delivers(2);
    exchange->Prijmout();
    Delivers(3);
    exchange->Prijmout();
    EXPECT_EQ(ui.trayHint, QStringLiteral("Počet nově doručených souborů: 5"));
    exchange->TrayRestored();
    EXPECT_EQ(ui.trayHint, QStringLiteral("Počet nově doručených souborů: 0"));
    EXPECT_EQ(ui.trayImage, 0);
    EXPECT_EQ(exchange->NewFiles(), 0);
}

TEST_F(Receive, AMailboxNotOpenedChangesNoCountAndShowsNothing)
{
    // A result of -1 means the mailbox was not opened, as opposed to 0 for one that was opened and
    // gave no files. The script writes the error line itself, and the test checks that the
    // exchange leaves that text in place.
    mail.receive = [this] {
        ui.SetErrStatus(QStringLiteral("Chyba při připojení k serveru. Nebyla přenesena žádná data."));
        return -1;
    };
    EXPECT_FALSE(exchange->Prijmout());
    EXPECT_EQ(ui.trayHint, QStringLiteral("Počet nově doručených souborů: 0"));
    EXPECT_EQ(ui.trayImage, 0);
    // The starting text stays, because no closing status is written for a mailbox that was not
    // opened.
    EXPECT_EQ(ui.statusLine, QStringLiteral("Příjem zahájen."));
    EXPECT_EQ(ui.errorLine, QStringLiteral("Chyba při připojení k serveru. Nebyla přenesena žádná data."));
    EXPECT_TRUE(ui.Events(QStringLiteral("notice:")).isEmpty());
    EXPECT_TRUE(ui.Events(QStringLiteral("viewer:")).isEmpty());
    EXPECT_FALSE(QFile::exists(MemoPath()));
}

TEST_F(Receive, AnEmptyMailboxSaysSoOnlyWithoutRepetition)
{
    // No script is set, and the texts expected are those for zero files.
    exchange->Prijmout();
    EXPECT_EQ(ui.errorLine, QStringLiteral("Nebyla doručena žádná data."));
    EXPECT_EQ(ui.statusLine, QStringLiteral("Přijímání ukončeno."));

    // The same exchange runs again, so the error line still holds the first run's text. It must be
    // emptied at the start and not be written anew.
    setup.Opakovat = true;
    exchange->Prijmout();
    EXPECT_EQ(ui.errorLine, QString());
    EXPECT_EQ(ui.statusLine, QStringLiteral("Příjem zahájen."));
}

TEST_F(Receive, TheProgressWindowStaysHiddenWhileTheWindowIsInTheTray)
{
    // Set before the receive, since the exchange has to find the window hidden when it decides
    // about the progress window.
    ui.windowVisible = false;
    setup.Opakovat = true;
    Delivers(1);
    exchange->Prijmout();
    // The list is searched for an event equal to "show", not for one containing it.
    EXPECT_FALSE(ui.events.contains(QStringLiteral("show")));
}

TEST_F(Receive, TheMailViewIsTrimmedTo999LinesAndSaved)
{
    // The cases lie on both sides of the bound. 1200 and 1000 lines are cut to 999, while 999 and
    // 2 stay as they are. The view then holds one line more than the file, so 1000 for the first
    // three cases and 3 for the last.
    struct Case {
        int linesAfterReceive;
        int savedLines;
    };
    for (const Case c : { Case { 1200, 999 }, Case { 1000, 999 }, Case { 999, 999 }, Case { 2, 2 } }) {
        QStringList lines;
        // One line fewer than the case names, because the scripted receive inserts the last one
        // itself: 1199 loaded and 1 inserted make 1200.
        for (int i = 0; i < c.linesAfterReceive - 1; ++i)
            lines << QStringLiteral("line %1").arg(i);
        // A fresh view, so that nothing of the previous case is counted in this one.
        ui.view = {};
        ui.view.LoadLines(lines);
        // No files but one line of text: the view changes, and that is what makes the receive save
        // it.
        Delivers(0, QStringLiteral("new text"));
        exchange->Prijmout();
        const auto saved = ketra::exchange::ReadMemoFile(MemoPath());
        // An assertion that ends the test, because the optional is dereferenced right after it.
        ASSERT_TRUE(saved) << c.linesAfterReceive;
        EXPECT_EQ(saved->size(), c.savedLines) << c.linesAfterReceive;
        EXPECT_EQ(saved->value(1), QStringLiteral("new text"));
        // The saved lines, with one empty line on top.
        EXPECT_EQ(ui.view.Lines(), QStringList { QString() } + *saved) << c.linesAfterReceive;
    }
}

TEST_F(Receive, AReceiveThatFailsStillBoundsAndSavesTheMailViewAndTheErrorGoesOn)
{
    // Outside debug mode Prijmout turns the exception into a false result and an error line, and
    // in debug mode it lets it through. The view must be trimmed and saved on both ways out.
    for (const bool debug : { false, true }) {
        Make({ .DebugMode = debug });
        QStringList lines;
        // 1199 lines and the partial message make 1200, well over the bound of 999.
        for (int i = 0; i < 1199; ++i)
            lines << QStringLiteral("line %1").arg(i);
        ui.view = {};
        ui.view.LoadLines(lines);
        // The return type is written out because a body that only throws would be deduced as
        // returning void, which does not fit a receive that returns a number.
        mail.receive = [this]() -> std::int32_t {
            ui.InsertMailLine(1, QStringLiteral("partial message"));
            throw std::runtime_error("connection reset");
        };
        if (debug) {
            EXPECT_THROW(exchange->Prijmout(), std::runtime_error);
        } else {
            EXPECT_FALSE(exchange->Prijmout());
            EXPECT_EQ(ui.errorLine, QStringLiteral("Chyba při importu dat."));
        }
        const auto saved = ketra::exchange::ReadMemoFile(MemoPath());
        ASSERT_TRUE(saved) << debug;
        EXPECT_EQ(saved->size(), 999) << debug;
        EXPECT_EQ(saved->value(1), QStringLiteral("partial message")) << debug;
        EXPECT_EQ(ui.view.Lines(), QStringList { QString() } + *saved) << debug;
    }
}

TEST_F(Receive, AMessageThatKeepsFailingNeverGrowsTheMailViewBeyondTheBound)
{
    setup.Opakovat = true;
    mail.receive = [this]() -> std::int32_t {
        // 50 lines a tick for 40 ticks would make 2000 lines if nothing were cut. At the bound, a
        // tick takes the view from 1000 to 1050 lines, back to 999, and to 1000 with the empty
        // line on top.
        for (int i = 0; i < 50; ++i)
            ui.InsertMailLine(1, QStringLiteral("the same message"));
        throw std::runtime_error("cannot store the attachment");
    };
    // The largest size after any tick is kept, since a look at the end alone would miss a view
    // that grew in between.
    int most = 0;
    for (int tick = 0; tick < 40; ++tick) {
        EXPECT_FALSE(exchange->Timer1Timer());
        most = std::max(most, ui.view.LineCount());
    }
    EXPECT_EQ(most, 1000); // 999 kept lines and the empty one on top
    EXPECT_EQ(ketra::exchange::ReadMemoFile(MemoPath())->size(), 999);
}

TEST_F(Receive, WhenTheMemoFileFailsAfterAFailedReceiveTheReceiveErrorIsTheOneThatGoesOn)
{
    Make({ .DebugMode = true });
    // Writing the file must fail, and a directory of that name makes it fail without any change of
    // permissions.
    ASSERT_TRUE(QDir().mkpath(MemoPath())); // a directory in its place
    QStringList lines;
    for (int i = 0; i < 1200; ++i)
        lines << QStringLiteral("line %1").arg(i);
    ui.view.LoadLines(lines);
    // Loaded lines alone leave the view unchanged, and then no save would be tried. This insertion
    // marks it as changed, because the receive below inserts nothing.
    ui.view.InsertLine(0, QStringLiteral("typed"));
    mail.receive = []() -> std::int32_t { throw std::runtime_error("connection reset"); };
    // Written out instead of EXPECT_THROW, because the message has to be checked too: a failed
    // save raises an error of its own, and the type may not tell the two apart.
    try {
        exchange->Prijmout();
        ADD_FAILURE() << "no error passed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "connection reset");
    }
    // 1201 lines are cut to 999. The empty line on top is not there, since it is added after a
    // save that worked.
    EXPECT_EQ(ui.view.LineCount(), 999); // bounded all the same
}

TEST_F(Receive, AnUnchangedMailViewIsNotSaved)
{
    // Without a script nothing is inserted, so there is nothing to save.
    exchange->Prijmout();
    EXPECT_FALSE(QFile::exists(MemoPath()));
    // Once changed it stays changed: every later receive saves, also an empty one.
    Delivers(0);
    exchange->Prijmout();
    // The file is removed so that finding it again proves a save by the third receive. The
    // assertion also shows that the second one saved.
    ASSERT_TRUE(QFile::remove(MemoPath()));
    mail.receive = nullptr;
    exchange->Prijmout();
    EXPECT_TRUE(QFile::exists(MemoPath()));
}

TEST_F(Receive, AMemoFileThatCannotBeWrittenIsAnImportErrorAndTheTrayWaits)
{
    ASSERT_TRUE(QDir().mkpath(MemoPath())); // a directory in its place
    setup.Opakovat = true;
    Delivers(2);
    EXPECT_FALSE(exchange->Prijmout());
    // The line says why, and names the file. (Windows refuses to replace a
    // directory as access denied.)
#ifdef _WIN32
    const int refusal = EACCES;
#else
    const int refusal = EISDIR;
#endif
    const QString why = QString::fromStdString(
        ketra::mail::DiskCause(refusal, QDir::toNativeSeparators(MemoPath()).toStdString()));
    EXPECT_EQ(ui.errorLine, QStringLiteral("Chyba při importu dat. ") + why);
    EXPECT_TRUE(ui.logPane.contains(QStringLiteral("Chyba při importu dat.")));
    EXPECT_TRUE(ui.logPane.contains(why)) << ui.logPane.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ui.trayImage, -1); // untouched
    EXPECT_EQ(exchange->NewFiles(), 0);
    EXPECT_EQ(QDir(importDir).entryList(QDir::Files).size(), 2); // stored files stay
}

TEST_F(Receive, AViewerThatCannotReadIsReportedAsSuchNeverAsAnImportError)
{
    // The files are stored and their messages gone: the receive succeeded.
    Delivers(1);
    // The viewer opens after the files are stored and counted, so its failure must change neither
    // the result nor the count.
    ui.onViewFile = [] { throw std::runtime_error("/import/a.11n: Input/output error"); };
    EXPECT_TRUE(exchange->Prijmout());
    EXPECT_NE(ui.errorLine, QStringLiteral("Chyba při importu dat."));
    const QString text = QStringLiteral("Přijatá data nelze zobrazit: /import/a.11n: Input/output error");
    EXPECT_TRUE(ui.events.contains(QStringLiteral("notice:error:Chyba:") + text))
        << ui.events.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(ui.logPane.contains(text));
    EXPECT_FALSE(ui.logPane.contains(QStringLiteral("Chyba při importu dat.")));
    EXPECT_EQ(exchange->NewFiles(), 1);
    EXPECT_TRUE(ui.progressShown); // shown again after the viewer, as after a viewer closed

    // In debug mode nothing is caught: the error goes to the caller.
    Make({ true, true, false });
    // The scripted receive and the failing viewer from above are still set; only the options
    // differ.
    EXPECT_THROW(exchange->Prijmout(), std::runtime_error);
}

TEST_F(Receive, AStoredCodePageThatNamesNoneIsReadAsWindows1250WithALogLine)
{
    // The stored value is one byte, so a settings file can hold anything from 0 to 255; `shown` is
    // the page the viewer must be given.
    struct Row {
        std::uint8_t stored;
        int shown;
    };
    // 5 names a page and is passed on. 7 and 255, the largest value a byte holds, name none and
    // become 0.
    for (const Row row : { Row { 5, 5 }, Row { 7, 0 }, Row { 255, 0 } }) {
        SCOPED_TRACE(row.stored);
        // Emptied for each row, or the viewer event or log line of an earlier row could satisfy a
        // later one.
        ui.events.clear();
        ui.logPane.clear();
        setup.CodePage = row.stored;
        Delivers(1);
        EXPECT_TRUE(exchange->Prijmout());
        EXPECT_TRUE(ui.events.contains(QStringLiteral("viewer:%1:%2").arg(importDir).arg(row.shown)))
            << ui.events.join(QLatin1Char('\n')).toStdString();
        // The log line must be there exactly when the page was replaced: for 5 both sides are
        // false, for 7 and 255 both are true.
        EXPECT_EQ(ui.logPane.contains(QStringLiteral("Kódování češtiny %1 v nastavení neexistuje, použije se "
                                                     "cp1250 - PC DOKTOR, AMICUS.")
                                          .arg(row.stored)),
            row.shown != row.stored);
        EXPECT_EQ(ui.errorLine, QString());
    }
}

TEST_F(Receive, AnEmptyImportSettingIsRefusedAndNothingIsReceivedOrDeleted)
{
    // An empty directory setting joined with a file name gives a relative path, which means the
    // working directory. The test therefore moves into an empty directory of its own, where a
    // stored file would show.
    const QString cwd = QDir::currentPath();
    const QString work = Dir(QStringLiteral("cwd"));
    ASSERT_TRUE(QDir::setCurrent(work));
    setup.AdrImp.clear();
    setup.Opakovat = true;
    Delivers(2);
    const bool received = static_cast<bool>(exchange->Prijmout());
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the temporary directory goes away.
    QDir::setCurrent(cwd);
    EXPECT_FALSE(received);
    EXPECT_EQ(mail.receives, 0); // the mailbox was not opened, so no message was deleted
    EXPECT_TRUE(QDir(work).entryList(QDir::Files).isEmpty());
    const QString refused = QStringLiteral("Adresář pro přijatá data není nastaven. Nic nebylo přijato.");
    EXPECT_EQ(ui.errorLine, refused);
    EXPECT_TRUE(ui.logPane.contains(refused));
    // A refusal must not end the repetition: the timer runs on, so a corrected setting can take
    // effect at a later tick.
    EXPECT_TRUE(timer.Enabled());
}

TEST(MemoFile, LinesRoundTripInWindows1250WithCrLf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    const QStringList lines
        = { QStringLiteral("Výsledky: Příliš žluťoučký kůň"), QString(), QStringLiteral("x") };
    ketra::exchange::WriteMemoFile(path, lines);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Each line ends with CR LF, the last one too, and the empty line shows as two pairs in a row.
    // In Windows-1250 "ý" is FD and "ř" is F8. A hex escape takes in every hex digit that follows
    // it, so when changing the text keep letters from a to f from coming right after one.
    EXPECT_EQ(bytes, QByteArray("V\xFDsledky: P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2\r\n\r\nx\r\n"))
        << bytes.toStdString();
    EXPECT_EQ(ketra::exchange::ReadMemoFile(path), lines);
    // The listing shows that saving leaves no other file beside the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("memo.txt") });
}

TEST(MemoFile, AnyLineEndReadsAsOneBreakAndAMissingFileAsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // CR LF has to count as one break, or an empty line would appear between "a" and "b". The last
    // line has no end and must still be read.
    f.write("a\r\nb\nc\rd");
    f.close();
    EXPECT_EQ(ketra::exchange::ReadMemoFile(path),
        (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }));
    // A missing file gives an empty optional, so a caller can tell it from a file without lines.
    EXPECT_FALSE(ketra::exchange::ReadMemoFile(dir.filePath(QStringLiteral("none.txt"))));
}

TEST_F(Receive, TheMailViewStartsFromMemoFileOrWithOneEmptyLine)
{
    exchange->FormCreate();
    EXPECT_EQ(ui.view.Lines(), QStringList { QString() });
    QStringList many;
    // More than the 999 lines a receive keeps, which shows that neither WriteMemoFile nor
    // FormCreate applies the bound.
    for (int i = 0; i < 1500; ++i)
        many << QString::number(i);
    ketra::exchange::WriteMemoFile(MemoPath(), many);
    exchange->FormCreate();
    EXPECT_EQ(ui.view.Lines(), many); // loaded whole, no trimming at start
    // Loading does not count as a change, or the next empty receive would rewrite the file for
    // nothing.
    EXPECT_FALSE(ui.view.Changed());
    EXPECT_EQ(ui.trayHint, QStringLiteral("Počet nově doručených souborů: 0"));
    EXPECT_EQ(mail.recipients.value(0), QStringLiteral("Ketra data <data@ketra.test>"));
}

using Remove = ExchangeFixture;

TEST_F(Remove, AskedNoDeletesNothing)
{
    WriteFile(importDir + QStringLiteral("lab.xml"));
    ui.answer = false;
    EXPECT_EQ(exchange->OdstranitSoubory(), ketra::exchange::Exchange::RemoveDeclined);
    // The count is said, and No is the default answer.
    EXPECT_EQ(ui.events,
        QStringList {
            QStringLiteral("question:Upozornění.:Odstranit stažené soubory?\r\nPočet souborů: 1") });
    EXPECT_EQ(ui.defaultNoQuestions, 1);
    EXPECT_TRUE(QFile::exists(importDir + QStringLiteral("lab.xml")));
}

TEST_F(Remove, YesDeletesThePlainFilesAndCountsThem)
{
    WriteFile(importDir + QStringLiteral("lab.xml"));
    // The second name has another ending, which shows that removal does not go by the extension.
    // The file in the subdirectory has to stay and is not counted, hence 2.
    WriteFile(importDir + QStringLiteral("lab.xml_1"));
    WriteFile(Dir(QStringLiteral("import/keep")) + QStringLiteral("inner.xml"));
    EXPECT_EQ(exchange->OdstranitSoubory(), 2);
    EXPECT_EQ(ui.Events(QStringLiteral("notice:")),
        QStringList { QStringLiteral("plain:Upozornění:Byla smazáno 2 souborů.") });
    EXPECT_EQ(QDir(importDir).entryList(QDir::Files), QStringList());
    EXPECT_TRUE(QFile::exists(importDir + QStringLiteral("keep/inner.xml")));
}

TEST_F(Remove, AMissingOrEmptyImportDirectoryDeletesNothing)
{
    const QString cwd = QDir::currentPath();
    const QString work = Dir(QStringLiteral("cwd"));
    // The file an empty setting would hit if it were read as the working directory.
    WriteFile(work + QStringLiteral("precious.xml"));
    ASSERT_TRUE(QDir::setCurrent(work));
    setup.AdrImp.clear();
    const int emptySetting = exchange->OdstranitSoubory(false);
    setup.AdrImp = tmp.filePath(QStringLiteral("nowhere/"));
    const int missing = exchange->OdstranitSoubory(false);
    QDir::setCurrent(cwd);
    EXPECT_EQ(emptySetting, 0);
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(QFile::exists(work + QStringLiteral("precious.xml")));
    EXPECT_EQ(ui.Events(QStringLiteral("notice:")).value(0),
        QStringLiteral("plain:Upozornění:Byla smazáno 0 souborů."));
}

using ketra::exchange::CommandResult;

TEST_F(Receive, TheViewersSettingsButtonWorksInTheViewerAReceiveOpened)
{
    // The receive holds the exchange while its viewer is open; the viewer's
    // settings button must still open the dialog, and what it saves is what the
    // rest of the receive and the next exchange use.
    Delivers(1);
    int dialogs = 0;
    // The dialog writes through the reference and returns true, which stands for settings
    // confirmed by the user.
    ui.settingsDialog = [&](ketra::settings::TKetraMailSetup& s) {
        ++dialogs;
        s.CodePage = 3;
        s.Opakovat = true;
        s.Interval = 30;
        return true;
    };
    // Starts as Refused, so the test fails if the viewer is not opened and the assignment below
    // does not run.
    CommandResult fromViewer = CommandResult::Refused;
    // Runs inside Prijmout, while the receive is still under way.
    ui.onViewFile = [&] { fromViewer = exchange->SetupFromViewer(); };
    EXPECT_TRUE(exchange->Prijmout());
    EXPECT_EQ(fromViewer.Outcome(), CommandResult::Succeeded);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(setup.CodePage, 3);
    // The receive ends with the repetition the dialog turned on.
    EXPECT_TRUE(timer.Enabled());
    // The setting is in seconds and the timer in milliseconds: 30 becomes 30000.
    EXPECT_EQ(timer.Interval(), 30000);

    // A viewer opened from the menu: the same as Setup with force.
    EXPECT_EQ(exchange->SetupFromViewer().Outcome(), CommandResult::Succeeded);
    EXPECT_EQ(dialogs, 2);
}
