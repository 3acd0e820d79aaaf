#include "viewer/ReceivedData.h"

#include "util/CodePage.h"
#include "util/FileIdentity.h"
#include "viewer/LogCoding.h"
#include "viewer/ReadingIndex.h"
#include "viewer/ReadingLog.h"
#include "viewer/TextReader.h"
#include "viewer/TreeSnapshot.h"
#include "viewer/XmlReader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace ketra::viewer {

namespace {

enum class FileKind { Other, Xml, Text };

// The extension is everything from the last "."; only A-Z are lower-cased. A
// name the receive gave a counter because it came again ("lab.xml_1") is of
// the form its extension names. The bytes of the name: the extensions are ASCII.
FileKind KindOf(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return FileKind::Other;
    std::string_view extension = name.substr(dot);
    if (const size_t blank = extension.rfind('_'); blank != std::string_view::npos && blank > 0) {
        const std::string_view counter = extension.substr(blank + 1);
        if (!counter.empty()
            && std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; }))
            extension = extension.substr(0, blank);
    }
    if (extension.size() != 4)
        return FileKind::Other;
    char lower[4];
    for (size_t i = 0; i < 4; ++i) {
        const char c = extension[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view folded(lower, 4);
    if (folded == ".xml")
        return FileKind::Xml;
    if (folded == ".11n")
        return FileKind::Text;
    return FileKind::Other;
}

FileKind KindOf(const QString& name)
{
    return KindOf(QFile::encodeName(name).toStdString());
}

// A file's path as a listing of `directory` gives it.
QString PathIn(const QString& directory, const QByteArray& name)
{
    const QString decoded = QFile::decodeName(name);
    return directory.endsWith(QLatin1Char('/')) ? directory + decoded
                                                : directory + QLatin1Char('/') + decoded;
}

} // namespace

struct ReceivedData::DataFile {
    QByteArray name;
    QString path; // empty: PathIn the directory
    FileKind kind;
    std::optional<util::FileIdentity> identity;
};

std::vector<ReceivedData::DataFile> ReceivedData::List(const QString& directory) const
{
#ifndef Q_OS_WIN
    // Hidden files are read too; directories never, nor special files such as
    // pipes, which would block the reading.
    std::vector<DataFile> files;
    for (util::ListedFile& listed : util::RegularFilesIn(
             directory, [](std::string_view name) { return KindOf(name) != FileKind::Other; })) {
        const FileKind kind = KindOf(std::string_view(listed.name.constData(), size_t(listed.name.size())));
        files.push_back({ std::move(listed.name), QString(), kind, listed.identity });
    }
#else
    // Hidden, system and read-only files are read too; directories never, nor
    // special files such as pipes, which would block the reading. Only the names
    // and identities are kept: a directory of many thousand files would otherwise
    // hold every file's details while it is read.
    QDirIterator entries(directory, QDir::Files | QDir::Hidden | QDir::System);
    std::vector<DataFile> files;
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        const FileKind kind = KindOf(entry.fileName());
        if (kind == FileKind::Other || !entry.isFile())
            continue;
#ifdef Q_OS_WIN
        // What the listing already holds: opening each file for its index costs
        // more than the reading that this build does anyway.
        std::optional<util::FileIdentity> identity
            = util::FileIdentity { 0, 0, entry.size(), entry.lastModified().toMSecsSinceEpoch() * 1'000'000 };
#else
        std::optional<util::FileIdentity> identity = util::IdentityOf(entry.filePath());
#endif
        files.push_back({ QFile::encodeName(entry.fileName()), entry.filePath(), kind, identity });
    }
#endif
    // Name order by the bytes of the names, so the tree (whose reader state
    // carries from file to file) never depends on the listing order.
    std::sort(
        files.begin(), files.end(), [](const DataFile& a, const DataFile& b) { return a.name < b.name; });
    return files;
}

namespace {

// A digest of the names and identities of `files` up to `count`, the same in
// every process (the index keeps it).
template <typename Files> std::array<std::uint64_t, 2> DigestOf(const Files& files, size_t count)
{
    std::array<std::uint64_t, 2> digest { 0x6b65, 0x7472 };
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        const util::FileIdentity identity = files[i].identity.value_or(util::FileIdentity {});
        bytes.assign(files[i].name.constData(), size_t(files[i].name.size()));
        bytes.append(reinterpret_cast<const char*>(&identity), sizeof identity);
        PutNumber(bytes, size_t(files[i].name.size()));
        for (std::uint64_t& d : digest)
            d = Checksum(bytes, d);
    }
    return digest;
}

constexpr std::uint64_t BodySeed = 0x626f6479;

} // namespace

// The bodies of the kept tree, loaded when their nodes' children are first asked for.
class ReceivedData::KeptBodies : public SubtreeSource {
public:
    KeptBodies(ReceivedData& data, std::shared_ptr<KeptTree> kept)
        : data_(data)
        , kept_(std::move(kept))
    {
    }

    void LoadTop(DataTree& tree, TreeNode& node, std::uint32_t ordinal) override
    {
        const std::optional<std::string> body = kept_->Body(ordinal);
        if (!body || !LoadTreeBody(*body, tree, node, Logs(tree)))
            data_.LoadKeptFromFiles(node);
    }

    void LoadItems(DataTree& tree, TreeNode& node, std::string_view items) override
    {
        if (!LoadTreeBody(items, tree, node, Logs(tree)))
            data_.LoadKeptFromFiles(node);
    }

private:
    std::function<std::optional<std::string>(std::uint32_t)> Logs(DataTree& tree)
    {
        return [this, &tree](
                   std::uint32_t file) { return kept_->Log(QFile::encodeName(tree.SourceName(file))); };
    }

    ReceivedData& data_;
    std::shared_ptr<KeptTree> kept_;
};

size_t ReceivedData::LoadKept(const std::vector<DataFile>& files, const QString& directory)
{
    std::shared_ptr<KeptTree> kept = KeptTree::Open(indexFile_, QFileInfo(directory).absoluteFilePath());
    if (!kept)
        return 0;
    const std::optional<KeptTreeKey> stored = KeyOfHead(kept->Head());
    if (!stored || stored->files > files.size())
        return 0;
    const auto count = static_cast<size_t>(stored->files);
    const KeptTreeKey key { state_.CodePage, stored->files, DigestOf(files, count), startKey_ };
    if (!(key == *stored))
        return 0;
    tree_.SetSubtreeSource(std::make_shared<KeptBodies>(*this, kept));
    if (!LoadTreeHead(kept->Head(), key, tree_, state_, guessedFiles_)) {
        ClearTree();
        state_ = startState_;
        guessedFiles_.clear();
        return 0;
    }
    // Unless the index failed already for the nodes the state points at.
    if (tree_.HasSubtreeSource()) {
        kept_ = std::move(kept);
        keptGeneration_ = kept_->Generation();
    }
    if (notice_) {
        for (const std::uint32_t file : guessedFiles_)
            notice_(GuessedEncodingNotice(PathIn(directory, QFile::encodeName(tree_.SourceName(file)))));
    }
    return count;
}

void ReceivedData::LoadKeptFromFiles(TreeNode& failed)
{
    // The same files, read again from the same start, make the same tree.
    std::vector<DataFile> files;
    for (size_t i = 0; i < tree_.SourceCount(); ++i) {
        const QString name = tree_.SourceName(i);
        files.push_back({ QFile::encodeName(name), QString(), KindOf(name), std::nullopt });
    }
    ReceivedData again;
    again.state_ = startState_;
    try {
        again.Read(files, 0, directory_, {});
    } catch (const std::exception&) {
        // What could be read is shown; the rest stays empty.
    }
    std::vector<TreeNode*> pending = tree_.TakePending();
    pending.push_back(&failed);
    tree_.SetSubtreeSource(nullptr);
    kept_.reset();
    const TreeBodies bodies(again.tree_);
    for (TreeNode* node : pending) {
        // The node at the same place in the tree read again, when it is the same.
        const std::vector<std::uint64_t> path = PathOf(tree_, node);
        const TreeNode* theirs = nullptr;
        for (size_t step = 0; step < path.size(); ++step) {
            const TreeNodes& level = step == 0 ? again.tree_.TopLevelAsMade() : theirs->Children();
            theirs = path[step] < level.size() ? level[path[step]] : nullptr;
            if (!theirs)
                break;
        }
        if (theirs && theirs->Text().View() == node->Text().View())
            LoadTreeBody(
                bodies.Body(*theirs), tree_, *node, [](std::uint32_t) { return std::nullopt; }, false);
    }
    // Kept anew at the next opening; this one's bodies are no longer needed.
    keptGeneration_ = 0;
    ReadingIndex::DropTree(indexFile_, QFileInfo(directory_).absoluteFilePath());
}

void ReceivedData::StoreKept(ReadingIndex& index, const std::vector<DataFile>& files)
{
    const KeptTreeKey key { state_.CodePage, files.size(), DigestOf(files, files.size()), startKey_ };
    const TreeNodes& made = tree_.TopLevelAsMade();
    const TreeBodies bodies(tree_);
    index.StoreTree(TreeHead(tree_, state_, key, guessedFiles_), made.size(), keptGeneration_,
        [&](std::uint64_t ordinal, bool storedUnchanged) -> std::optional<ReadingIndex::Body> {
            const TreeNode& node = *made[ordinal];
            ReadingIndex::Body body;
            if (tree_.IsPending(node)) {
                if (storedUnchanged)
                    return body;
                std::optional<std::string> bytes = kept_ ? kept_->Body(ordinal) : std::nullopt;
                if (!bytes)
                    return std::nullopt;
                body.bytes = std::move(*bytes);
            } else {
                body.bytes = bodies.Body(node);
            }
            body.hash = Checksum(body.bytes, BodySeed);
            return body;
        });
}

void ReceivedData::Read(
    const std::vector<DataFile>& files, size_t from, const QString& directory, const Progress& progress)
{
    const QString indexed = QFileInfo(directory).absoluteFilePath();
    std::optional<ReadingIndex> index;
    // A kept tree that stands for every file leaves nothing to read or keep.
    if (!indexFile_.isEmpty() && (from == 0 || from < files.size()))
        index.emplace(indexFile_, indexed, from < files.size() ? files[from].name : QByteArray());
    const int total = static_cast<int>(files.size());
    int read = static_cast<int>(from);
    // What was kept before a file that cannot be read stays kept.
    struct Commit {
        std::optional<ReadingIndex>& index;
        ~Commit()
        {
            if (index && std::uncaught_exceptions() > 0)
                index->Finish(false);
        }
    } commit { index };
    for (size_t i = from; i < files.size(); ++i) {
        const DataFile& file = files[i];
        const QString path = file.path.isEmpty() ? PathIn(directory, file.name) : file.path;
        const bool xml = file.kind == FileKind::Xml;
        // Which file an examination's results came from, for who sent it; a
        // reading taken from the index notes it the same way.
        tree_.SetSourceFile(QFile::decodeName(file.name));
        ++counts_.read;
        if (!index) {
            if (xml)
                CtiXML(path, tree_, state_, notice_);
            else
                CtiKetra1(path, tree_, state_);
        } else {
            const StartKey start = StartKeyOf(state_, tree_, !xml);
            const std::optional<ReadingIndex::Entry> kept = index->Find(file.name);
            bool guessed = false;
            if (kept && file.identity && kept->identity == *file.identity && kept->start == start
                && Replay(kept->log, tree_, state_, guessed)) {
                --counts_.read;
                ++counts_.kept;
                tree_.SetSourceLog(EndingSumOfLog(kept->log));
            } else {
                // Read, and kept for the next time when the file stayed as it was
                // listed while it was read.
                ReadingRecorder recorder(tree_, state_);
                bool readable = true;
                std::optional<util::FileIdentity> asRead;
                if (xml) {
                    const XmlFileRead result = ReadXmlFile(path, tree_, state_, &asRead);
                    readable = result != XmlFileRead::Unreadable;
                    guessed = result == XmlFileRead::GuessedCp1250;
                } else {
                    CtiKetra1(path, tree_, state_, &asRead);
                }
                if (readable && file.identity && asRead == file.identity) {
                    if (std::optional<std::string> log = recorder.Finish(state_, guessed)) {
                        tree_.SetSourceLog(EndingSumOfLog(*log));
                        index->Store(file.name, *file.identity, start, std::move(*log));
                    }
                }
            }
            if (guessed) {
                guessedFiles_.push_back(static_cast<std::uint32_t>(tree_.SourceCount() - 1));
                if (notice_)
                    notice_(GuessedEncodingNotice(path));
            }
        }
        if (progress)
            progress(++read, total);
    }
    tree_.SetSourceFile(QString());
    if (index) {
        if (keeps_)
            StoreKept(*index, files);
        index->Finish();
    }
}

void ReceivedData::CtiAdr(const QString& directory, int codePage, const Progress& progress)
{
    if (!util::IsCodePage(codePage))
        throw std::invalid_argument("code page index out of range: " + std::to_string(codePage));
    state_.CodePage = static_cast<std::uint8_t>(codePage);
    const std::vector<DataFile> files = List(directory);
    // A reading that fails part way leaves a tree that later files cannot extend.
    readCount_ = SIZE_MAX;
    directory_ = directory;
    guessedFiles_.clear();
    kept_.reset();
    keptGeneration_ = 0;
    keeps_ = !indexFile_.isEmpty() && tree_.Empty() && !state_.UzelPacient && !state_.UzelTyp
        && !state_.UzelVysetreni;
    size_t from = 0;
    if (keeps_) {
        startState_ = state_;
        startKey_ = StartKeyOf(state_, tree_, true);
        from = LoadKept(files, directory);
        if (from > 0 && progress)
            progress(static_cast<int>(from), static_cast<int>(files.size()));
    }
    counts_ = {};
    Read(files, from, directory, progress);
    counts_.kept += from;
    readCount_ = files.size();
    readDigest_ = DigestOf(files, files.size());
}

bool ReceivedData::ReadAdded(
    const QString& directory, const QLocale* locale, const std::function<void()>& changing)
{
    const std::vector<DataFile> files = List(directory);
    if (files.size() < readCount_ || DigestOf(files, readCount_) != readDigest_)
        return false;
    if (files.size() == readCount_)
        return true;
    const size_t from = readCount_;
    if (changing)
        changing();
    readCount_ = SIZE_MAX;
    counts_ = {};
    Read(files, from, directory, {});
    readCount_ = files.size();
    readDigest_ = DigestOf(files, files.size());
    if (locale)
        tree_.SortTopLevel(*locale);
    return true;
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
    kept_.reset();
    keeps_ = false;
    guessedFiles_.clear();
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
