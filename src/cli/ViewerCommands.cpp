#include "Cli.h"

#include "exchange/Exchange.h"
#include "settings/Setup.h"
#include "util/CodePage.h"
#include "util/RegistryStore.h"
#include "util/SenderRecord.h"
#include "util/common.h"
#include "viewer/Cumulative.h"
#include "viewer/ExaminationSenders.h"
#include "viewer/ReadingIndex.h"
#include "viewer/ReceivedData.h"
#include "viewer/TextReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ketra::cli {

namespace {

// The beep sounds on a terminal only, so piped reports stay plain text.
class TerminalBeeper : public viewer::Beeper {
public:
    void Beep() override { util::TerminalBeep(); }
};

enum class ViewerCommand { Tree, Report, Cumulative };

struct ViewerArgs {
    QString directory;
    int codePage = 0;
    bool patients = false;
    bool senders = false;
    bool html = false;
    bool csv = false;
    std::optional<QString> patient;
};

// Parses DIR and the options: "report" allows --patients, --senders and --format text|html,
// "cumulative" --patient and --format text|csv. Returns a usage status on error.
std::optional<int> Parse(const QStringList& args, ViewerCommand which, ViewerArgs& out)
{
    const bool reportOptions = which == ViewerCommand::Report;
    const bool cumulativeOptions = which == ViewerCommand::Cumulative;
    const QString command = reportOptions ? QStringLiteral("report")
        : cumulativeOptions               ? QStringLiteral("cumulative")
                                          : QStringLiteral("tree");
    std::optional<int> codePage;
    bool haveDirectory = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--code-page")) {
            if (++i == args.size())
                return UsageError(QStringLiteral("--code-page needs a number from 0 to 6"));
            bool ok = false;
            const int page = args[i].toInt(&ok, 10);
            if (!ok || !util::IsCodePage(page))
                return UsageError(
                    QStringLiteral("code page must be a number from 0 to 6, not \"%1\"").arg(args[i]));
            codePage = page;
        } else if (reportOptions && a == QLatin1String("--patients")) {
            out.patients = true;
        } else if (reportOptions && a == QLatin1String("--senders")) {
            out.senders = true;
        } else if ((reportOptions || cumulativeOptions) && a == QLatin1String("--format")) {
            // "text", or the command's other form: html for report, csv for cumulative.
            const QString other = reportOptions ? QStringLiteral("html") : QStringLiteral("csv");
            if (++i == args.size())
                return UsageError(QStringLiteral("--format needs text or %1").arg(other));
            if (args[i] == other)
                (reportOptions ? out.html : out.csv) = true;
            else if (args[i] != QLatin1String("text"))
                return UsageError(
                    QStringLiteral("--format must be text or %1, not \"%2\"").arg(other, args[i]));
        } else if (cumulativeOptions && a == QLatin1String("--patient")) {
            if (++i == args.size())
                return UsageError(QStringLiteral("--patient needs a text"));
            out.patient = args[i];
        } else if (a.startsWith(QLatin1String("--")) || haveDirectory) {
            return UsageError(QStringLiteral("unexpected argument \"%1\" for %2").arg(a, command));
        } else {
            out.directory = a;
            haveDirectory = true;
        }
    }
    if (!haveDirectory)
        return UsageError(QStringLiteral("%1 needs a directory").arg(command));
    if (codePage) {
        out.codePage = *codePage;
    } else {
        settings::TKetraMailSetup setup;
        util::StoreReport report;
        setup.ReadFromReg(settings::RegKey, &report);
        WarnAboutStore(report);
        QString warning;
        out.codePage = util::UsableCodePage(setup.CodePage, &warning);
        if (!warning.isEmpty())
            Err(QStringLiteral("ketra-cli: warning: ") + warning + QLatin1Char('\n'));
    }
    return std::nullopt;
}

// The viewer's reading shows a directory that is not there as an empty tree,
// which the window may do; a command names the directory and the reason instead.
// Exit status 2 for a directory that does not exist (a bad argument), 1 for one
// that cannot be read; nothing when it can be read.
std::optional<int> CheckDirectory(const QString& directory)
{
    const auto fail = [&directory](int status, int errorNumber) {
        Err(QStringLiteral("ketra-cli: %1: %2\n")
                .arg(
                    QDir::toNativeSeparators(directory), QString::fromLocal8Bit(std::strerror(errorNumber))));
        return status;
    };
#ifdef _WIN32
    const QFileInfo info(directory);
    if (!info.exists())
        return fail(UsageStatus, ENOENT);
    if (!info.isDir())
        return fail(UsageStatus, ENOTDIR);
#else
    const QByteArray name = QFile::encodeName(directory);
    struct stat st { };
    if (::stat(name.constData(), &st) != 0)
        return fail(errno == ENOENT || errno == ENOTDIR ? UsageStatus : 1, errno);
    if (!S_ISDIR(st.st_mode))
        return fail(UsageStatus, ENOTDIR);
    DIR* listing = ::opendir(name.constData());
    if (!listing)
        return fail(1, errno);
    ::closedir(listing);
#endif
    return std::nullopt;
}

// Reads the directory as the viewer does; false (after a message) on a read error.
bool Load(const ViewerArgs& args, viewer::ReceivedData& data)
{
    data.SetNotice(
        [](const QString& line) { Err(QStringLiteral("ketra-cli: ") + line + QLatin1Char('\n')); });
    data.SetIndexFile(viewer::DefaultReadingIndexFile());
    try {
        data.ShowFile(args.directory, args.codePage);
        return true;
    } catch (const viewer::ReadError& e) {
        Err(QStringLiteral("ketra-cli: %1\n").arg(QString::fromStdString(e.what())));
        return false;
    }
}

// Windows-1250 text to standard output as UTF-8, in pieces as it is made, so
// that a large listing or report is never held whole. With `lineFeeds`, CR LF
// becomes LF, also where a piece ends between the two.
class Cp1250Output {
public:
    explicit Cp1250Output(bool lineFeeds)
        : lineFeeds_(lineFeeds)
    {
    }
    ~Cp1250Output()
    {
        if (heldCr_)
            utf8_ += '\r';
        Flush();
    }
    Cp1250Output(const Cp1250Output&) = delete;
    Cp1250Output& operator=(const Cp1250Output&) = delete;

    void Write(std::string_view text)
    {
        if (!lineFeeds_) {
            util::AppendCp1250AsUtf8(text, utf8_);
        } else {
            while (!text.empty()) {
                // A CR waits for what follows it.
                if (heldCr_) {
                    heldCr_ = false;
                    if (text.front() == '\n') {
                        utf8_ += '\n';
                        text.remove_prefix(1);
                        continue;
                    }
                    utf8_ += '\r';
                }
                const size_t cr = text.find('\r');
                util::AppendCp1250AsUtf8(text.substr(0, cr), utf8_);
                if (cr == std::string_view::npos)
                    break;
                heldCr_ = true;
                text.remove_prefix(cr + 1);
            }
        }
        if (utf8_.size() >= 64 * 1024)
            Flush();
    }

private:
    // The buffer ends between whole characters, so no escape is split.
    void Flush()
    {
        WriteVisible(stdout, utf8_);
        utf8_.clear();
    }

    const bool lineFeeds_;
    bool heldCr_ = false;
    std::string utf8_;
};

QString RunText(const viewer::Run& run)
{
    QString text = util::FromCp1250(run.Text);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

const QString HtmlHead
    = QStringLiteral("<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<title>Výsledky</title>\n</head>\n<body>\n<pre>");
const QString HtmlEnd = QStringLiteral("</pre>\n</body>\n</html>\n");

// The runs of the page's body.
void WriteHtml(const viewer::Report& report)
{
    QString page;
    for (const viewer::Run& run : report) {
        QString style = QStringLiteral("color:#%1%2%3")
                            .arg(run.Colour.r, 2, 16, QLatin1Char('0'))
                            .arg(run.Colour.g, 2, 16, QLatin1Char('0'))
                            .arg(run.Colour.b, 2, 16, QLatin1Char('0'));
        if (run.Style == viewer::RunStyle::Bold)
            style += QStringLiteral(";font-weight:bold");
        else if (run.Style == viewer::RunStyle::Underlined)
            style += QStringLiteral(";text-decoration:underline");
        page += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, RunText(run).toHtmlEscaped());
    }
    Out(page);
}

} // namespace

int RunTree(const QStringList& args, const Environment&)
{
    ViewerArgs parsed;
    if (const auto status = Parse(args, ViewerCommand::Tree, parsed))
        return *status;
    if (const auto status = CheckDirectory(parsed.directory))
        return *status;
    viewer::ReceivedData data;
    if (!Load(parsed, data))
        return 1;
    Cp1250Output out(false);
    viewer::WriteTreeListing(data.Tree(), [&out](std::string_view piece) { out.Write(piece); });
    return 0;
}

int RunReport(const QStringList& args, const Environment& env)
{
    ViewerArgs parsed;
    if (const auto status = Parse(args, ViewerCommand::Report, parsed))
        return *status;
    if (const auto status = CheckDirectory(parsed.directory))
        return *status;
    viewer::ReceivedData data;
    if (!Load(parsed, data))
        return 1;
    // Under each examination, its files and who sent them, from the receive's record.
    const util::SenderRecord record = parsed.senders
        ? util::SenderRecord(QDir(exchange::AppDirectory(env.appDir)).filePath(util::SenderRecordName))
        : util::SenderRecord();
    viewer::ReportComposer::ExaminationNotes notes;
    if (parsed.senders)
        notes = viewer::ExaminationSenders(
            data.Tree(), parsed.directory, record, viewer::ExaminationSenders::Form::UnderFileNames);
    data.SetExaminationNotes(notes);
    TerminalBeeper beeper;
    // Written patient by patient as composed: the whole report is never held.
    if (parsed.html) {
        Out(HtmlHead);
        if (parsed.patients) {
            WriteHtml(data.PatientList(beeper));
        } else {
            for (const auto& patient : data.Tree().TopLevel()) {
                if (const auto part = data.ReportFor(*patient, beeper))
                    WriteHtml(*part);
            }
        }
        Out(HtmlEnd);
        return 0;
    }
    // The text alone, without the runs that carry the styles: a patient's
    // report (ReportFor) and the patient list (PatientList) as their composer
    // makes them.
    Cp1250Output out(true);
    std::string text;
    viewer::ReportComposer composer(text, beeper);
    composer.TiskPacientu = parsed.patients;
    composer.Notes = notes;
    for (const auto& patient : data.Tree().TopLevel()) {
        composer.SestavIde(*patient);
        out.Write(text);
        text.clear();
    }
    return 0;
}

int RunCumulative(const QStringList& args, const Environment&)
{
    ViewerArgs parsed;
    if (const auto status = Parse(args, ViewerCommand::Cumulative, parsed))
        return *status;
    if (const auto status = CheckDirectory(parsed.directory))
        return *status;
    viewer::ReceivedData data;
    if (!Load(parsed, data))
        return 1;
    const viewer::PatientMatch match(util::ToCp1250(parsed.patient.value_or(QString())));
    std::string text;
    if (parsed.csv)
        text = std::string(viewer::CumulativeCsvHeader) + "\r\n";
    bool first = true;
    for (const auto& patient : data.Tree().TopLevel()) {
        if (!match.Matches(patient->Text().View()))
            continue;
        const viewer::CumulativeTable table = viewer::BuildCumulative(*patient);
        if (parsed.csv) {
            text += viewer::CumulativeCsv(table);
            continue;
        }
        if (!first)
            text += "\r\n";
        first = false;
        text += viewer::PlainText(viewer::CumulativeReport(table));
    }
    QString out = util::FromCp1250(text);
    if (parsed.csv) {
        // The byte-order mark makes spreadsheet programs read the file as UTF-8.
        out.prepend(QChar(0xFEFF));
    } else {
        out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    }
    Out(out);
    return 0;
}

} // namespace ketra::cli
