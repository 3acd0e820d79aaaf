#pragma once

#include "HostProcess.h"

#include "BoxRecorder.h"
#include "app/MessageBox.h"
#include "util/CodePage.h"
#include "viewer/ReportPrinter.h"
#include "viewer/ViewFiles.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace viewertest {

using ketra::gui::TfrmViewFiles;
namespace MessageBox = ketra::gui::MessageBox;

inline QString TestData(const QString& relative)
{
    const char* root = std::getenv("KETRA_TEST_DATA");
    return QString::fromLocal8Bit(root ? root : "tests/data") + QStringLiteral("/viewer/") + relative;
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// One result of a laboratory file.
struct Result {
    std::string name;
    std::string value;
    std::string unit = "mmol/l";
    std::string low = "3.5";
    std::string high = "6.1";
};

// One examination: its time (YYYY-MM-DDThh:mm) and results.
struct Examination {
    std::string when;
    std::vector<Result> results;
};

// One patient of a laboratory file.
struct Patient {
    std::string surname;
    std::string name;
    std::string birthNumber;
    std::vector<Examination> examinations;
};

// A laboratory's XML file (UTF-8) with its patients.
inline QByteArray LabXml(const std::string& department, const std::vector<Patient>& patients)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dasta typ_odesm=\"" + department
        + "\" ozn_soub=\"777\"><is><a><jmeno>Laboratoř</jmeno></a>\n";
    for (const Patient& p : patients) {
        x += "<ip><rodcis>" + p.birthNumber + "</rodcis><jmeno>" + p.name + "</jmeno><prijmeni>" + p.surname
            + "</prijmeni>\n";
        for (const Examination& e : p.examinations) {
            x += "<v dat_vb=\"" + e.when + ":00\">\n";
            for (const Result& r : e.results) {
                x += "<vr><nazev_lclp>" + r.name + "</nazev_lclp><nazvy jednotka=\"" + r.unit
                    + "\" system=\"S\"/><vrn><hodnota>" + r.value + "</hodnota><skala><s4>" + r.low
                    + "</s4><s5>" + r.high + "</s5></skala></vrn></vr>\n";
            }
            x += "</v>\n";
        }
        x += "</ip>\n";
    }
    x += "</is></dasta>\n";
    return QByteArray::fromStdString(x);
}

// A patient with `count` examinations of `results` results each.
inline Patient ManyResults(const std::string& surname, int count, int results)
{
    Patient p { surname, "Jan", "7001011234", {} };
    for (int e = 0; e < count; ++e) {
        Examination exam;
        char when[32];
        std::snprintf(
            when, sizeof when, "2024-%02d-%02dT%02d:%02d", 1 + e / 28 % 12, 1 + e % 28, 6 + e % 12, e % 60);
        exam.when = when;
        for (int r = 0; r < results; ++r)
            exam.results.push_back(
                { "Složka č. " + std::to_string(r + 1), std::to_string(3 + (e + r) % 5) + ".2" });
        p.examinations.push_back(exam);
    }
    return p;
}

// Lines of a text without their trailing blanks; CR LF and LF both end a line.
// Form feeds (pdftotext's page breaks, before the first line of a page) go.
inline QStringList Lines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).remove(QLatin1Char('\f'));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// The lines of a report as it was composed.
inline QStringList ReportLines(const ketra::viewer::Report& report)
{
    return Lines(ketra::util::FromCp1250(ketra::viewer::PlainText(report)));
}

inline QString RunTool(const QString& program, const QStringList& args)
{
#ifdef _WIN32
    const HostResult r = HostRun(program, args, {}, 60000);
    if (!r.finished || r.status != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << r.errors.toStdString();
        return {};
    }
    return QString::fromUtf8(r.output);
#else
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
#endif
}

// The text of a PDF file as poppler reads it, placed in columns of the report
// font's width: DejaVu Sans Mono's characters are 0.602 em wide, 5.4185 points
// at 9 points.
inline QString PdfText(const QString& path)
{
    return RunTool(QStringLiteral("pdftotext"),
        { QStringLiteral("-fixed"), QStringLiteral("5.4185"), path, QStringLiteral("-") });
}

// The name a PDF file of `what` is proposed under for `patient` today: in the
// user's documents folder.
inline QString ProposedPdf(const QString& patient, const QString& what)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(patient + QStringLiteral(" – ") + what + QLatin1Char(' ')
            + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".pdf"));
}

// Whether a line of a PDF's text is a page's foot line ("… strana 2/3").
inline bool IsFooterLine(const QString& line)
{
    static const QRegularExpression footer(QStringLiteral("vytištěno .*strana \\d+/\\d+\\s*$"));
    return footer.match(line).hasMatch();
}

// The foot lines of a PDF's pages, blanks simplified.
inline QStringList PdfFooters(const QString& path)
{
    QStringList footers;
    for (const QString& line : Lines(PdfText(path))) {
        if (IsFooterLine(line))
            footers << line.simplified();
    }
    return footers;
}

// The lines of a PDF file's text without the page's left margin (the blanks
// that every line begins with), and without the pages' foot lines and the
// space above them.
inline QStringList PdfLines(const QString& path)
{
    QStringList all = Lines(PdfText(path));
    QStringList lines;
    for (const QString& line : all) {
        if (!IsFooterLine(line)) {
            lines << line;
            continue;
        }
        while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
            lines.removeLast();
    }
    qsizetype margin = -1;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        qsizetype blanks = 0;
        while (blanks < line.size() && line[blanks] == QLatin1Char(' '))
            ++blanks;
        margin = margin < 0 ? blanks : std::min(margin, blanks);
    }
    for (QString& line : lines)
        line.remove(0, std::max<qsizetype>(margin, 0));
    return lines;
}

inline int PdfPages(const QString& path)
{
    const QString info = RunTool(QStringLiteral("pdfinfo"), { path });
    for (const QString& line : info.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    }
    return -1;
}

// The first page of a PDF file as a picture.
inline QImage PdfPicture(const QString& path, const QString& stem)
{
    RunTool(QStringLiteral("pdftoppm"),
        { QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-singlefile"),
            path, stem });
    return QImage(stem + QStringLiteral(".png"));
}

// A viewer with its printouts going into numbered PDF files and its message
// boxes answered in code; the user's locale is Czech.
class ViewerFixture : public ::testing::Test, public BoxRecorder {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The viewer's index in a data folder of the test's own.
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    }
    void TearDown() override
    {
        viewer.reset();
        QLocale::setDefault(previousLocale);
        if (previousDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // The viewer; its settings button gives `source` (counting the calls).
    TfrmViewFiles& Make()
    {
        viewer = std::make_unique<TfrmViewFiles>([this] {
            ++settingsCalls;
            return source;
        });
        viewer->SetPrinterSource([this]() -> std::unique_ptr<QPrinter> {
            ++printJobs;
            if (!printerInstalled)
                return nullptr;
            return ketra::gui::PdfPrinter(printerOutput.isEmpty() ? NextPdf() : printerOutput);
        });
        viewer->SetPdfFileChooser([this](QWidget*, const QString& suggested) {
            suggestedNames << suggested;
            return chosenPdf;
        });
        return *viewer;
    }

    QString NextPdf()
    {
        printed << dir.filePath(QStringLiteral("printout%1.pdf").arg(printed.size() + 1));
        return printed.back();
    }

    // The index of the item at `rows` (top-level row, then child rows).
    QModelIndex At(std::initializer_list<int> rows) const
    {
        QAbstractItemModel* model = viewer->tvData->model();
        QModelIndex index;
        for (int row : rows)
            index = model->index(row, 0, index);
        return index;
    }

    void Select(const QModelIndex& index)
    {
        viewer->tvData->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }

    QStringList TopLevelTexts() const
    {
        QStringList texts;
        QAbstractItemModel* model = viewer->tvData->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, 0).data().toString();
        return texts;
    }

    QStringList ShownLines() const { return Lines(viewer->reView->toPlainText()); }

    QTemporaryDir dir;
    QTemporaryDir dataHome;
    QByteArray previousDataHome;
    QLocale previousLocale;
    std::unique_ptr<TfrmViewFiles> viewer;
    TfrmViewFiles::Source source;
    int settingsCalls = 0;
    bool printerInstalled = true;
    QString printerOutput; // where the printer writes; empty: the next numbered file
    int printJobs = 0;
    QStringList printed;
    QString chosenPdf; // the file dialog's answer
    QStringList suggestedNames;
};

} // namespace viewertest
