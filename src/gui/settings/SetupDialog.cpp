/*
 * Edits one mail settings record in a dialog and lets the user pick or create its two directories.
 * Nacti fills empty fields of the record with proposals and copies it into the widgets; Uloz
 * copies the widgets back and creates missing directories for the directions that are switched on.
 * Between the two, toggling a check box enables its dependent field and, for sending and
 * receiving, sets the port text. The "..." buttons go through ChooseInto to a directory tree,
 * whose typed or clicked path is checked by AcceptDirectory before it is taken. OK and Zrušit only
 * end the dialog, so reading the values back is a separate call.
 */
#include "settings/SetupDialog.h"

#include "app/MessageBox.h"
#include "util/UserFolders.h"
#include "util/common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>

#include <climits>
#include <utility>

namespace ketra::gui {

namespace {

// The position in this list is the stored CodePage number: Nacti selects by index and Uloz saves
// the index found. Reordering or inserting items would change the meaning of settings already
// saved; a new item belongs at the end.
const char* const CodePageItems[] = { "cp1250 - PC DOKTOR, AMICUS", "cpIso1", "cpIso2 -MEDICUS", "cpKoi8cs",
    "cpKameníci", "cpPCLatin2", "cpAscii" };

// Picks one of two proposals by platform; elsewhere the path is placed under the user's documents
// directory. Callers pass paths ending in a separator, because Uloz compares the saved path with
// the proposal as plain text.
QString ProposedDirectory(const char* windows, const char* elsewhere)
{
#ifdef Q_OS_WIN
    Q_UNUSED(elsewhere);
    return QString::fromLatin1(windows);
#else
    Q_UNUSED(windows);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir::toNativeSeparators(documents + QLatin1Char('/') + QLatin1String(elsewhere));
#endif
}

// A port field shows the number as it is stored; it is changed only through the
// two "Povolit" boxes.
std::int32_t PortOf(const QLineEdit* edit)
{
    // Text that is no whole number, an empty field included, gives 0 instead of an error.
    bool ok = false;
    const int port = edit->text().toInt(&ok);
    return ok ? port : 0;
}

} // namespace

// Used twice: Nacti puts it into a record without an export path, and Uloz recognises it again to
// allow creating all its levels.
QString ProposedExportDirectory()
{
    return ProposedDirectory("c:\\export\\", "ketra/export/");
}

QString ProposedImportDirectory()
{
    return ProposedDirectory("c:\\import\\", "ketra/import/");
}

// Builds the widgets in their switched-off state and connects them last. Nothing is loaded from a
// record here; until Nacti runs the fields hold only the defaults set below.
TfrKetraMailSetup::TfrKetraMailSetup(QWidget* owner, QString defaultMailHost)
    : QDialog(owner)
    , ChooseDirectory(ChooseDirectoryDialog)
    , defaultMailHost_(std::move(defaultMailHost))
{
    setObjectName(QStringLiteral("frKetraMailSetup"));
    setWindowTitle(QStringLiteral("Nastavení parametrů pro Ketra mail"));

    // The object names repeat the member names, so a widget can be found by name with findChild.
    const auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };

    boxUzivatel = new QGroupBox(QStringLiteral("Uživatel"), this);
    lblJmeno = new QLabel(QStringLiteral("Jméno:"), boxUzivatel);
    txtJmeno = new QLineEdit(boxUzivatel);
    lblUcet = new QLabel(QStringLiteral("Email:"), boxUzivatel);
    txtUserName = new QLineEdit(boxUzivatel);
    auto* userGrid = new QGridLayout(boxUzivatel);
    userGrid->addWidget(lblJmeno, 0, 0);
    userGrid->addWidget(txtJmeno, 0, 1);
    userGrid->addWidget(lblUcet, 1, 0);
    userGrid->addWidget(txtUserName, 1, 1);
    txtJmeno->setMinimumWidth(185);
    txtUserName->setMinimumWidth(185);

    GroupBox1 = new QGroupBox(QStringLiteral("Server"), this);
    Label1 = new QLabel(QStringLiteral("Jméno:"), GroupBox1);
    txtHost = new QLineEdit(GroupBox1);
    Label2 = new QLabel(QStringLiteral("Odesílání dat:"), GroupBox1);
    chkSMTPpovol = new QCheckBox(QStringLiteral("Povolit"), GroupBox1);
    Label3 = new QLabel(QStringLiteral("Příjem dat:"), GroupBox1);
    chkPOPpovol = new QCheckBox(QStringLiteral("Povolit"), GroupBox1);
    // The ports stand beside the rows they belong to; the user sees them but
    // cannot edit them.
    txtSmtp = new QLineEdit(GroupBox1);
    txtPop = new QLineEdit(GroupBox1);
    txtSmtp->setEnabled(false);
    txtPop->setEnabled(false);
    // Wide enough for six digits plus 12 pixels, but at least 49: digits 8 pixels wide give 6 * 8
    // + 12 = 60, digits 6 pixels wide give 48 and so 49.
    txtSmtp->setFixedWidth(qMax(49, txtSmtp->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12));
    // Has to follow the line above, since it copies the width just fixed there.
    txtPop->setFixedWidth(txtSmtp->width());
    txtHost->setMinimumWidth(137);
    auto* serverGrid = new QGridLayout(GroupBox1);
    serverGrid->addWidget(Label1, 0, 0);
    serverGrid->addWidget(txtHost, 0, 1);
    // Column 2 holds no widget; it is only a gap between the host name and the port rows. Column 1
    // stretches, so extra width goes to the host name.
    serverGrid->setColumnMinimumWidth(2, 16);
    serverGrid->addWidget(Label2, 0, 3);
    serverGrid->addWidget(chkSMTPpovol, 0, 4);
    serverGrid->addWidget(txtSmtp, 0, 5);
    serverGrid->addWidget(Label3, 1, 3);
    serverGrid->addWidget(chkPOPpovol, 1, 4);
    serverGrid->addWidget(txtPop, 1, 5);
    serverGrid->setColumnStretch(1, 1);

    boxLog = new QGroupBox(QStringLiteral("Log"), this);
    chkLogFile = new QCheckBox(QStringLiteral("Do souboru"), boxLog);
    chkLogView = new QCheckBox(QStringLiteral("Na obrazovku"), boxLog);
    chkLogFile->setVisible(false); // set only through the store
    chkLogView->setChecked(true);
    auto* logColumn = new QVBoxLayout(boxLog);
    logColumn->addWidget(chkLogFile);
    logColumn->addWidget(chkLogView);
    logColumn->addStretch(1);

    // Creates a directory row and hands the edit and the button back through the reference
    // parameters, which are the dialog's own member pointers. Both pointers are unset until this
    // has run, so the connections to them come later.
    const auto directoryBox = [this](const QString& caption, QLineEdit*& edit, QPushButton*& button) {
        auto* box = new QGroupBox(caption, this);
        edit = new QLineEdit(box);
        // Starts disabled to match the unchecked "Povolit" box. Setting an unchecked box to
        // unchecked emits no toggled signal, so Nacti would not disable the field for a direction
        // that is off.
        edit->setEnabled(false);
        edit->setMinimumWidth(289);
        button = new QPushButton(QStringLiteral("..."), box);
        button->setFixedWidth(qMax(25, button->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 14));
        // Keeps the button from becoming the default when it gets the focus, so that Enter still
        // means OK.
        button->setAutoDefault(false);
        auto* row = new QHBoxLayout(box);
        row->addWidget(edit, 1);
        row->addWidget(button);
        // A long path shows its start (the end is the least telling part of a
        // directory), and the whole in its tooltip.
        connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
            edit->setToolTip(QDir::toNativeSeparators(text));
            edit->setCursorPosition(0);
        });
        return box;
    };
    boxAdrExp = directoryBox(QStringLiteral("Adresář pro odesílání dat "), txtAdrExp, btnExp);
    boxAdrImp = directoryBox(QStringLiteral("Adresář pro příjem dat"), txtAdrImp, Button1);

    boxOpakovani = new QGroupBox(QStringLiteral("Opakování [sec]"), this);
    chkOpakovani = new QCheckBox(boxOpakovani);
    spinInterval = new QSpinBox(boxOpakovani);
    spinInterval->setRange(INT_MIN, INT_MAX); // no bounds: 0 and negative values are kept
    spinInterval->setSingleStep(1);
    // Matches the unchecked repeat box, for the same reason as the directory fields: loading "off"
    // emits no signal.
    spinInterval->setEnabled(false);
    spinInterval->setMinimumWidth(80);
    auto* repeatRow = new QHBoxLayout(boxOpakovani);
    repeatRow->addWidget(chkOpakovani);
    repeatRow->addWidget(spinInterval);
    repeatRow->addStretch(1);

    gbCodePage = new QGroupBox(QStringLiteral("Kódování češtiny pro náhled"), this);
    cmbCodePage = new QComboBox(gbCodePage);
    cmbCodePage->setEditable(true);
    // Typed text is never added to the list, so the indexes keep matching the stored numbers.
    cmbCodePage->setInsertPolicy(QComboBox::NoInsert);
    for (const char* item : CodePageItems)
        cmbCodePage->addItem(QString::fromUtf8(item));
    auto* codePageRow = new QHBoxLayout(gbCodePage);
    codePageRow->addWidget(cmbCodePage, 1);

    boxOdesilatele = new QGroupBox(QStringLiteral("Povolení odesílatelé"), this);
    txtOdesilatele = new QLineEdit(boxOdesilatele);
    txtOdesilatele->setPlaceholderText(QStringLiteral("všichni"));
    txtOdesilatele->setToolTip(
        QStringLiteral("Adresy nebo domény oddělené čárkami (lab@nemocnice.cz, laborator.cz). Zpráva od "
                       "kohokoli jiného se nepřijme a zůstane na serveru. Prázdné: přijímá se od všech."));
    auto* sendersRow = new QHBoxLayout(boxOdesilatele);
    sendersRow->addWidget(txtOdesilatele, 1);

    chkAutostart = new QCheckBox(QStringLiteral("Spouštět po přihlášení"), this);
    chkAutostart->setToolTip(
        QStringLiteral("Program se spustí po přihlášení uživatele, v oznamovací oblasti."));

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnCancel = new QPushButton(QStringLiteral("Zrušit"), this);
    btnOk->setDefault(true);
    // With the focus on Zrušit, Enter still triggers OK, the dialog's one default button; Space
    // presses Zrušit.
    btnCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkAutostart);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    // The design's arrangement: user and server on top; the log at the left
    // of the directories; repetition and code page at their right.
    auto* grid = new QGridLayout(this);
    grid->addWidget(boxUzivatel, 0, 0, 1, 2);
    grid->addWidget(GroupBox1, 0, 2, 1, 2);
    grid->addWidget(boxLog, 1, 0, 2, 1);
    grid->addWidget(boxAdrExp, 1, 1, 1, 2);
    grid->addWidget(boxOpakovani, 1, 3);
    grid->addWidget(boxAdrImp, 2, 1, 1, 2);
    grid->addWidget(gbCodePage, 2, 3);
    grid->addWidget(boxOdesilatele, 3, 1, 1, 3);
    grid->addLayout(buttons, 4, 0, 1, 4);
    // Column 2 is shared by the server box, both directory boxes and the senders box, so these
    // grow when the dialog is widened while the log and repetition columns keep their width.
    grid->setColumnStretch(2, 1);

    named(boxUzivatel, "boxUzivatel");
    named(lblJmeno, "lblJmeno");
    named(txtJmeno, "txtJmeno");
    named(lblUcet, "lblUcet");
    named(txtUserName, "txtUserName");
    named(GroupBox1, "GroupBox1");
    named(Label1, "Label1");
    named(txtHost, "txtHost");
    named(Label2, "Label2");
    named(chkSMTPpovol, "chkSMTPpovol");
    named(Label3, "Label3");
    named(chkPOPpovol, "chkPOPpovol");
    named(txtSmtp, "txtSmtp");
    named(txtPop, "txtPop");
    named(boxLog, "boxLog");
    named(chkLogFile, "chkLogFile");
    named(chkLogView, "chkLogView");
    named(boxAdrExp, "boxAdrExp");
    named(txtAdrExp, "txtAdrExp");
    named(btnExp, "btnExp");
    named(boxAdrImp, "boxAdrImp");
    named(txtAdrImp, "txtAdrImp");
    named(Button1, "Button1");
    named(boxOpakovani, "boxOpakovani");
    named(chkOpakovani, "chkOpakovani");
    named(spinInterval, "spinInterval");
    named(btnOk, "btnOk");
    named(btnCancel, "btnCancel");
    named(gbCodePage, "gbCodePage");
    named(cmbCodePage, "cmbCodePage");
    named(chkAutostart, "chkAutostart");
    named(boxOdesilatele, "boxOdesilatele");
    named(txtOdesilatele, "txtOdesilatele");

    // Each widget is chained after the one before it, so the array order is the Tab order. The
    // code page and autostart boxes come after the two buttons, unlike their place on the screen.
    // A new input has to be added here as well as to the layout.
    QWidget* const tabOrder[] = { txtJmeno, txtUserName, txtHost, chkSMTPpovol, chkPOPpovol, txtSmtp, txtPop,
        chkLogFile, chkLogView, txtAdrExp, btnExp, txtAdrImp, Button1, chkOpakovani, spinInterval,
        txtOdesilatele, btnOk, btnCancel, cmbCodePage, chkAutostart };
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // toggled, not clicked: a change made by Nacti has the same outcome as a click.
    connect(chkSMTPpovol, &QCheckBox::toggled, this, &TfrKetraMailSetup::chkSMTPpovolClick);
    connect(chkPOPpovol, &QCheckBox::toggled, this, &TfrKetraMailSetup::chkPOPpovolClick);
    connect(chkOpakovani, &QCheckBox::toggled, this, &TfrKetraMailSetup::chkOpakovaniClick);
    // The lambda reads the member when clicked, and both buttons share ChooseInto, differing only
    // in the field they fill.
    connect(btnExp, &QPushButton::clicked, this, [this] { ChooseInto(txtAdrExp); });
    connect(Button1, &QPushButton::clicked, this, [this] { ChooseInto(txtAdrImp); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Loads the record into the widgets, after completing it: the parameter is not const because
// missing values are written into it first.
void TfrKetraMailSetup::Nacti(settings::TKetraMailSetup& Settings)
{
    // The proposals go into the record itself and stay there even when the
    // dialog is cancelled.
    if (Settings.Adr.isEmpty())
        Settings.Adr = ProposedExportDirectory();
    if (Settings.AdrImp.isEmpty())
        Settings.AdrImp = ProposedImportDirectory();
    if (Settings.Host.isEmpty())
        Settings.Host = defaultMailHost_;
    // The dialog does not open with both directions off; receiving is then switched on. A user who
    // saves with both off finds receiving on again at the next load.
    if (!Settings.SMTPpovolit && !Settings.POPpovolit)
        Settings.POPpovolit = true;

    txtJmeno->setText(Settings.Jmeno);
    txtUserName->setText(Settings.Username);
    txtHost->setText(Settings.Host);
    // The ports go in before the two "Povolit" boxes below, and the order matters: a box that
    // turns on replaces the port text. With 110 stored and receiving on, a new dialog first gets
    // 110 here and then shows 995. A box that is already on emits nothing, and the stored number
    // stays.
    txtPop->setText(QString::number(Settings.POP3));
    txtSmtp->setText(QString::number(Settings.SMTP));
    // The box is hidden, but it carries the stored value through to Uloz, so saving does not lose
    // it.
    chkLogFile->setChecked(Settings.LogFile);
    chkLogView->setChecked(Settings.LogView);
    txtAdrExp->setText(Settings.Adr);
    chkOpakovani->setChecked(Settings.Opakovat);
    spinInterval->setValue(Settings.Interval);
    chkSMTPpovol->setChecked(Settings.SMTPpovolit);
    chkPOPpovol->setChecked(Settings.POPpovolit);
    txtAdrImp->setText(Settings.AdrImp);
    // The seven items have indexes 0 to 6; a larger number, such as the 255 Uloz saves for unknown
    // text, selects nothing and leaves the field empty.
    cmbCodePage->setCurrentIndex(Settings.CodePage < cmbCodePage->count() ? Settings.CodePage : -1);
    chkAutostart->setChecked(Settings.Autostart);
    txtOdesilatele->setText(Settings.Odesilatele);
}

// Writes every field first and creates directories afterwards. A directory that cannot be made is
// only reported: the record keeps its path, and the caller gets no sign of the failure.
void TfrKetraMailSetup::Uloz(settings::TKetraMailSetup& Settings)
{
    using util::EmptyDirectory;
    Settings.Jmeno = txtJmeno->text();
    Settings.Username = txtUserName->text();
    Settings.Host = txtHost->text();
    Settings.POP3 = PortOf(txtPop);
    Settings.SMTP = PortOf(txtSmtp);
    Settings.LogFile = chkLogFile->isChecked();
    Settings.LogView = chkLogView->isChecked();
    // StaysEmpty matters: a separator added to an empty path would name the root directory, and
    // the check for an empty path below would no longer skip it.
    Settings.Adr = util::WithTrailingSeparator(txtAdrExp->text(), EmptyDirectory::StaysEmpty);
    Settings.Interval = spinInterval->value();
    Settings.Opakovat = chkOpakovani->isChecked();
    Settings.SMTPpovolit = chkSMTPpovol->isChecked();
    Settings.POPpovolit = chkPOPpovol->isChecked();
    Settings.AdrImp = util::WithTrailingSeparator(txtAdrImp->text(), EmptyDirectory::StaysEmpty);
    // Typed text that names no item means no item: 255 once cut to a byte.
    const int item = cmbCodePage->findText(cmbCodePage->currentText(), Qt::MatchExactly);
    Settings.CodePage = static_cast<std::uint8_t>(item);
    Settings.Autostart = chkAutostart->isChecked();
    // A field of blanks alone is stored as empty, which the tooltip describes as accepting
    // everyone.
    Settings.Odesilatele = txtOdesilatele->text().trimmed();

    // Creates one direction's directory if it is needed and missing. For a typed "/home/u/a/b/",
    // cleanPath drops the last separator, so absolutePath gives "/home/u/a", which must already
    // exist. Without cleanPath the result would be "/home/u/a/b", the very directory that is
    // missing, and it would never be made.
    const auto ensure = [this](
                            bool enabled, const QString& dir, const QString& proposed, const char* purpose) {
        // A direction that is off, an empty path and an existing directory all need nothing, so no
        // message appears for them.
        if (!enabled || dir.isEmpty() || QFileInfo(dir).isDir())
            return;
        // A typed directory gets only its last level, as the program always did: a
        // missing parent is more likely a mistyped path than a wish. The proposal
        // is the program's own choice, so it is made whole.
        // Either way the new levels are the user's alone (patients' data).
        const bool made
            = (dir == proposed
                  || QFileInfo(QFileInfo(QDir::cleanPath(QDir::fromNativeSeparators(dir))).absolutePath())
                         .isDir())
            && util::MakeUserDirectory(dir);
        if (!made) {
            MessageBox::Show(this, MessageBox::Icon::Information, QStringLiteral("Ketra Mail"),
                QStringLiteral("Nelze vytvořit adresář\r\n") + dir + QStringLiteral("\r\n")
                    + QString::fromUtf8(purpose),
                MessageBox::Buttons::Ok);
        }
    };
    // The two directions are independent: a failure for export still lets the import directory be
    // tried, and each shows its own message.
    ensure(Settings.SMTPpovolit, Settings.Adr, ProposedExportDirectory(), " pro export.");
    ensure(Settings.POPpovolit, Settings.AdrImp, ProposedImportDirectory(), " pro import.");
}

void TfrKetraMailSetup::keyPressEvent(QKeyEvent* event)
{
    // QDialog closes on Escape and would discard the edits, so the key is stopped before the base
    // class sees it. Zrušit still closes the dialog.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrKetraMailSetup::chkSMTPpovolClick()
{
    // Only switching on touches the port; switching off leaves its text, and Uloz goes on saving
    // that number.
    txtAdrExp->setEnabled(chkSMTPpovol->isChecked());
    if (chkSMTPpovol->isChecked())
        txtSmtp->setText(QStringLiteral("465"));
}

void TfrKetraMailSetup::chkPOPpovolClick()
{
    txtAdrImp->setEnabled(chkPOPpovol->isChecked());
    if (chkPOPpovol->isChecked())
        txtPop->setText(QStringLiteral("995"));
}

void TfrKetraMailSetup::chkOpakovaniClick()
{
    // The value stays in the disabled field and is saved all the same, so switching repetition on
    // again brings it back.
    spinInterval->setEnabled(chkOpakovani->isChecked());
}

void TfrKetraMailSetup::ChooseInto(QLineEdit* edit)
{
    // No result means the user gave up, and the field keeps its path. A new path also refreshes
    // the tooltip through textChanged.
    if (const std::optional<QString> chosen = ChooseDirectory(this, edit->text()))
        edit->setText(*chosen);
}

// Turns typed text into the absolute path of an existing directory, or returns nothing. The
// question and the error message are passed in as functions, so the rules here need no window of
// their own.
std::optional<QString> AcceptDirectory(const QString& typed, const std::function<bool(const QString&)>& ask,
    const std::function<void(const QString&)>& failed)
{
    // Typing " data/../lab " gives "lab" after trimming and cleaning, and then the absolute path
    // of "lab" below the current directory.
    QString dir = QDir::cleanPath(QDir::fromNativeSeparators(typed.trimmed()));
    // Empty text, or text that cleans to "." such as "./", names no directory of its own. It is
    // turned down silently, without a question or a message.
    if (dir.isEmpty() || dir == QLatin1String("."))
        return std::nullopt;
    dir = QDir::toNativeSeparators(QFileInfo(dir).absoluteFilePath());
    const QFileInfo info(dir);
    if (info.isDir())
        return dir;
    // Something that exists but is no directory, such as a file, cannot be created over, so this
    // is settled before the user is asked.
    if (info.exists()) {
        failed(QStringLiteral("%1 není adresář.").arg(dir));
        return std::nullopt;
    }
    // A "no" is the user's decision and not an error, so failed is not called.
    if (!ask(dir))
        return std::nullopt;
    // Unlike Uloz, this does not require the parent to exist: the user has just confirmed the full
    // path, so a mistyped one has been seen.
    if (!util::MakeUserDirectory(dir)) {
        failed(QStringLiteral("Nelze vytvořit adresář\r\n") + dir);
        return std::nullopt;
    }
    return dir;
}

// Shows a directory tree with an edit line below it and returns the accepted path, or nothing on
// cancel. The edit line alone decides the result; the tree only fills it. The widgets and the
// model belong to the local dialog and go with it, and exec runs inside this function, so the
// lambdas may refer to its locals.
std::optional<QString> ChooseDirectoryDialog(QWidget* parent, const QString& start)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Vyberte adresář"));
    auto* model = new QFileSystemModel(&dialog);
    model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model->setRootPath(QString());
    auto* tree = new QTreeView(&dialog);
    tree->setModel(model);
    // Column 0 is the name; the size, type and date columns are of no use for choosing a
    // directory.
    for (int column = 1; column < model->columnCount(); ++column)
        tree->hideColumn(column);
    tree->header()->hide();
    auto* label = new QLabel(QStringLiteral("Adresář (lze napsat i nový):"), &dialog);
    auto* path = new QLineEdit(QDir::toNativeSeparators(start), &dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Zrušit"));
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(tree, 1);
    column->addWidget(label);
    column->addWidget(path);
    column->addWidget(buttons);
    dialog.resize(460, 420);

    // Open the tree at the nearest existing directory of the start.
    QString existing = QDir::fromNativeSeparators(start);
    // Climbs one level at a time until a directory exists. For "/home/u/ketra/export/" with only
    // "/home/u" present, it passes "/home/u/ketra/export" and "/home/u/ketra" and stops at
    // "/home/u". A path that is its own parent ends the search with an empty string, so the loop
    // cannot run forever.
    while (!existing.isEmpty() && !QFileInfo(existing).isDir())
        existing = QFileInfo(existing).path() == existing ? QString() : QFileInfo(existing).path();
    if (!existing.isEmpty()) {
        // The model reads directories as they are asked for: the tree opens at
        // the start again each time one on its way has been read, not at "/".
        const auto open = [model, tree, existing] {
            // The index is looked up anew on each call, not kept, because the model changes as
            // directories are read.
            const QModelIndex index = model->index(existing);
            for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
                tree->expand(up);
            // Selecting by code emits no clicked signal, so the edit line keeps the full start
            // path even when only its parent exists.
            tree->setCurrentIndex(index);
            tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
        };
        open();
        QObject::connect(
            model, &QFileSystemModel::directoryLoaded, tree, [open, existing](const QString& loaded) {
                // Only directories on the way to the start matter: with "/home/u" as the start,
                // reading "/home" opens the tree again and reading "/tmp" does not.
                if (QDir::cleanPath(existing).startsWith(QDir::cleanPath(loaded)))
                    open();
            });
    }
    QObject::connect(tree, &QTreeView::clicked, &dialog,
        [&](const QModelIndex& index) { path->setText(QDir::toNativeSeparators(model->filePath(index))); });
    // Filled only by the OK handler below, and so still empty after a cancel.
    std::optional<QString> chosen;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // OK is not connected straight to accept: a path that is refused, declined or cannot be
    // created leaves the dialog open for another try.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        chosen = AcceptDirectory(
            path->text(),
            [&](const QString& dir) {
                return MessageBox::Show(&dialog, MessageBox::Icon::Question,
                    QStringLiteral("Vyberte adresář"),
                    QStringLiteral("Adresář %1 neexistuje. Vytvořit ho?").arg(dir),
                    MessageBox::Buttons::YesNo);
            },
            [&](const QString& reason) {
                MessageBox::Show(&dialog, MessageBox::Icon::Warning, QStringLiteral("Vyberte adresář"),
                    reason, MessageBox::Buttons::Ok);
            });
        if (chosen)
            dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Holds a value here, because the OK handler accepts the dialog only after AcceptDirectory has
    // returned a path.
    return chosen;
}

} // namespace ketra::gui
