#pragma once

#include "settings/Setup.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ketra::gui {

// The directories the dialog proposes for an empty record: "c:\export\" and
// "c:\import\" on Windows, elsewhere "ketra/export/" and "ketra/import/" under the
// user's documents folder, with the native separator.
QString ProposedExportDirectory();
QString ProposedImportDirectory();

// The settings dialog. Nacti fills it from the record (and writes its proposals
// into the record); after OK, Uloz copies it back and creates the directories of
// the enabled directions that are missing.
class TfrKetraMailSetup : public QDialog {
    Q_OBJECT
public:
    // `defaultMailHost` is proposed for an empty server name.
    TfrKetraMailSetup(QWidget* owner, QString defaultMailHost);

    void Nacti(settings::TKetraMailSetup& Settings);
    void Uloz(settings::TKetraMailSetup& Settings);

    // The directory chooser behind the two "..." buttons: given the edit's text,
    // the chosen directory without a trailing separator, or nothing on cancel.
    // Tests replace it.
    std::function<std::optional<QString>(QWidget* parent, const QString& start)> ChooseDirectory;

    QGroupBox* boxUzivatel;
    QLabel* lblJmeno;
    QLineEdit* txtJmeno;
    QLabel* lblUcet;
    QLineEdit* txtUserName;
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* txtHost;
    QLabel* Label2;
    QCheckBox* chkSMTPpovol;
    QLabel* Label3;
    QCheckBox* chkPOPpovol;
    QLineEdit* txtSmtp;
    QLineEdit* txtPop;
    QGroupBox* boxLog;
    QCheckBox* chkLogFile;
    QCheckBox* chkLogView;
    QGroupBox* boxAdrExp;
    QLineEdit* txtAdrExp;
    QPushButton* btnExp;
    QGroupBox* boxAdrImp;
    QLineEdit* txtAdrImp;
    QPushButton* Button1;
    QGroupBox* boxOpakovani;
    QCheckBox* chkOpakovani;
    QCheckBox* chkAutostart; // "Spouštět po přihlášení": Autostart
    QSpinBox* spinInterval;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QGroupBox* gbCodePage;
    QComboBox* cmbCodePage;
    QGroupBox* boxOdesilatele; // "Povolení odesílatelé"
    QLineEdit* txtOdesilatele; // Odesilatele: addresses or domains, separated by commas

protected:
    // Escape is not bound: the dialog closes only through its buttons or its
    // window's close button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void chkSMTPpovolClick();
    void chkPOPpovolClick();
    void chkOpakovaniClick();
    void ChooseInto(QLineEdit* edit);

    const QString defaultMailHost_;
};

// The directory chooser of the settings dialog: the user picks a directory or
// types one that does not exist yet; then it asks, and creates it with its
// parents. Returns the directory without a trailing separator.
std::optional<QString> ChooseDirectoryDialog(QWidget* parent, const QString& start);

// For a directory typed into the chooser: an existing directory is taken; a
// missing one is created with its parents once `ask` agrees. Nothing when the
// user declines or it cannot be created (`failed` then gets the reason).
std::optional<QString> AcceptDirectory(const QString& typed, const std::function<bool(const QString&)>& ask,
    const std::function<void(const QString&)>& failed);

} // namespace ketra::gui
