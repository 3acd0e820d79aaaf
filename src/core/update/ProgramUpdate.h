#pragma once

#include "settings/Setup.h"
#include "update/Download.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The program keeps itself current from an update server: "version.txt" (its first
// line is the current version V) and, under V's directory, the installer, its
// manifest and the manifest's signature ("V/<installer>", "V/<installer>.manifest",
// "V/<installer>.manifest.sig", see Manifest.h). When V differs from the installed
// Version the user is asked; on Yes the manifest is fetched and its Ed25519
// signature checked against the maker's key, and nothing more happens unless it
// names V, this build's installer and a sequence not below the one last started.
// The installer is then downloaded (never more than the manifest's size) into a
// file only its owner can use, and started only when its size and SHA-256 are the
// manifest's: recorded as the new Version (with the manifest's sequence), given
// its name, started, and the program ends.
//
// What is started is the file that was verified: on POSIX the installer's file
// is created 0600 and written through one descriptor; after the download that
// descriptor is closed, leaving only a read-only one, which the digest is read
// through and which is then executed (as /proc/self/fd/N). Nothing another user
// could do to the name or the directory changes what runs.
//
// How the window uses it (src/gui):
//
//   update::UpdateSource source { QString::fromUtf8(build::UpdateBaseUrl),
//       QString::fromUtf8(build::UpdatePublicKey), QString::fromUtf8(build::UpdateInstaller),
//       QString::fromUtf8(build::UpdateInstallerArgument), caFileFromEnvironment };
//   update::ProgramUpdate update(source, AppDir, MailSetup, *this);  // the window is the UpdateUi
//   // creation step, after ReadFromReg, before the mail session:
//   update.StartupCheck(switches.NoUpdate);
//   // menu item "Aktualizace přes internet":
//   update.mnuUpdateClick();
//
// UpdateUi gets the progress dialog (with its cancel button), the message boxes,
// the log lines and the request to end. Either call may run on a worker thread
// (see UpdateUi for what that asks of the window). One check at a time: the
// window disables the menu item while one runs, and keeps the exchange and the
// settings dialog off the settings record meanwhile, since a check stores the
// whole record (Version, LastUpdate).
namespace ketra::update {

class UpdateUi;

// What is installed for the whole machine, whoever checks: the installed
// package's version (empty where there is none or it cannot be told: Windows, a
// system without dpkg) and the sequence that the installer last recorded
// machine-wide (0: none).
struct InstalledRelease {
    QString packageVersion;
    std::int64_t sequence = 0;
};

// The machine's InstalledRelease. Off Windows: `dpkg-query -W ketra-mail`'s version
// and the one decimal line of /var/lib/ketra-mail/update-sequence, which setup.run
// writes as root; a sequence file that root does not own, or that others may
// write, counts as none. On Windows: the sequence the installer recorded under
// HKEY_LOCAL_MACHINE\Software\Belvan\Ketra (UpdateSequence), no version.
InstalledRelease MachineRelease();

// Orders two version texts as `dpkg --compare-versions` does (epoch, upstream
// version, revision; digits compared as numbers, "~" before anything): negative,
// 0 or positive as `a` is below, equal to or above `b`.
int CompareDebianVersions(const QString& a, const QString& b);

// Where updates come from and what is trusted: the build's settings, passed in
// by the programs (tests pass their own).
struct UpdateSource {
    // The server's base address (UpdateBaseUrl): https, ending with "/".
    QString baseUrl;
    // The maker's Ed25519 public key, base64 of its 32 bytes. Empty: a build
    // without a key, which says so in the log and never offers an installer.
    QString publicKey;
    // The installer's file name, under the version's directory on the server and
    // in the program directory ("setup.exe" on Windows), and its one argument.
    QString installerName;
    QString installerArgument;
    // PEM file trusted beside the system's roots (KETRA_CA_FILE); empty: none.
    QString caFile;
    DownloadTimeouts timeouts;
    // The machine-wide guard against an older release: a release whose version is
    // not above the installed package's is not offered, one whose sequence is
    // below the machine's record is not started, whatever this user's settings say
    // (a user who never updated has none of the sequence). Tests give their own.
    std::function<InstalledRelease()> installed = MachineRelease;
};

// Texts of the windows and boxes.
inline const QString ProgressTitle = QStringLiteral("Ketra mail ");
inline const QString VersionCheckText = QStringLiteral("Kontrola nové verze programu");
inline const QString InstallerDescription
    = QStringLiteral("Délka této operace je závislá na rychlosti připojení. Stahování můžete kdykoliv "
                     "bezpečně přerušit a znovu spustit při dalším restartu");
inline const QString NoticeCaption = QStringLiteral("Upozornění.");
inline const QString NoNewVersionText = QStringLiteral("Nebyla nalezena novější verze programu Ketra Mail.");
inline const QString NewVersionQuestion
    = QStringLiteral("Byla nalezena nová verze programu Ketra Mail.\r\nStáhnout a instalovat?");
inline const QString RunAppErrorCaption = QStringLiteral("Error");
inline const QString RunAppErrorText = QStringLiteral("Couldn't execute the application");

// "Stahování nové verze programu (" V ")": the installer's progress label.
QString InstallerLabel(const QString& version);

// How a check or an offer ended.
enum class UpdateOutcome {
    NotFetched, // the version file was not fetched (or was cancelled, or unreadable)
    NoNewVersion, // the server's version is empty or the installed one
    Declined, // the user answered No: nothing was fetched
    NotDownloaded, // the installer was not fetched, or the user cancelled
    NotVerified, // no usable key, the manifest missing, damaged, unsigned or not this
                 // release's, or the installer not the one it describes: not started
    StartFailed, // verified, recorded and given its name, but it could not be started
    Started // the installer runs; the program was asked to end
};

// Today's day number (days since 30 December 1899), as LastUpdate counts.
std::int32_t Today();

// The start-up rule: not with "noupdate" or Opakovat; otherwise when LastUpdate
// is 0 or LastUpdate + 30 is less than `today`.
bool StartupCheckDue(const settings::TKetraMailSetup& setup, bool noUpdate, std::int32_t today);

// The server's version counts when it is not empty and differs from `installed`
// in any character (no ordering: an older one counts too).
bool IsNewVersion(const QString& serverVersion, const QString& installed);

// The version file's first line: up to the first line feed, carriage returns
// dropped, nothing else trimmed (UTF-8).
QString FirstLine(const QByteArray& versionFile);

// "version.txt" longer than this is a failed download.
constexpr std::int64_t MaxVersionFileBytes = 4096;

// The update check and the installer's download, verification and start. Needs
// no window: it shows and asks through UpdateUi. Failures of the network and the
// disk are outcomes and log lines, never exceptions.
class ProgramUpdate {
public:
    // `appDir` is the program directory, where "version.txt" and the installer
    // are stored. `setup` is the settings record read from RegKey; Version and
    // LastUpdate change in it and the whole record is saved with SaveToReg. All
    // must outlive the update.
    ProgramUpdate(UpdateSource source, const QString& appDir, settings::TKetraMailSetup& setup, UpdateUi& ui);

    ProgramUpdate(const ProgramUpdate&) = delete;
    ProgramUpdate& operator=(const ProgramUpdate&) = delete;

    // The start-up step of the main window's creation: when StartupCheckDue,
    // GetVersionInfo, GetUpdate when it is new, then LastUpdate := today and the
    // record saved, whatever came before. Says nothing when nothing is found.
    // Nothing when the check was not due.
    std::optional<UpdateOutcome> StartupCheck(bool noUpdate, std::int32_t today = Today());

    // The menu item "Aktualizace přes internet": the same check whatever
    // Opakovat and "noupdate" say, with the notice NoNewVersionText when there
    // is nothing to offer (also when the version file was not fetched).
    UpdateOutcome mnuUpdateClick(std::int32_t today = Today());

    // The server's version text; empty when the version file was not fetched.
    QString GetVersionInfo();
    // The same, telling a failed fetch (nothing) from an empty first line. A first
    // line that is not empty and no version text (IsVersionText) fails the check
    // with a log line that does not repeat it.
    std::optional<QString> FetchVersion();

    // Asks, and on Yes verifies the release's manifest, downloads, verifies and
    // starts the installer of `newVersion`, recording it as Version (and the
    // manifest's sequence as UpdateSequence) first; then asks the program to end
    // (also when the start failed). A build without a usable key asks nothing.
    // Every way it ends but Started and StartFailed leaves Version, the sequence
    // and the installer's name as they were, and logs why.
    UpdateOutcome GetUpdate(const QString& newVersion);

    const QString RegKey = settings::RegKey;
    const QString AppDir;
    // AppDir + "version.txt", AppDir + the installer's name.
    const QString VersionFile;
    const QString InstallerFile;

private:
    // The download of `url` into `out`, with the progress window already shown.
    DownloadResult Fetch(const QString& url, QIODevice& out, std::int64_t maxBytes = -1);
    // The Czech line, then the library's own text of why.
    void LogFailure(const QString& line, const DownloadResult& r);
    void RecordCheck(std::int32_t today);
    void Save();
    // Temporary installer files left by a run that was killed.
    void RemoveLeftovers();

    const UpdateSource source_;
    settings::TKetraMailSetup& setup_;
    UpdateUi& ui_;
};

} // namespace ketra::update
