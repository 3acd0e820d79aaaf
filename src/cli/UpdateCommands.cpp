/*
 * Runs the update command from a terminal: it either compares the server's version with the
 * installed one or lets the updater go through the whole update. RunUpdate checks the arguments,
 * reads the settings and builds the updater from the build's constants and the environment. The
 * updater reports through a console object that prints its messages as lines and answers its
 * questions. The outcome then becomes the exit status.
 */
#include "Cli.h"

#include "BuildConfig.h"
#include "exchange/Exchange.h"
#include "settings/Setup.h"
#include "update/ProgramUpdate.h"
#include "update/UpdateUi.h"
#include "util/RegistryStore.h"

namespace ketra::cli {

namespace {

// The update shown as text. The question is answered Yes: the command itself is
// the administrator's explicit wish to install.
class ConsoleUpdateUi : public update::UpdateUi {
public:
    void DownloadBegin(const update::DownloadTexts& texts) override
    {
        const QString what = texts.simple.isEmpty() ? texts.label : texts.simple;
        Out(QStringLiteral("stav: ") + what + QLatin1Char('\n'));
    }
    bool DownloadProgress(std::int64_t, std::int64_t) override { return true; }
    void DownloadEnd() override { }
    bool Question(const QString&, const QString&) override { return true; }
    void Notice(update::NoticeIcon, const QString& caption, const QString& text) override
    {
        Out(caption + QLatin1Char(' ') + text + QLatin1Char('\n'));
    }
    void SetLog(const QString& text) override { Out(text + QLatin1Char('\n')); }
    void LibraryText(const QString& text) override
    {
        Out(QStringLiteral("  (") + text + QStringLiteral(")\n"));
    }
    void EndProgram() override { }
};

// Only the address can be replaced through the environment; the public key and installer values
// come from the build. Members are filled by position, so swapping two strings would still
// compile.
update::UpdateSource BuiltInSource(const Environment& env)
{
    return { env.updateUrl.isEmpty() ? QString::fromUtf8(build::UpdateBaseUrl) : env.updateUrl,
        QString::fromUtf8(build::UpdatePublicKey), QString::fromUtf8(build::UpdateInstaller),
        QString::fromUtf8(build::UpdateInstallerArgument), env.caFile, {} };
}

} // namespace

int RunUpdate(const QStringList& args, const Environment& env)
{
    bool checkOnly = false;
    // Every argument is checked before settings are read or anything is fetched; a repeated
    // --check counts once.
    for (const QString& a : args) {
        if (a != QLatin1String("--check"))
            return UsageError(QStringLiteral("unknown update argument \"%1\"").arg(a));
        checkOnly = true;
    }
    settings::TKetraMailSetup setup;
    util::StoreReport report;
    setup.ReadFromReg(settings::RegKey, &report);
    WarnAboutStore(report);
    ConsoleUpdateUi ui;
    // Declared after setup and ui, so it is destroyed before them.
    update::ProgramUpdate updater(BuiltInSource(env), exchange::AppDirectory(env.appDir), setup, ui);

    if (checkOnly) {
        // A question only: nothing is offered, and LastUpdate stays.
        const std::optional<QString> server = updater.FetchVersion();
        if (!server) {
            Err(QStringLiteral("ketra-cli: the version file was not fetched\n"));
            return 1;
        }
        // One arg call fills all three places in a single pass, so a percent sequence in the
        // server's text is not substituted again.
        Out(QStringLiteral("server version: %1\ninstalled version: %2\nnew version: %3\n")
                .arg(*server, setup.Version,
                    update::IsNewVersion(*server, setup.Version) ? QStringLiteral("yes")
                                                                 : QStringLiteral("no")));
        // Status 0 means the version was fetched, even when the answer is "no".
        return 0;
    }
    // Being up to date counts as success; an outcome not listed here would end in the message and
    // status 1.
    switch (updater.mnuUpdateClick()) {
    case update::UpdateOutcome::NoNewVersion:
    case update::UpdateOutcome::Started:
        return 0;
    case update::UpdateOutcome::NotFetched:
    case update::UpdateOutcome::Declined:
    case update::UpdateOutcome::NotDownloaded:
    case update::UpdateOutcome::NotVerified:
    case update::UpdateOutcome::StartFailed:
        break;
    }
    Err(QStringLiteral("ketra-cli: no new version was installed\n"));
    return 1;
}

} // namespace ketra::cli
