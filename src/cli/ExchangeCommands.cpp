#include "Cli.h"

#include "BuildConfig.h"
#include "exchange/Exchange.h"
#include "exchange/ExchangeTimer.h"
#include "exchange/ExchangeUi.h"
#include "exchange/MailView.h"
#include "exchange/Switches.h"
#include "mail/SecureMail.h"
#include "settings/Setup.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"
#include "util/Secret.h"
#include "util/StopRequest.h"
#include "util/common.h"

#include <QScopeGuard>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace ketra::cli {

namespace {

using exchange::NoticeIcon;

// The exchange shown as text: log, status and error lines as they happen, the
// notices the window would show in boxes. Nothing is asked: every question gets
// the answer given at construction. There is no viewer and no settings dialog.
class ConsoleUi : public exchange::ExchangeUi {
public:
    explicit ConsoleUi(bool answer)
        : answer_(answer)
    {
    }

    int errorNotices = 0;

    void SetLog(const QString& text) override
    {
        Out(text + QLatin1Char('\n'));
        lastLog_ = text;
    }
    void SetWndStatus(const QString& text) override { SetStatusLine(text); }
    void SetErrStatus(const QString& text) override
    {
        if (!text.isEmpty())
            Out(QStringLiteral("chyba: ") + text + QLatin1Char('\n'));
    }
    void Beep() override { util::TerminalBeep(); }
    int MailLineCount() const override { return view_.LineCount(); }
    void InsertMailLine(int position, const QString& line) override { view_.InsertLine(position, line); }

    void ClearLog() override { }
    void ShowProgress() override { }
    void HideProgress() override { }
    void SetStatusLine(const QString& text) override
    {
        // The session puts most status texts into the log as well; one line is enough.
        if (text != lastStatus_ && text != lastLog_)
            Out(QStringLiteral("stav: ") + text + QLatin1Char('\n'));
        lastStatus_ = text;
    }
    bool WindowVisible() const override { return true; }
    void BringToFront() override { }
    void SetTray(const QString&, int) override { }
    void Notice(NoticeIcon icon, const QString& caption, const QString& text) override
    {
        if (icon == NoticeIcon::Error)
            ++errorNotices;
        QString shown = text;
        shown.replace(QStringLiteral("\r\r"), QStringLiteral(": "));
        Out(caption + QStringLiteral(" ") + shown + QLatin1Char('\n'));
    }
    bool Question(const QString&, const QString&) override { return answer_; }
    void ViewFile(const QString&, std::uint8_t) override { }
    bool EditSettings(settings::TKetraMailSetup&) override { return false; }
    std::optional<QString> AskPassword() override { return std::nullopt; }
    QStringList MailViewLines() const override { return view_.Lines(); }
    void RemoveMailLinesFrom(int position) override { view_.RemoveLinesFrom(position); }
    void LoadMailLines(const QStringList& lines) override { view_.LoadLines(lines); }
    bool MailViewChanged() const override { return view_.Changed(); }

private:
    const bool answer_;
    QString lastStatus_;
    QString lastLog_;
    exchange::MailLines view_;
};

// The program's objects around one exchange, put together as the window does.
struct ExchangeParts {
    ExchangeParts(const exchange::Switches& switches, bool answer, const Environment& env)
        : ui(answer)
        , mail(setup, exchange::AppDirectory(env.appDir), switches.DebugMode, ui)
        , exchange(switches, exchange::AppDirectory(env.appDir), setup, mail, ui, timer,
              QString::fromUtf8(build::DataAddress))
    {
        mail.SetTrustedCaFile(env.caFile);
    }
    ~ExchangeParts() { exchange.WipePassword(); }
    ExchangeParts(const ExchangeParts&) = delete;
    ExchangeParts& operator=(const ExchangeParts&) = delete;

    settings::TKetraMailSetup setup;
    ConsoleUi ui;
    mail::TSecureMail mail;
    exchange::PlainTimer timer;
    exchange::Exchange exchange;
};

// Reads one line from standard input; without echo when it is a terminal.
std::string ReadSecretLine()
{
    std::string line;
    line.reserve(1024); // no growth that leaves copies of the password behind
#ifdef Q_OS_WIN
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = _isatty(_fileno(stdin)) && GetConsoleMode(in, &mode);
    if (console) {
        // A console gives its characters as UTF-16; they are taken on as UTF-8,
        // the bytes a pipe gives here as on Linux.
        std::fputs("Heslo: ", stderr);
        SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
        wchar_t typed[1024];
        DWORD got = 0;
        if (ReadConsoleW(in, typed, 1024, &got, nullptr)) {
            QString text = QString::fromWCharArray(typed, static_cast<qsizetype>(got));
            while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
                text.chop(1);
            QByteArray utf8 = text.toUtf8();
            line.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
            util::WipeSecret(utf8);
            util::WipeSecret(text);
        }
        SecureZeroMemory(typed, sizeof typed);
        SetConsoleMode(in, mode);
        std::fputc('\n', stderr);
        return line;
    }
    std::getline(std::cin, line);
#else
    termios saved {};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fputs("Heslo: ", stderr);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
#endif
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

int RunExchange(const QStringList& args, const Environment& env)
{
    for (const QString& a : args) {
        if (!exchange::IsSwitch(a))
            return UsageError(QStringLiteral("unknown exchange argument \"%1\"").arg(a));
    }
    const exchange::Switches switches = exchange::ParseSwitches(args);
    ExchangeParts parts(switches, false, env); // received files are never deleted here
    parts.setup.ReadFromReg(parts.exchange.RegKey);
    util::StoredPassword stored = util::ReadStoredPassword(parts.exchange.RegKey);
    // Where passwords are kept, as the window's log says it once at its start.
    if (const QString place = util::PasswordPlaceText(); !place.isEmpty())
        parts.ui.SetLog(place);
    if (stored.place == util::PasswordPlace::Keyring && !stored.error.isEmpty())
        Err(QStringLiteral("ketra-cli: ") + stored.error + QLatin1Char('\n'));
    util::ReplaceSecret(parts.setup.Password, std::move(stored.password));
    if (parts.setup.Password.isEmpty())
        Err(QStringLiteral("ketra-cli: no password is stored (see ketra-cli login); going on without one\n"));
    // SIGTERM, SIGHUP, SIGINT: the exchange ends at its next safe point; what it
    // stored is kept and recorded, nothing is half-written, and the status is 1.
    util::StopOnTerminationSignals();
    parts.exchange.FormCreate();
    parts.exchange.DeleteProtocolLog();
    parts.exchange.ApplyLogTarget();
    try {
        const exchange::CommandResult result = parts.exchange.Timer1Timer();
        if (result.HeldByAnotherProgram()) {
            // No waiting: the other program's exchange sends and receives for both.
            Err(parts.exchange.ElsewhereText() + QLatin1Char('\n'));
            return ElsewhereStatus;
        }
        // A sent file that could not be deleted goes out again next time: a failure too.
        return result && parts.ui.errorNotices == 0 && !util::StopRequested() ? 0 : 1;
    } catch (const std::exception& e) {
        // Debug mode lets errors through; this is where they end.
        Err(QStringLiteral("ketra-cli: ") + QString::fromLocal8Bit(e.what()) + QLatin1Char('\n'));
        return 1;
    }
}

int RunLogin(const QStringList& args, const Environment&)
{
    if (!args.isEmpty())
        return UsageError(QStringLiteral("login takes no arguments; the password comes on standard input"));
    std::string read = ReadSecretLine();
    QByteArray line = QByteArray::fromStdString(read);
    QString password;
    // The copies of the password are overwritten when this ends, as the stored
    // form is all that should be left of it.
    const auto wipe = qScopeGuard([&] {
        util::WipeSecret(read);
        util::WipeSecret(line);
        util::WipeSecret(password);
    });
    if (!IsExactText(line)) {
        return UsageError(
            QStringLiteral("the password on standard input is not valid %1 text; nothing was stored")
                .arg(TextEncodingName()));
    }
    password = QString::fromUtf8(line);
    if (password.isEmpty()) {
        Err(exchange::EmptyPasswordText + QLatin1Char('\n'));
        return 1;
    }
    QString error; // names the key file or the store file, with the reason; the keyring's in Czech
    util::PasswordPlace place = util::PasswordPlace::None;
    if (!util::StorePassword(settings::RegKey, password, &error, &place)) {
        if (place == util::PasswordPlace::Keyring)
            Err(QStringLiteral("ketra-cli: ") + error + QLatin1Char('\n'));
        else
            Err(QStringLiteral("ketra-cli: cannot store the password: %1\n").arg(error));
        return 1;
    }
    Out(exchange::LoginDoneText + QLatin1Char('\n'));
    Out(QStringLiteral("Password=") + StoredPasswordState(place) + QLatin1Char('\n'));
    return 0;
}

int RunRemoveReceived(const QStringList& args, const Environment& env)
{
    if (!args.isEmpty())
        return UsageError(QStringLiteral("remove-received takes no arguments"));
    ExchangeParts parts({}, true, env);
    parts.setup.ReadFromReg(parts.exchange.RegKey);
    if (parts.setup.AdrImp.isEmpty())
        Err(QStringLiteral("ketra-cli: no import directory is set (AdrImp)\n"));
    if (parts.exchange.OdstranitSoubory(false) == exchange::Exchange::RemoveHeldElsewhere) {
        Err(parts.exchange.ElsewhereText(QStringLiteral("Soubory nebyly odstraněny")) + QLatin1Char('\n'));
        return ElsewhereStatus;
    }
    return parts.ui.errorNotices == 0 ? 0 : 1;
}

} // namespace ketra::cli
