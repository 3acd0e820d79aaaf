/*
 * Runs a command-line program: main prepares the process, picks a row of a command table by the
 * first argument and returns that row's function result as the exit status. The order matters: raw
 * arguments are checked before Qt's decoded ones are used, and the settings file and password
 * keyring are chosen before a command can read either. The same table yields the help text. Text
 * for the terminal goes through Out or Err, which turn it into UTF-8 and make control characters
 * visible before writing, so stored or received text cannot drive the terminal.
 */
#include "Cli.h"

#include "util/PasswordKeyring.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"
#include "util/Secret.h"

#include <QCoreApplication>

#include <cstdio>
#include <iterator>
#include <memory>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace ketra::cli {

namespace {

// Both PrintHelp and the lookup in main walk this table, so a new row is enough to make a command
// callable and documented. Rows appear in the help in this order. The texts are read as Latin-1,
// so keep them to ASCII.
const Command Commands[] = {
    { "settings", "[--system] [set NAME VALUE] | --where",
        "print the stored settings, one Name=value line per field; with set, store one raw value in the "
        "user's settings; with --system, print or store the machine-wide defaults that every user's "
        "settings fall back to, value by value (root; never the password); with --where, print the files "
        "read, the one written, the password's key file and the program's files folder",
        RunSettings },
    { "codepage", "N",
        "convert standard input from Czech code page N (0-6) to Windows-1250, byte for byte (the one command "
        "whose output is data, not text: nothing in it is escaped)",
        RunCodePage },
    { "tree", "DIR [--code-page N]",
        "read the received data files of DIR as the viewer does and print the tree, two blanks of indent per "
        "level; N defaults to the stored CodePage setting",
        RunTree },
    { "report", "DIR [--code-page N] [--patients] [--senders] [--format text|html]",
        "print the report of every patient of DIR in the viewer's order; with --patients the patient list; "
        "with --senders each examination's files and, under each name, who sent it as the receive recorded",
        RunReport },
    { "cumulative", "DIR [--patient TEXT] [--format text|csv] [--code-page N]",
        "print each patient's results over time: one row per analyte and unit, one column per examination; "
        "csv gives one line per result (UTF-8 with a byte-order mark, semicolons); --patient keeps the "
        "patients whose name or birth number contains TEXT, ignoring case and diacritics",
        RunCumulative },
    { "exchange", "[debug] [nodelete] [noupdate]",
        "one exchange (send, then receive) with the stored settings and password, printing its log, status "
        "and error lines; exit status 1 when a direction failed, 3 when another program (the window or "
        "another ketra-cli) exchanges with the same directories",
        RunExchange },
    { "login", "",
        "read the mailbox password from standard input (no echo on a terminal) and store it: in the "
        "desktop's "
        "keyring where one answers, else protected in the file form; print where (Password=(stored, keyring) "
        "or (stored, file))",
        RunLogin },
    { "remove-received", "",
        "delete the received files of the import directory, printing their number; exit status 3 while "
        "another program exchanges with the same directories",
        RunRemoveReceived },
    { "update", "[--check]",
        "with --check, print the update server's version and the installed one; without it, download the "
        "new version's installer, verify its signature and start it, without a question; exit status 1 when "
        "the check or the download failed, the signature did not verify or the installer could not start",
        RunUpdate },
};

void PrintHelp()
{
    QString text = QStringLiteral("Usage: ketra-cli COMMAND [ARGUMENTS]\n\n"
                                  "Control characters in what is printed (but tab and line feed) are shown\n"
                                  "as escapes: ^[ for ESC, ^M for a carriage return, \\x9B for U+009B.\n\n"
                                  "Commands:\n");
    for (const Command& c : Commands) {
        // The three-argument form of arg fills the places in one pass, so a percent sign and digit
        // inside a usage or summary would be left as written.
        text += QStringLiteral("  %1 %2\n      %3\n")
                    .arg(QLatin1String(c.name), QLatin1String(c.usage), QLatin1String(c.summary));
    }
    text += QStringLiteral("\nEnvironment:\n"
                           "  KETRA_REGISTRY  one settings file for everything instead of the user's\n"
                           "                  (~/.config/Belvan/Ketra.ini) and the machine-wide defaults\n"
                           "                  (/etc/xdg/Belvan/Ketra.ini)\n"
                           "  KETRA_KEYRING   1: keep the password in the desktop's keyring also with\n"
                           "                  KETRA_REGISTRY (without it such a store keeps it in a file)\n"
                           "  KETRA_CA_FILE   PEM file of certificates trusted in addition to the system's\n"
                           "  KETRA_APPDIR    program directory (memo.txt, Ketramail.log, the record of\n"
                           "                  stored messages) instead of the user's data folder\n"
                           "                  (~/.local/share/Belvan/Ketra)\n"
                           "  KETRA_UPDATE_URL\n"
                           "                  update server address instead of the built-in one (the\n"
                           "                  built-in signing key still decides what may start)\n");
    Out(text);
}

#ifdef Q_OS_WIN
// The same bytes as on Linux to files and pipes: no CR added before LF, no byte
// of the Windows-1250 output changed. On a console the UTF-8 text is shown in
// UTF-8, and the console gets its own code page back at the end.
class ConsoleSetup {
public:
    ConsoleSetup()
    {
        // Must come before the first read or write on these streams, or bytes already passed would
        // have been translated.
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        DWORD mode = 0;
        // GetConsoleMode succeeds just for a console handle, so it serves as the test; the mode
        // itself is not used. One of the two streams on a console is enough, as when output is
        // piped but errors are still shown.
        if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)
            || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
            saved_ = GetConsoleOutputCP();
            SetConsoleOutputCP(CP_UTF8);
        }
    }
    ~ConsoleSetup()
    {
        // Flushed before the code page goes back: UTF-8 text still in the buffers would otherwise
        // be shown in the old one.
        std::fflush(stdout);
        std::fflush(stderr);
        if (saved_ != 0)
            SetConsoleOutputCP(saved_);
    }
    // A copy would restore the code page a second time, and too early.
    ConsoleSetup(const ConsoleSetup&) = delete;
    ConsoleSetup& operator=(const ConsoleSetup&) = delete;

private:
    // Zero means the code page was not changed, so the destructor leaves it alone.
    UINT saved_ = 0;
};
#else
// An argument for a message: printable ASCII as it is, other bytes (and the quote
// and the backslash) as \xNN.
QString ShowBytes(const QByteArray& bytes)
{
    QString shown;
    for (const char c : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xE1 would be negative and
        // would come out as a long, wrong number.
        const auto byte = static_cast<unsigned char>(c);
        // The quote and backslash are escaped so that the quoted result reads one way only. Byte
        // 0x0A gives "A", padded to "0A", hence \x0A.
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\')
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x")
                + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return shown;
}
#endif

} // namespace

// Returns the status as well as printing, so that a caller can report and leave in one statement.
int UsageError(const QString& message)
{
    Err(QStringLiteral("ketra-cli: ") + message + QLatin1Char('\n'));
    return UsageStatus;
}

// Works on bytes, which is sound because the bytes of a multi-byte UTF-8 character are all 0x80 or
// above and cannot look like an ASCII control. Nothing is remembered between calls: a carriage
// return ending one call shows as ^M even if the next begins with a line feed, so keep the pair in
// one string.
std::string VisibleText(std::string_view utf8)
{
    std::string shown;
    shown.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // A carriage return before a line feed is a line end (CSV's), not a control.
        const bool lineEnd = byte == '\n' || (byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n');
        // Adding 0x40 gives the caret letter: ESC 0x1B becomes 0x5B, "[". For 0x7F the sum would
        // leave ASCII, so it gets "?" instead.
        if ((byte < 0x20 && byte != '\t' && !lineEnd) || byte == 0x7F) {
            shown += '^';
            shown += byte == 0x7F ? '?' : static_cast<char>(byte + 0x40);
        } else if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80
            && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls (CSI among them), as two bytes in UTF-8.
            static const char hex[] = "0123456789ABCDEF";
            // The increment consumes the second byte, which would otherwise be copied on its own
            // as broken UTF-8. C2 9B prints as \x9B, while C2 A0, a no-break space, lies outside
            // the range and passes unchanged.
            const auto code = static_cast<unsigned char>(utf8[++i]);
            shown += "\\x";
            shown += hex[code >> 4];
            shown += hex[code & 0xF];
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

void WriteVisible(std::FILE* out, std::string_view utf8)
{
    const std::string shown = VisibleText(utf8);
    std::fwrite(shown.data(), 1, shown.size(), out);
}

void Out(const QString& text)
{
    // Kept in a named variable because the view below only points into it.
    const QByteArray bytes = text.toUtf8();
    WriteVisible(stdout, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void Err(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    WriteVisible(stderr, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

bool IsExactText(const QByteArray& bytes)
{
    // Decoding replaces invalid bytes with U+FFFD, so encoding again gives other bytes: a lone E1
    // comes back as EF BF BD. A U+FFFD that was really typed survives the round trip and is
    // accepted.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

QString TextEncodingName()
{
    return QStringLiteral("UTF-8");
}

void WarnAboutStore(const util::StoreReport& report)
{
    // The fallback names the store in use when the report gives no file. The two warnings below
    // are independent, and both go to standard error, so they do not mix with a command's output.
    const QString file = report.malformedFile.isEmpty() ? util::RegistryStorePath() : report.malformedFile;
    if (report.malformed) {
        Err(QStringLiteral("ketra-cli: warning: %1: malformed; the lines the INI parser could not read are "
                           "skipped, the values it could read are used\n")
                .arg(file));
    }
    if (!report.error.isEmpty())
        Err(QStringLiteral("ketra-cli: warning: cannot read the settings: %1\n").arg(report.error));
}

} // namespace ketra::cli

int main(int argc, char** argv)
{
    using namespace ketra::cli;
    // The password is in memory while an exchange runs.
    ketra::util::DisableCoreDumps();
    QCoreApplication app(argc, argv);
#ifdef Q_OS_WIN
    // Declared at function scope so that its destructor runs on every return from main, after the
    // command has printed.
    const ConsoleSetup console;
#else
    // Qt would turn what is not UTF-8 into U+FFFD without a word, and that would be
    // stored or looked for. (On Windows the arguments come as UTF-16 from the system.)
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (!IsExactText(arg)) {
            // The number is filled in first, then the other two together, so a "%3" inside the
            // user's argument is not taken for a place to fill.
            return UsageError(QStringLiteral("argument %1 (\"%2\") is not valid %3 text; nothing was done")
                                  .arg(i)
                                  .arg(ShowBytes(arg), TextEncodingName()));
        }
    }
#endif
    // Filled by position, so the order here must match the members of Environment. An unset
    // variable gives an empty string.
    const Environment env { qEnvironmentVariable("KETRA_REGISTRY"), qEnvironmentVariable("KETRA_CA_FILE"),
        qEnvironmentVariable("KETRA_APPDIR"), qEnvironmentVariable("KETRA_UPDATE_URL"),
        qEnvironmentVariable("KETRA_KEYRING") };
    ketra::util::SetRegistryStoreFile(env.storeFile);
#ifndef Q_OS_WIN
    // Windows keeps the password under the user's own key instead.
    std::unique_ptr<ketra::util::PasswordKeyring> keyring;
    if (ketra::util::KeyringWanted(env.storeFile, env.keyring)) {
        keyring = ketra::util::MakeSecretServiceKeyring();
        // Only a plain pointer is handed over; main keeps ownership. The keyring is declared
        // outside the if so that it outlives the command run below.
        ketra::util::SetPasswordKeyring(keyring.get());
    }
#endif
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return UsageError(QStringLiteral("no command given (see ketra-cli --help)"));
    // Taken off the list, so a command receives just the arguments after its name.
    const QString name = args.takeFirst();
    // Tested before the table, so a row with one of these names could never be reached.
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        PrintHelp();
        return 0;
    }
    for (const Command& c : Commands) {
        // The match is exact and case-sensitive, and the first matching row wins.
        if (name == QLatin1String(c.name))
            return c.run(args, env);
    }
    return UsageError(QStringLiteral("unknown command \"%1\" (see ketra-cli --help)").arg(name));
}
