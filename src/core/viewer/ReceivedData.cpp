#include "viewer/ReceivedData.h"

#include "util/CodePage.h"
#include "viewer/TextReader.h"
#include "viewer/XmlReader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace ketra::viewer {

namespace {

enum class FileKind { Other, Xml, Text };

// The extension is everything from the last "."; only A-Z are lower-cased. A
// name the receive gave a counter because it came again ("lab.xml_1") is of
// the form its extension names.
FileKind KindOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return FileKind::Other;
    QString extension = name.mid(dot);
    if (const qsizetype blank = extension.lastIndexOf(QLatin1Char('_')); blank > 0) {
        const QStringView counter = QStringView(extension).mid(blank + 1);
        if (!counter.isEmpty()
            && std::all_of(counter.begin(), counter.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            extension.truncate(blank);
    }
    for (QChar& c : extension) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() - 'A' + 'a');
    }
    if (extension == QLatin1String(".xml"))
        return FileKind::Xml;
    if (extension == QLatin1String(".11n"))
        return FileKind::Text;
    return FileKind::Other;
}

} // namespace

void ReceivedData::CtiAdr(const QString& directory, int codePage, const Progress& progress)
{
    if (!util::IsCodePage(codePage))
        throw std::invalid_argument("code page index out of range: " + std::to_string(codePage));
    state_.CodePage = static_cast<std::uint8_t>(codePage);
    // Hidden, system and read-only files are read too; directories never, nor
    // special files such as pipes, which would block the reading. Only the names
    // are kept: a directory of many thousand files would otherwise hold every
    // file's details while it is read.
    QDirIterator entries(directory, QDir::Files | QDir::Hidden | QDir::System);
    // Name order by the bytes of the names, so the tree (whose reader state
    // carries from file to file) never depends on the listing order.
    struct DataFile {
        QByteArray name;
        QString path;
        FileKind kind;
    };
    std::vector<DataFile> files;
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        const FileKind kind = KindOf(entry.fileName());
        if (kind != FileKind::Other && entry.isFile())
            files.push_back({ QFile::encodeName(entry.fileName()), entry.filePath(), kind });
    }
    std::sort(
        files.begin(), files.end(), [](const DataFile& a, const DataFile& b) { return a.name < b.name; });
    const int total = static_cast<int>(files.size());
    int read = 0;
    for (const DataFile& file : files) {
        // Which file an examination's results came from, for who sent it.
        tree_.SetSourceFile(QFile::decodeName(file.name));
        if (file.kind == FileKind::Xml)
            CtiXML(file.path, tree_, state_, notice_);
        else
            CtiKetra1(file.path, tree_, state_);
        if (progress)
            progress(++read, total);
    }
    tree_.SetSourceFile(QString());
}

void ReceivedData::ShowFile(
    const QString& directory, int codePage, const QLocale& locale, const Progress& progress)
{
    CtiAdr(directory, codePage, progress);
    tree_.SortTopLevel(locale);
}

void ReceivedData::ClearTree()
{
    tree_.Clear();
    state_.UzelPacient = nullptr;
    state_.UzelTyp = nullptr;
    state_.UzelVysetreni = nullptr;
}

std::optional<Report> ReceivedData::ReportFor(const TreeNode& node, Beeper& beeper) const
{
    Report report;
    ReportComposer composer(report, beeper);
    composer.Notes = notes_;
    switch (node.Level()) {
    case 0:
        composer.SestavIde(node);
        break;
    case 1:
        composer.VlozIde(node);
        composer.SestavTyp(node);
        break;
    case 2:
        composer.VlozIde(node);
        composer.VlozTyp(node);
        composer.SestavVysetreni(node);
        break;
    default:
        return std::nullopt;
    }
    return report;
}

Report ReceivedData::PatientList(Beeper& beeper) const
{
    Report report;
    ReportComposer composer(report, beeper);
    composer.TiskPacientu = true;
    for (const auto& patient : tree_.TopLevel())
        composer.SestavIde(*patient);
    return report;
}

} // namespace ketra::viewer
