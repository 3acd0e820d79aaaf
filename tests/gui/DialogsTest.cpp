/*
 * Drives the program's dialogs and its single-instance guard as a user would, with simulated
 * clicks and keys, and compares Czech captions, stored records, created directories and recorded
 * message boxes with expected values. Most table-driven tests build a fresh dialog for each row,
 * so no row depends on what an earlier one left behind. The settings tests pass one record through
 * a fixed path: fill the record, Nacti into the dialog, act on the controls, Uloz back into the
 * record, then compare. Activation and messages between instances arrive through the event loop,
 * so these tests wait for them before checking.
 */
#include "GuiFixture.h"

#include "app/SingleInstance.h"
#include "app/Translation.h"
#include "app/login.h"
#include "app/status.h"
#include "settings/SetupDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include "util/FileLock.h"

using ketra::gui::TfrKetraMailSetup;
using ketra::gui::TfrLogin;
using ketra::gui::TKetraStatus;
using ketra::settings::TKetraMailSetup;

namespace {

// Adds nothing to GuiFixture; it gives these tests their suite name. The unnamed namespace keeps
// the type local to this source file, so another file can have a class of the same name.
class Dialogs : public GuiFixture { };

} // namespace

// Walks one window through its whole life: the initial state, texts set while hidden, hiding by
// button, showing again, and Enter. The order matters, because the later steps reuse the texts and
// the hidden state that the earlier ones left.
TEST_F(Dialogs, ProgressWindowShowsItsTwoLinesAndButtons)
{
    int halted = 0;
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    owner.activateWindow();
    // ShowOverOwner refuses while no window of the program is in front, so the owner must really
    // be active before the window is shown. Without this wait the outcome would depend on how fast
    // the window system answers.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    // The callback only counts, so pressing the halt button leaves the test program running and
    // the number of calls can be checked at the end.
    TKetraStatus status(&owner, [&] { ++halted; });
    EXPECT_EQ(status.windowTitle(), QStringLiteral("Průběh odesílání"));
    // A tool window of its owner, above the program's windows only.
    EXPECT_TRUE(status.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(status.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(status.parentWidget(), &owner);
    EXPECT_EQ(status.Button1->text(), QStringLiteral("Skrýt"));
    EXPECT_EQ(status.btnHalt->text(), QStringLiteral("Ukončit program"));
    EXPECT_TRUE(status.btnHalt->isDefault());
    EXPECT_EQ(status.StatusText(), QStringLiteral("   "));
    EXPECT_TRUE(status.lblError->font().bold());
    EXPECT_EQ(status.lblError->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(status.Timer1.isActive());
    EXPECT_EQ(status.Timer1.interval(), 1000);

    // Texts are kept while hidden, and are never markup.
    status.SetStatus(QStringLiteral("<b>Odesílání zahájeno.</b>"));
    status.SetError(QStringLiteral("Nebyla nalezena žádná data k odeslání."));
    EXPECT_EQ(status.lblStatus->textFormat(), Qt::PlainText);
    status.ShowOverOwner();
    EXPECT_TRUE(status.isVisible());
    // Only the horizontal centres are compared. One pixel of difference is allowed because a
    // centre is a whole number: an odd and an even width cannot share it exactly.
    EXPECT_NEAR(status.frameGeometry().center().x(), owner.frameGeometry().center().x(), 1);
    QTest::mouseClick(status.Button1, Qt::LeftButton);
    EXPECT_FALSE(status.isVisible());
    EXPECT_EQ(status.ErrorText(), QStringLiteral("Nebyla nalezena žádná data k odeslání."));

    // Both lines and both buttons fit in the window, and the longest error
    // line is whole.
    for (QWidget* part : std::initializer_list<QWidget*> {
             status.lblStatus, status.lblError, status.lblBatch, status.Button1, status.btnHalt })
        EXPECT_TRUE(status.rect().contains(part->geometry())) << part->objectName().toStdString();
    // The width is measured with the label's own metrics, so the bold font counts. Metrics of the
    // normal font would give a shorter text and let a cut-off message pass.
    EXPECT_GE(status.lblError->width(),
        status.lblError->fontMetrics().horizontalAdvance(
            QStringLiteral("Chyba při připojení k serveru. Nebyla přenesena žádná data.")));

    // Enter presses "Ukončit program".
    owner.activateWindow();
    // Hiding the window does not guarantee that the owner got the focus back, so it is activated
    // again; otherwise the next ShowOverOwner could return false.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    ASSERT_TRUE(status.ShowOverOwner());
    status.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&status));
    // The window is shown without activation, so it had to be activated explicitly before this
    // key. Return then reaches the default button, and the count goes from 0 to 1.
    QTest::keyClick(&status, Qt::Key_Return);
    EXPECT_EQ(halted, 1);
}

// Covers the case where the progress window did get the focus and then loses it to its owner. The
// window that never had the focus is covered by the next test.
TEST_F(Dialogs, ProgressWindowHidesWhenAnotherWindowIsActivated)
{
    QWidget owner;
    owner.show();
    owner.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    TKetraStatus status(&owner, [] {});
    ASSERT_TRUE(status.ShowOverOwner());
    status.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&status));
    owner.activateWindow();
    // The loss of activation is reported by the window system some time after the request, so the
    // test polls instead of checking at once.
    EXPECT_TRUE(WaitFor([&] { return !status.isVisible(); }));
}

// Shown without activation, it never loses it: the user's work elsewhere hides
// it. It is not shown at all while another program is in front or a modal
// window of the user's is open.
TEST_F(Dialogs, ProgressWindowIsShownOnlyOverTheProgramsOwnWindowsAndHidesWhenTheUserWorksElsewhere)
{
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    owner.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    TKetraStatus status(&owner, [] {});
    EXPECT_TRUE(status.testAttribute(Qt::WA_ShowWithoutActivating));

    // A click and a key into the owner hide it.
    for (const bool click : { true, false }) {
        // Both passes use the same window, so the second one also shows that a window hidden by
        // the user's click can be shown again. The trace names the pass in a failure message.
        SCOPED_TRACE(click ? "click" : "key");
        ASSERT_TRUE(status.ShowOverOwner());
        EXPECT_TRUE(status.isVisible());
        if (click)
            QTest::mouseClick(&owner, Qt::LeftButton);
        else
            QTest::keyClick(&owner, Qt::Key_A);
        // No wait is needed here: QTest delivers the click or key straight to the owner before it
        // returns, so the window must already be hidden.
        EXPECT_FALSE(status.isVisible());
    }

    // A modal window of the user's: not shown over it.
    QDialog modal(&owner);
    modal.setModal(true);
    modal.show();
    modal.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&modal));
    EXPECT_FALSE(status.ShowOverOwner());
    EXPECT_FALSE(status.isVisible());
    // The modal window goes first, so that the refusal checked below can come only from the
    // missing focus and not from the modal window.
    modal.hide();

    // No window of the program in front: another program is. (The window that
    // had the focus goes away, so none of the program's has it.)
    owner.hide();
    // On the heap, because it has to be destroyed in the middle of the test. Taking the focus
    // first and then vanishing, with the owner already hidden, leaves the program without a focus
    // window.
    auto* last = new QWidget;
    last->show();
    last->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(last));
    delete last;
    ASSERT_TRUE(WaitFor([] { return QGuiApplication::focusWindow() == nullptr; }));
    EXPECT_FALSE(status.ShowOverOwner());
    EXPECT_FALSE(status.isVisible());
}

// The two attempts run in one window: the refused empty one must leave it usable for the second,
// which is accepted.
TEST_F(Dialogs, PasswordWindowAcceptsOnlyANonEmptyPassword)
{
    TfrLogin login(nullptr);
    EXPECT_EQ(login.windowTitle(), QStringLiteral("Přihlášení"));
    EXPECT_EQ(login.lblHeslo->text(), QStringLiteral("Heslo"));
    EXPECT_EQ(login.btnLogin->text(), QStringLiteral("Přihlásit"));
    EXPECT_TRUE(login.btnLogin->isDefault());
    EXPECT_EQ(login.txtHeslo->echoMode(), QLineEdit::Password);
    // The style hint returns the character code used to mask the text, so this checks the asterisk
    // itself and not just that the text is masked.
    EXPECT_EQ(
        login.txtHeslo->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, login.txtHeslo),
        '*');
    login.show();
    login.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&login));

    // Enter in the empty edit: the warning, and the window stays.
    QTest::keyClick(login.txtHeslo, Qt::Key_Return);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Heslo je prázdné."));
    EXPECT_EQ(boxes[0].icon, ketra::gui::MessageBox::Icon::Warning);
    EXPECT_TRUE(login.isVisible());
    // Zero is both the initial result and the value of Rejected, so this line alone could not tell
    // a refused Enter from a cancelled window. The visibility check before it makes the
    // difference.
    EXPECT_EQ(login.result(), 0);

    QTest::keyClicks(login.txtHeslo, QStringLiteral("tajne heslo"));
    // QTest types from Latin-1 characters and this letter is outside that set, so it is inserted
    // directly. It also shows that a Czech letter survives TakePassword.
    login.txtHeslo->insert(QStringLiteral("č"));
    QTest::keyClick(login.txtHeslo, Qt::Key_Return);
    EXPECT_EQ(login.result(), QDialog::Accepted);
    // QString is implicitly shared, so this copy points to the same buffer as the edit. It has to
    // be taken before TakePassword, as afterwards there would be no way to see what happened to
    // the old characters.
    const QString edits = login.txtHeslo->text(); // shares the edit's characters
    EXPECT_EQ(login.TakePassword(), QStringLiteral("tajne hesloč"));
    // The 11 characters of "tajne heslo" and the inserted letter make 12, so an overwritten buffer
    // holds 12 null characters. If TakePassword only cleared the edit, this copy would still hold
    // the password.
    EXPECT_EQ(edits, QString(12, QChar())) << "the edit's characters are overwritten";
    EXPECT_TRUE(login.txtHeslo->text().isEmpty());
    EXPECT_EQ(boxes.size(), 1u);
}

// Checks the captions and the code page list first, then what a new record is filled with, and
// finally the layout at the dialog's own size.
TEST_F(Dialogs, SettingsDialogShowsItsControlsAndProposals)
{
    TfrKetraMailSetup dialog(nullptr, QStringLiteral("mail.ketra.test"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Nastavení parametrů pro Ketra mail"));
    const std::pair<QWidget*, const char*> captions[] = {
        { dialog.boxUzivatel, "Uživatel" },
        { dialog.lblJmeno, "Jméno:" },
        { dialog.lblUcet, "Email:" },
        { dialog.GroupBox1, "Server" },
        { dialog.Label1, "Jméno:" },
        { dialog.Label2, "Odesílání dat:" },
        { dialog.chkSMTPpovol, "Povolit" },
        { dialog.Label3, "Příjem dat:" },
        { dialog.chkPOPpovol, "Povolit" },
        { dialog.boxLog, "Log" },
        { dialog.chkLogFile, "Do souboru" },
        { dialog.chkLogView, "Na obrazovku" },
        { dialog.boxAdrExp, "Adresář pro odesílání dat " },
        { dialog.btnExp, "..." },
        { dialog.boxAdrImp, "Adresář pro příjem dat" },
        { dialog.Button1, "..." },
        { dialog.boxOpakovani, "Opakování [sec]" },
        { dialog.chkOpakovani, "" },
        { dialog.btnOk, "OK" },
        { dialog.btnCancel, "Zrušit" },
        { dialog.gbCodePage, "Kódování češtiny pro náhled" },
    };
    for (const auto& [widget, text] : captions) {
        // Group boxes keep their caption in "title", while labels and buttons keep it in "text".
        // Reading by property name lets one table serve all of them; a property that a widget
        // lacks reads as an empty string.
        QString shown = widget->property("title").toString();
        if (shown.isEmpty())
            shown = widget->property("text").toString();
        EXPECT_EQ(shown, QString::fromUtf8(text)) << widget->objectName().toStdString();
    }
    QStringList items;
    for (int i = 0; i < dialog.cmbCodePage->count(); ++i)
        items << dialog.cmbCodePage->itemText(i);
    // The order matters as much as the texts, because the record stores the code page as an index
    // into this list: 0 is the first item and 6 the last.
    EXPECT_EQ(items,
        QStringList({ QStringLiteral("cp1250 - PC DOKTOR, AMICUS"), QStringLiteral("cpIso1"),
            QStringLiteral("cpIso2 -MEDICUS"), QStringLiteral("cpKoi8cs"), QStringLiteral("cpKameníci"),
            QStringLiteral("cpPCLatin2"), QStringLiteral("cpAscii") }));
    EXPECT_TRUE(dialog.cmbCodePage->isEditable());
    // The dialog has not been shown yet, so isVisible would be false for every control.
    // isVisibleTo tells whether this one would stay hidden once the dialog is open.
    EXPECT_FALSE(dialog.chkLogFile->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.btnOk->isDefault());

    // A new record: the proposals go into the record and stay there on cancel.
    TKetraMailSetup setup;
    // Set before loading, so that the checked box below proves the value came from the record.
    setup.LogView = true;
    dialog.Nacti(setup);
    EXPECT_EQ(setup.Adr, ketra::gui::ProposedExportDirectory());
    EXPECT_EQ(setup.AdrImp, ketra::gui::ProposedImportDirectory());
    EXPECT_EQ(setup.Host, QStringLiteral("mail.ketra.test"));
    // The new record enables neither direction, and in that case Nacti proposes receiving. That is
    // why the import field is enabled with port 995, while the export field is disabled and its
    // port stays at the stored 0.
    EXPECT_TRUE(setup.POPpovolit);
    EXPECT_FALSE(setup.SMTPpovolit);
    EXPECT_EQ(dialog.txtAdrExp->text(), setup.Adr);
    EXPECT_FALSE(dialog.txtAdrExp->isEnabled());
    EXPECT_TRUE(dialog.txtAdrImp->isEnabled());
    EXPECT_EQ(dialog.txtPop->text(), QStringLiteral("995"));
    EXPECT_EQ(dialog.txtSmtp->text(), QStringLiteral("0"));
    EXPECT_FALSE(dialog.txtPop->isEnabled());
    EXPECT_FALSE(dialog.txtSmtp->isEnabled());
    EXPECT_FALSE(dialog.spinInterval->isEnabled());
    EXPECT_EQ(dialog.spinInterval->value(), 60);
    EXPECT_TRUE(dialog.chkLogView->isChecked());
    EXPECT_EQ(dialog.cmbCodePage->currentIndex(), 0);

    // Off Windows the proposals lie under the documents folder, native separator last.
#ifndef Q_OS_WIN
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_EQ(ketra::gui::ProposedExportDirectory(), documents + QStringLiteral("/ketra/export/"));
    EXPECT_EQ(ketra::gui::ProposedImportDirectory(), documents + QStringLiteral("/ketra/import/"));
#endif

    // Every text fits: nothing is cut off at the dialog's own size.
    dialog.show();
    // Widths are final only after the layout has run for a shown window; measured earlier, the
    // checks below would see provisional sizes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        // The caption needs 6 pixels more than its bare text width, so a button whose frame
        // touches the letters fails too.
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 6)
            << button->text().toStdString();
    }
}

TEST_F(Dialogs, SettingsDialogLoadsAndSavesTheRecord)
{
    // One case of loading and saving. The functions run in the order stored, shown, user, saved,
    // so "shown" sees the dialog as loaded, before the user's action. An empty function means that
    // the case has nothing to do or check at that point.
    struct Row {
        const char* name;
        std::function<void(TKetraMailSetup&)> stored;
        std::function<void(TfrKetraMailSetup&)> user; // what the user does in the dialog
        std::function<void(const TfrKetraMailSetup&)> shown;
        std::function<void(const TKetraMailSetup&)> saved;
    };
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString in = dir.filePath(QStringLiteral("in"));
    const Row rows[] = {
        { "the allowed senders are shown and stored as typed, without blanks around them",
            [](auto& s) { s.Odesilatele = QStringLiteral("lab@nemocnice.cz"); },
            [](auto& d) {
                // Selecting everything first makes the typed text replace the loaded address
                // instead of being added to it. Only the outer blanks go on saving; the one after
                // the comma stays.
                d.txtOdesilatele->selectAll();
                QTest::keyClicks(d.txtOdesilatele, QStringLiteral(" lab@nemocnice.cz, laborator.cz "));
            },
            [](const auto& d) {
                EXPECT_EQ(d.txtOdesilatele->text(), QStringLiteral("lab@nemocnice.cz"));
                EXPECT_EQ(d.boxOdesilatele->title(), QStringLiteral("Povolení odesílatelé"));
            },
            [](const auto& s) {
                EXPECT_EQ(s.Odesilatele, QStringLiteral("lab@nemocnice.cz, laborator.cz"));
            } },
        { "sending enabled with port 25 shows and stores 465",
            [&](auto& s) {
                s.SMTPpovolit = true;
                s.SMTP = 25;
                // Uloz creates the directory of an enabled direction, so the path must lie inside
                // the test's own directory.
                s.Adr = out + QLatin1Char('/');
            },
            [](auto&) {}, [](const auto& d) { EXPECT_EQ(d.txtSmtp->text(), QStringLiteral("465")); },
            [](const auto& s) {
                EXPECT_EQ(s.SMTP, 465);
                EXPECT_TRUE(s.SMTPpovolit);
                EXPECT_FALSE(s.POPpovolit); // no proposal: one direction is enabled
            } },
        { "a disabled direction shows its stored port",
            [](auto& s) {
                s.POPpovolit = true;
                // Sending stays disabled here, so 587 is shown and saved unchanged, whereas the
                // enabled receiving direction turns 110 into 995 already on loading.
                s.SMTP = 587;
                s.POP3 = 110;
            },
            [](auto&) {},
            [](const auto& d) {
                EXPECT_EQ(d.txtSmtp->text(), QStringLiteral("587"));
                EXPECT_EQ(d.txtPop->text(), QStringLiteral("995"));
            },
            [](const auto& s) {
                EXPECT_EQ(s.SMTP, 587);
                EXPECT_EQ(s.POP3, 995);
            } },
        { "a chosen directory gets one separator", [](auto&) {},
            [&](auto& d) {
                // Replaces the real chooser, which would block in its own event loop. The returned
                // path has no final separator, and saving adds exactly one.
                d.ChooseDirectory = [&](QWidget*, const QString&) { return std::optional<QString>(in); };
                QTest::mouseClick(d.Button1, Qt::LeftButton);
            },
            [](const auto&) {}, [&](const auto& s) { EXPECT_EQ(s.AdrImp, in + QDir::separator()); } },
        { "a cancelled chooser changes nothing", [&](auto& s) { s.AdrImp = in + QLatin1Char('/'); },
            [&](auto& d) {
                d.ChooseDirectory = [](QWidget*, const QString&) { return std::optional<QString>(); };
                QTest::mouseClick(d.btnExp, Qt::LeftButton);
                QTest::mouseClick(d.Button1, Qt::LeftButton);
            },
            [](const auto&) {}, [&](const auto& s) { EXPECT_EQ(s.AdrImp, in + QLatin1Char('/')); } },
        { "typed code page text that names no item stores 255", [](auto& s) { s.CodePage = 3; },
            [](auto& d) { d.cmbCodePage->setEditText(QStringLiteral("cp852")); },
            [](const auto& d) { EXPECT_EQ(d.cmbCodePage->currentIndex(), 3); },
            [](const auto& s) { EXPECT_EQ(s.CodePage, 255); } },
        { "a code page outside the list selects no item", [](auto& s) { s.CodePage = 7; }, [](auto&) {},
            [](const auto& d) {
                EXPECT_EQ(d.cmbCodePage->currentIndex(), -1);
                EXPECT_EQ(d.cmbCodePage->currentText(), QString());
            },
            [](const auto& s) { EXPECT_EQ(s.CodePage, 255); } },
        { "the interval takes zero and negative numbers",
            [](auto& s) {
                s.Opakovat = true;
                s.Interval = -5;
            },
            [](auto& d) {
                EXPECT_TRUE(d.spinInterval->isEnabled());
                d.spinInterval->setValue(0);
            },
            [](const auto&) {}, [](const auto& s) { EXPECT_EQ(s.Interval, 0); } },
        { "texts are stored as typed", [](auto&) {},
            [](auto& d) {
                // Blanks around the name are kept, unlike those around the allowed senders in the
                // first row.
                d.txtJmeno->setText(QStringLiteral("  MUDr. Novák "));
                d.txtUserName->setText(QStringLiteral("novak@ordinace.test"));
                d.chkLogView->setChecked(false);
            },
            [](const auto&) {},
            [](const auto& s) {
                EXPECT_EQ(s.Jmeno, QStringLiteral("  MUDr. Novák "));
                EXPECT_EQ(s.Username, QStringLiteral("novak@ordinace.test"));
                EXPECT_FALSE(s.LogView);
            } },
        { "unchecking sending keeps the port text",
            [&](auto& s) {
                s.SMTPpovolit = true;
                s.Adr = out + QLatin1Char('/');
            },
            [](auto& d) { d.chkSMTPpovol->setChecked(false); }, [](const auto&) {},
            [](const auto& s) {
                // Loading set the port to 465 because sending was enabled, and unchecking the box
                // does not bring the earlier number back. Receiving stays off, since the proposal
                // is made on loading and one direction was enabled then.
                EXPECT_FALSE(s.SMTPpovolit);
                EXPECT_EQ(s.SMTP, 465);
                EXPECT_TRUE(s.POPpovolit == false);
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TKetraMailSetup setup;
        row.stored(setup);
        TfrKetraMailSetup dialog(nullptr, QStringLiteral("mail.ketra.test"));
        dialog.Nacti(setup);
        row.shown(dialog);
        row.user(dialog);
        dialog.Uloz(setup);
        row.saved(setup);
    }
}

// Escape normally rejects a QDialog, so the first row checks that this dialog departs from Qt's
// default.
TEST_F(Dialogs, SettingsDialogClosesOnlyThroughItsButtons)
{
    struct Row {
        const char* name;
        std::function<void(TfrKetraMailSetup&)> act;
        // Needed beside the result: an untouched dialog and a rejected one both give 0, so only
        // the visibility separates the Escape row from the cancelled ones.
        bool open;
        int result;
    };
    const Row rows[] = {
        { "Escape is not bound", [](auto& d) { QTest::keyClick(d.txtJmeno, Qt::Key_Escape); }, true, 0 },
        { "Enter presses OK", [](auto& d) { QTest::keyClick(d.txtJmeno, Qt::Key_Return); }, false,
            QDialog::Accepted },
        { "Zrušit", [](auto& d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); }, false,
            QDialog::Rejected },
        { "the window's close button", [](auto& d) { d.close(); }, false, QDialog::Rejected },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TfrKetraMailSetup dialog(nullptr, QString());
        TKetraMailSetup setup;
        dialog.Nacti(setup);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        row.act(dialog);
        EXPECT_EQ(dialog.isVisible(), row.open);
        EXPECT_EQ(dialog.result(), row.result);
    }
}

TEST_F(Dialogs, SettingsDialogCreatesTheDirectoriesOfEnabledDirections)
{
    // One combination of enabled directions and paths. In the messages %1 stands for the row's
    // temporary directory, known only at run time; "made" lists the directories that must exist
    // afterwards.
    struct Row {
        const char* name;
        bool send;
        bool receive;
        const char* exportDir; // under the test's directory
        const char* importDir;
        QStringList messages;
        std::vector<std::string> made;
    };
    const Row rows[] = {
        { "both enabled, both made", true, true, "export", "import", {}, { "export", "import" } },
        { "only the enabled direction", false, true, "export", "import", {}, { "import" } },
        { "the last level only: a missing parent is reported once", true, true, "missing/export", "import",
            { QStringLiteral("Nelze vytvořit adresář\r\n%1/missing/export/\r\n pro export.") },
            { "import" } },
        { "import reported likewise", false, true, "export", "gone/import",
            { QStringLiteral("Nelze vytvořit adresář\r\n%1/gone/import/\r\n pro import.") }, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir place;
        // The recorded boxes belong to the whole test, so they are emptied here; otherwise a row
        // would also see the messages of the row before it.
        boxes.clear();
        TKetraMailSetup setup;
        setup.SMTPpovolit = row.send;
        setup.POPpovolit = row.receive;
        setup.Adr = place.filePath(QString::fromUtf8(row.exportDir));
        setup.AdrImp = place.filePath(QString::fromUtf8(row.importDir));
        TfrKetraMailSetup dialog(nullptr, QString());
        dialog.Nacti(setup);
        dialog.Uloz(setup);
        // Paths as the messages show them: in the system's form.
        QStringList messages;
        // Only the path separators are brought to one form. The line breaks in the message are
        // control characters, not backslashes, so they remain and are compared exactly.
        for (const ShownBox& box : boxes)
            messages << QDir::fromNativeSeparators(box.text);
        QStringList expected;
        for (const QString& m : row.messages)
            expected << QDir::fromNativeSeparators(m.arg(place.path()));
        EXPECT_EQ(messages, expected);
        std::vector<std::string> made;
        // All four possible directories are probed in every row, so one created by mistake is
        // noticed too. The order is that of the expected lists, because the vectors are compared
        // element by element.
        for (const char* name : { "export", "import", "missing/export", "gone/import" }) {
            if (QFileInfo(place.filePath(QString::fromUtf8(name))).isDir())
                made.emplace_back(name);
        }
        EXPECT_EQ(made, row.made);
        // The record holds the new values whatever was reported.
        EXPECT_TRUE(setup.Adr.endsWith(QLatin1Char('/')) || setup.Adr.endsWith(QDir::separator()));
    }
}

// The proposals are the program's own choice: on an empty home they are made with
// every missing level, without a message. (Windows proposes c:\export\ and c:\import\.)
#ifndef Q_OS_WIN
TEST_F(Dialogs, TheProposedDirectoriesAreMadeWithTheirParents)
{
    // Qt takes the documents folder from the home directory and from a user folder list in the
    // configuration directory. Both variables are redirected, so a list belonging to the real user
    // cannot send the proposals elsewhere.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    boxes.clear();
    TKetraMailSetup setup;
    TfrKetraMailSetup dialog(nullptr, QString());
    dialog.Nacti(setup);
    // Receiving is already proposed for the new record; checking sending as well makes Uloz create
    // both directories.
    dialog.chkSMTPpovol->setChecked(true);
    dialog.Uloz(setup);
    // The environment is put back before the checks. It had to stay redirected until here, because
    // Nacti reads the proposals and Uloz creates the directories.
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(setup.AdrImp, home.filePath(QStringLiteral("Documents/ketra/import/")));
    EXPECT_TRUE(QFileInfo(home.filePath(QStringLiteral("Documents/ketra/import"))).isDir());
    EXPECT_TRUE(QFileInfo(home.filePath(QStringLiteral("Documents/ketra/export"))).isDir());
    EXPECT_TRUE(boxes.empty());
}
#endif

TEST_F(Dialogs, DirectoryChooserCreatesATypedDirectoryAfterAsking)
{
    const QString existing = dir.filePath(QStringLiteral("there"));
    QDir().mkpath(existing);
    const QString file = dir.filePath(QStringLiteral("file.txt"));
    WriteFile(file, "x");
    const QString deep = dir.filePath(QStringLiteral("new/deeper/import"));
    // One text typed into the chooser. "asked" and "failures" count the calls to the two
    // callbacks, so a row also fixes which path was taken: a question, a reported failure, or
    // neither.
    struct Row {
        const char* name;
        QString typed;
        bool answer;
        std::optional<QString> chosen;
        int asked;
        int failures;
    };
    const Row rows[] = {
        { "an existing directory is taken without a question", existing + QLatin1Char('/'), true, existing, 0,
            0 },
        { "a missing one is created with its parents after Yes", deep, true, deep, 1, 0 },
        { "No creates nothing", dir.filePath(QStringLiteral("declined/x")), false, std::nullopt, 1, 0 },
        { "a file is not a directory", file, true, std::nullopt, 0, 1 },
        { "an empty text chooses nothing", QStringLiteral("  "), true, std::nullopt, 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int asked = 0;
        int failures = 0;
        const auto chosen = ketra::gui::AcceptDirectory(
            row.typed,
            [&](const QString&) {
                ++asked;
                return row.answer;
            },
            [&](const QString&) { ++failures; });
        // The chosen directory in the system's form.
        EXPECT_EQ(chosen.has_value(), row.chosen.has_value());
        // Both are tested before they are dereferenced, since the expectation above does not end
        // the test when only one of them has a value.
        if (chosen && row.chosen) {
            EXPECT_EQ(QDir::fromNativeSeparators(*chosen), *row.chosen);
        }
        EXPECT_EQ(asked, row.asked);
        EXPECT_EQ(failures, row.failures);
        if (chosen) {
            EXPECT_TRUE(QFileInfo(*chosen).isDir());
        }
    }
    // Looks at the parent "declined", not at "declined/x", so that a No which still left the upper
    // level behind would be noticed.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("declined"))));
}

// The "..." buttons open the chooser at the directory in their field, and its
// tree stands there (or on the nearest directory that exists), never at "/".
TEST_F(Dialogs, TheDirectoryChooserOpensAtTheFieldsDirectory)
{
    const QString out = dir.filePath(QStringLiteral("data/export"));
    const QString in = dir.filePath(QStringLiteral("data/import"));
    QDir().mkpath(out);
    QDir().mkpath(in);
    TfrKetraMailSetup dialog(nullptr, QStringLiteral("mail.ketra.test"));
    TKetraMailSetup setup;
    setup.Adr = QDir::toNativeSeparators(out) + QDir::separator();
    setup.AdrImp = QDir::toNativeSeparators(in) + QDir::separator();
    dialog.Nacti(setup);
    QStringList starts;
    // Notes the start directory and cancels, so both fields keep their values and the two clicks
    // can be compared with the record in order, export first.
    dialog.ChooseDirectory = [&](QWidget*, const QString& start) -> std::optional<QString> {
        starts << start;
        return std::nullopt;
    };
    dialog.btnExp->click();
    dialog.Button1->click();
    EXPECT_EQ(starts, QStringList({ setup.Adr, setup.AdrImp }));

    struct Row {
        const char* name;
        QString start;
        QString shown; // where the tree stands
    };
    const Row rows[] = {
        { "an existing directory", setup.AdrImp, in },
        { "one not made yet: its nearest existing parent",
            QDir::toNativeSeparators(in + QStringLiteral("/2027/leden")), in },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString current;
        QString typed;
        // Looked at from inside the chooser's own event loop, then cancelled.
        QTimer look;
        int looks = 0;
        // The chooser blocks its caller, so it can only be examined from a timer that fires inside
        // its event loop. A tick that comes before the window is modal does nothing and does not
        // count as a look.
        QObject::connect(&look, &QTimer::timeout, [&] {
            QWidget* chooser = QApplication::activeModalWidget();
            if (!chooser)
                return;
            auto* tree = chooser->findChild<QTreeView*>();
            auto* model = tree ? qobject_cast<QFileSystemModel*>(tree->model()) : nullptr;
            auto* path = chooser->findChild<QLineEdit*>();
            if (tree && model && path) {
                current = model->filePath(tree->currentIndex());
                typed = path->text();
            }
            // The file system model loads in the background, so the tree may reach its place only
            // after several ticks. The limit of 250 looks at 20 ms ends the wait after about five
            // seconds; the chooser then closes and the check below reports the wrong place instead
            // of the test hanging.
            if (QDir::cleanPath(current) == QDir::cleanPath(row.shown) || ++looks > 250)
                static_cast<QDialog*>(chooser)->reject();
        });
        look.start(20);
        EXPECT_FALSE(ketra::gui::ChooseDirectoryDialog(nullptr, row.start).has_value());
        look.stop();
        EXPECT_EQ(QDir::cleanPath(current), QDir::cleanPath(row.shown));
        EXPECT_EQ(typed, row.start);
    }
}

// Qt's own dialogs, buttons and menus speak Czech: Qt's translation is found in
// Qt's translations folder (Debian's qt6-translations-l10n) or, as the Windows
// folder ships it, in "translations" beside the program.
TEST_F(Dialogs, QtsOwnTextsAreCzech)
{
    QCoreApplication& app = *QCoreApplication::instance();
    // Remembers the translators that were already there, so that the loop at the end removes just
    // those added by this test.
    const QList<QTranslator*> before = app.findChildren<QTranslator*>();
    ASSERT_TRUE(ketra::gui::LoadQtTranslation(app)) << "no qtbase_cs.qm found";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Zrušit"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Hledat v:"));
    EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "&Copy"), QStringLiteral("&Kopírovat"));
    // The other tests compare Qt's texts untranslated.
    for (QTranslator* t : app.findChildren<QTranslator*>()) {
        if (!before.contains(t)) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
}

// All instances live in one process here, yet they must exclude each other as separate programs
// would. The store path decides who competes with whom, since the lock directory is the same for
// all.
TEST_F(Dialogs, OneProgramPerSettingsStore)
{
    QTemporaryDir locks;
    ketra::gui::SingleInstance first(storePath, locks.path());
    // The lock file a crashed program left is no lock.
    QFile left(first.LockPath());
    // Leaves a file with content but without a lock on it. It is closed before IsFirst, so what
    // remains is just the file, and its mere existence must not count as a running program.
    ASSERT_TRUE(left.open(QIODevice::WriteOnly) && left.write("4242\n") > 0);
    left.close();
    ASSERT_TRUE(first.IsFirst());
    int raised = 0;
    first.OnAnotherStart([&] { ++raised; });

    ketra::gui::SingleInstance second(storePath, locks.path());
    EXPECT_FALSE(second.IsFirst());
    // The later start reaches the first instance through the event loop of this same process, so
    // the callback can run only while events are being handled.
    EXPECT_TRUE(WaitFor([&] { return raised == 1; }));

    // Another store has a program of its own.
    ketra::gui::SingleInstance other(dir.filePath(QStringLiteral("other.ini")), locks.path());
    EXPECT_TRUE(other.IsFirst());
}

// Tells apart three ways of not being first: nobody answers, the lock cannot be made, and the
// running program answers. Only the last leaves Problem empty.
TEST_F(Dialogs, ALaterStartThatCannotReachTheRunningProgramSaysSo)
{
    QTemporaryDir locks;
    ketra::gui::SingleInstance first(storePath, locks.path());
    // A program that holds the lock but does not listen (hung, or still starting).
    ketra::util::FileLock held(first.LockPath());
    // Succeeds although "first" already exists, because constructing a SingleInstance does not
    // take the lock; IsFirst does that. The lock is now held with nobody listening behind it.
    ASSERT_EQ(held.TryLock(), ketra::util::FileLock::Result::Taken);
    ketra::gui::SingleInstance second(storePath, locks.path());
    EXPECT_FALSE(second.IsFirst());
    EXPECT_TRUE(second.Problem().contains(QStringLiteral("neodpovídá"))) << second.Problem().toStdString();
    // Must come before first.IsFirst() further down, which needs the lock for itself.
    held.Unlock();

    // A lock that cannot be made is named.
    ketra::gui::SingleInstance nowhere(storePath, locks.filePath(QStringLiteral("missing/dir")));
    // A lock that cannot be created also counts as not being first, so the caller has to read
    // Problem to tell this from a program that is already running.
    EXPECT_FALSE(nowhere.IsFirst());
    EXPECT_TRUE(nowhere.Problem().contains(QDir::toNativeSeparators(nowhere.LockPath())))
        << nowhere.Problem().toStdString();

    // The program that answers is raised without a word.
    ASSERT_TRUE(first.IsFirst());
    ketra::gui::SingleInstance third(storePath, locks.path());
    EXPECT_FALSE(third.IsFirst());
    EXPECT_EQ(third.Problem(), QString());
}

#ifdef Q_OS_WIN
// The lock in the user's local data folder; the later start's pipe, in the
// machine's one namespace, named after the user and the store.
TEST_F(Dialogs, TheLockLivesInTheUsersDataFolderAndThePipeCarriesTheUser)
{
    const ketra::gui::SingleInstance instance(storePath);
    EXPECT_TRUE(QDir::toNativeSeparators(instance.LockPath())
                    .startsWith(QDir::toNativeSeparators(
                                    QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                        + QStringLiteral("\\Belvan\\Ketra\\")))
        << instance.LockPath().toStdString();
    EXPECT_TRUE(instance.ServerName().startsWith(QStringLiteral("ketramail-")));
    EXPECT_FALSE(instance.ServerName().contains(QLatin1Char('\\')));
    // The name has the form ketramail-user-store: one hyphen after the prefix and one between the
    // two parts. A hyphen inside either part would shift the sections compared below.
    EXPECT_EQ(instance.ServerName().count(QLatin1Char('-')), 2); // the user's part and the store's
    const ketra::gui::SingleInstance other(storePath + QStringLiteral(".other"));
    EXPECT_NE(other.ServerName(), instance.ServerName());
    // Section 1 is the user's part, counting the prefix as 0. It must be equal for both stores, so
    // the difference found above comes from the store's part.
    EXPECT_EQ(other.ServerName().section(QLatin1Char('-'), 1, 1),
        instance.ServerName().section(QLatin1Char('-'), 1, 1));
}
#else
TEST_F(Dialogs, TheLockLivesInTheUsersRuntimeFolder)
{
    QTemporaryDir runtime;
    // The XDG rules ask for a runtime folder that only its owner can access, so the permissions
    // are set explicitly to owner read, write and execute.
    ASSERT_TRUE(QFile::setPermissions(
        runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    ketra::gui::SingleInstance instance(storePath);
    // Restored right after construction: the paths checked below must have been settled by then,
    // and no later test sees the changed folder.
    qputenv("XDG_RUNTIME_DIR", old);
    EXPECT_TRUE(instance.LockPath().startsWith(runtime.path() + QLatin1Char('/')));
    EXPECT_TRUE(instance.ServerName().startsWith(runtime.path() + QLatin1Char('/')));
    // The temporary runtime folder itself normally lies under the temp path, so a check against
    // the bare temp path would prove nothing. The added "ketramail" prefix singles out a lock
    // placed directly there.
    EXPECT_FALSE(instance.LockPath().startsWith(QDir::tempPath() + QStringLiteral("/ketramail")));
}
#endif
