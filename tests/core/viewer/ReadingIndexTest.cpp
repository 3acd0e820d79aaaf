#include "ViewerTestUtil.h"

#include "viewer/ReadingIndex.h"
#include "viewer/ReceivedData.h"
#include "viewer/TextReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef KETRA_VIEWER_INDEX
#include <sqlite3.h>
#endif

#include <functional>
#include <string>
#include <utility>

#ifndef KETRA_WILD_DASTA
#define KETRA_WILD_DASTA ""
#endif

namespace ketra::viewer::test {
namespace {

// A build that keeps no index (Windows) reads every file; nothing to test here.
#define SKIP_WITHOUT_INDEX()                                                                                 \
    if (DefaultReadingIndexFile().isEmpty())                                                                 \
    GTEST_SKIP() << "this build keeps no index of files read"

struct Reading {
    std::string listing;
    ReceivedData::Counts counts;
    QStringList notices;
};

// The tree, and which files each examination's results came from (for the
// sender's line): both belong to what a reading gives, from the index as well.
std::string ListingOf(const ReceivedData& data)
{
    std::string listing = Utf8(TreeListing(data.Tree()));
    for (const auto& patient : data.Tree().TopLevel()) {
        for (const auto& type : patient->Children()) {
            for (const auto& examination : type->Children()) {
                for (const QString& source : data.Tree().SourcesOf(*examination))
                    listing += " <" + source.toStdString() + ">";
                listing += '\n';
            }
        }
    }
    return listing;
}

// The viewer's tree of `dir`, read through `index` (none: every file read).
Reading Open(const QString& dir, int codePage, const QString& index = {})
{
    ReceivedData data;
    Reading reading;
    data.SetIndexFile(index);
    data.SetNotice([&reading](const QString& line) { reading.notices << line; });
    data.ShowFile(dir, codePage, QLocale(QStringLiteral("cs_CZ")));
    reading.listing = ListingOf(data);
    reading.counts = data.LastCounts();
    return reading;
}

void Copy(const QString& from, const QString& to)
{
    for (const QFileInfo& file : QDir(from).entryInfoList(QDir::Files))
        ASSERT_TRUE(QFile::copy(file.filePath(), to + QLatin1Char('/') + file.fileName()));
}

// The directories of the checked-in outputs, and the files from other systems when
// they are there: a first reading through a new index, a second from the index
// alone, and a reading without one give the same tree and the same notices.
TEST(ReadingIndex, GoldenDirectoriesReadTheSameWithAndWithoutTheIndex)
{
    SKIP_WITHOUT_INDEX();
    std::vector<std::pair<QString, int>> dirs = { { TestData(QStringLiteral("text-example")), 0 },
        { TestData(QStringLiteral("xml-example")), 0 }, { TestData(QStringLiteral("directory")), 0 },
        { TestData(QStringLiteral("codepage")), 5 }, { TestData(QStringLiteral("ds4")), 0 },
        { TestData(QStringLiteral("ds4-kinds")), 0 }, { TestData(QStringLiteral("cumulative")), 0 },
        { TestData(QStringLiteral("../exchange/dasta")), 0 } };
    const QString wild = QStringLiteral(KETRA_WILD_DASTA);
    if (QFileInfo(wild).isDir()) {
        for (const QFileInfo& sub : QDir(wild).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            dirs.emplace_back(sub.filePath(), 0);
    } else {
        std::cout << "[   NOTE   ] files from other systems not found at " << wild.toStdString()
                  << ", read without them\n";
    }
    // All of them in one directory too, so that the state carries between forms.
    QTemporaryDir all;
    for (const auto& [dir, codePage] : std::vector(dirs))
        Copy(dir, all.path());
    dirs.emplace_back(all.path(), 0);
    for (const auto& [dir, codePage] : dirs) {
        SCOPED_TRACE(dir.toStdString());
        QTemporaryDir home;
        const QString index = home.filePath(QStringLiteral("index.sqlite"));
        const Reading plain = Open(dir, codePage);
        const Reading first = Open(dir, codePage, index);
        const Reading second = Open(dir, codePage, index);
        EXPECT_EQ(first.listing, plain.listing);
        EXPECT_EQ(second.listing, plain.listing);
        EXPECT_EQ(first.notices, plain.notices);
        EXPECT_EQ(second.notices, plain.notices);
        EXPECT_EQ(second.counts.read, 0U);
        EXPECT_EQ(second.counts.kept, plain.counts.read);
    }
}

// A directory whose state carries from file to file (the text form and XML mixed),
// changed in each way between two openings through the same index.
TEST(ReadingIndex, ChangedAddedRemovedAndRenamedFilesReadAsWithoutTheIndex)
{
    SKIP_WITHOUT_INDEX();
    const struct {
        const char* what;
        std::function<void(const QString& dir)> change;
    } cases[] = {
        { "nothing", [](const QString&) {} },
        { "a file rewritten",
            [](const QString& dir) {
                QFile file(dir + QStringLiteral("/3-second.XML"));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                QByteArray bytes = file.readAll();
                file.close();
                bytes.replace("2024-02", "2023-02");
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(bytes);
            } },
        { "a file added between others",
            [](const QString& dir) {
                ASSERT_TRUE(QFile::copy(TestData(QStringLiteral("xml-example/lab12345.xml")),
                    dir + QStringLiteral("/2-between.xml")));
            } },
        { "a file added last",
            [](const QString& dir) {
                ASSERT_TRUE(QFile::copy(TestData(QStringLiteral("xml-example/lab12345.xml")),
                    dir + QStringLiteral("/9-last.xml")));
            } },
        { "a file removed",
            [](const QString& dir) { ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/2-patient.11N"))); } },
        { "a file renamed",
            [](const QString& dir) {
                ASSERT_TRUE(QFile::rename(
                    dir + QStringLiteral("/3-second.XML"), dir + QStringLiteral("/3-third.XML")));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        QTemporaryDir dir;
        const QString index = home.filePath(QStringLiteral("index.sqlite"));
        Copy(TestData(QStringLiteral("directory")), dir.path());
        Copy(TestData(QStringLiteral("xml-example")), dir.path());
        Open(dir.path(), 0, index);
        c.change(dir.path());
        const Reading plain = Open(dir.path(), 0);
        const Reading indexed = Open(dir.path(), 0, index);
        EXPECT_EQ(indexed.listing, plain.listing);
        EXPECT_LT(indexed.counts.read, plain.counts.read);
        // What the index now holds is the directory as it is.
        const Reading again = Open(dir.path(), 0, index);
        EXPECT_EQ(again.listing, plain.listing);
        EXPECT_EQ(again.counts.read, 0U);
    }
}

TEST(ReadingIndex, AnotherCodePageReadsTheTextFormAgain)
{
    SKIP_WITHOUT_INDEX();
    QTemporaryDir home;
    const QString index = home.filePath(QStringLiteral("index.sqlite"));
    const QString dir = TestData(QStringLiteral("codepage"));
    const Reading latin2 = Open(dir, 5, index);
    const Reading other = Open(dir, 0, index);
    EXPECT_EQ(other.listing, Open(dir, 0).listing);
    EXPECT_NE(other.listing, latin2.listing);
    EXPECT_EQ(other.counts.read, 1U);
    EXPECT_EQ(Open(dir, 5, index).listing, latin2.listing);
}

void Patch(const QString& file, qint64 at, const QByteArray& bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// An index file that is damaged, another program's database, or not a database
// at all is made anew without a word; the next opening uses it.
TEST(ReadingIndex, ADamagedOrForeignIndexIsMadeAnew)
{
    SKIP_WITHOUT_INDEX();
    const QString dir = TestData(QStringLiteral("directory"));
    const Reading plain = Open(dir, 0);
    const struct {
        const char* what;
        std::function<void(const QString& index)> spoil;
    } cases[] = {
        { "garbage",
            [](const QString& index) {
                QFile file(index);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(QByteArray(10000, '\x5a'));
            } },
        { "truncated",
            [](const QString& index) {
                QFile file(index);
                ASSERT_TRUE(file.resize(1500));
                QFile::remove(index + QStringLiteral("-wal"));
            } },
        { "pages overwritten",
            [](const QString& index) {
                QFile file(index);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_TRUE(file.seek(4096));
                file.write(QByteArray(int(file.size()) - 4096, '\x7f'));
            } },
        // The header's user version and application id, as SQLite keeps them.
        { "an older layout", [](const QString& index) { Patch(index, 60, QByteArray(4, '\0')); } },
        { "another program's", [](const QString& index) { Patch(index, 68, QByteArray("ABCD")); } },
        { "another database",
            [](const QString& index) {
                for (const char* suffix : { "", "-wal", "-shm" })
                    QFile::remove(index + QLatin1String(suffix));
                QFile file(index);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QByteArray("SQLite format 3\0", 16));
                file.close();
                QFile::remove(index);
                ASSERT_TRUE(QFile::copy(TestData(QStringLiteral("directory/notes.txt")), index));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        const QString index = home.filePath(QStringLiteral("index.sqlite"));
        Open(dir, 0, index);
        ReadingIndex::Settle();
        c.spoil(index);
        const Reading damaged = Open(dir, 0, index);
        EXPECT_EQ(damaged.listing, plain.listing);
        EXPECT_EQ(damaged.counts.kept, 0U);
        const Reading next = Open(dir, 0, index);
        EXPECT_EQ(next.listing, plain.listing);
        if (std::string(c.what) != "pages overwritten") {
            EXPECT_EQ(next.counts.read, 0U);
        }
    }
}

// A text-form file that cannot be read ends the reading with its error, through
// the index as without it; the files read before it are kept all the same.
TEST(ReadingIndex, AReadErrorKeepsWhatWasReadBefore)
{
    SKIP_WITHOUT_INDEX();
#ifdef Q_OS_WIN
    GTEST_SKIP() << "needs a file that opens but cannot be read";
#else
    QTemporaryDir dir;
    QTemporaryDir home;
    const QString index = home.filePath(QStringLiteral("index.sqlite"));
    Copy(TestData(QStringLiteral("directory")), dir.path());
    const QString bad = dir.filePath(QStringLiteral("4-unreadable.11n"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), bad));
    const auto failing = [&](const QString& file) {
        ReceivedData data;
        data.SetIndexFile(file);
        EXPECT_THROW(data.ShowFile(dir.path(), 0), ReadError);
        return std::pair(Utf8(TreeListing(data.Tree())), data.LastCounts());
    };
    const auto plain = failing({});
    const auto indexed = failing(index);
    EXPECT_EQ(indexed.first, plain.first);
    EXPECT_EQ(failing(index).second.kept, 3U);
    ASSERT_TRUE(QFile::remove(bad));
    const Reading whole = Open(dir.path(), 0, index);
    EXPECT_EQ(whole.listing, Open(dir.path(), 0).listing);
    EXPECT_EQ(whole.counts.kept, 3U);
#endif
}

// The watcher's path: files that sort after those read are read alone; any other
// change asks for the whole directory again.
TEST(ReadingIndex, AddedFilesAreReadAloneWhenTheySortLast)
{
    SKIP_WITHOUT_INDEX();
    QTemporaryDir dir;
    QTemporaryDir home;
    Copy(TestData(QStringLiteral("directory")), dir.path());
    ReceivedData data;
    data.SetIndexFile(home.filePath(QStringLiteral("index.sqlite")));
    const QLocale locale(QStringLiteral("cs_CZ"));
    data.ShowFile(dir.path(), 0, locale);
    EXPECT_TRUE(data.ReadAdded(dir.path(), &locale));
    EXPECT_EQ(data.LastCounts().read + data.LastCounts().kept, 3U);
    ASSERT_TRUE(QFile::copy(
        TestData(QStringLiteral("xml-example/lab12345.xml")), dir.filePath(QStringLiteral("9.xml"))));
    int changes = 0;
    EXPECT_TRUE(data.ReadAdded(dir.path(), &locale, [&changes] { ++changes; }));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(data.LastCounts().read, 1U);
    EXPECT_EQ(ListingOf(data), Open(dir.path(), 0).listing);
    ASSERT_TRUE(QFile::copy(
        TestData(QStringLiteral("xml-example/lab12345.xml")), dir.filePath(QStringLiteral("0.xml"))));
    EXPECT_FALSE(data.ReadAdded(dir.path(), &locale, [&changes] { ++changes; }));
    EXPECT_EQ(changes, 1);
}

// Several patients whose state carries from file to file, both forms mixed.
void MakeMixedDirectory(const QString& dir)
{
    Copy(TestData(QStringLiteral("directory")), dir);
    Copy(TestData(QStringLiteral("xml-example")), dir);
    Copy(TestData(QStringLiteral("cumulative")), dir);
}

size_t PendingCount(const DataTree& tree)
{
    return static_cast<size_t>(std::count_if(tree.TopLevel().begin(), tree.TopLevel().end(),
        [&tree](const TreeNode* node) { return tree.IsPending(*node); }));
}

// An opening through a current index makes only the top level (and the patient
// the reading stopped at); each patient's subtree is loaded when it is first
// asked for, and the whole is what the files give. Files added afterwards are
// read on top of it, and what is kept then serves the next opening.
TEST(ReadingIndex, AKeptTreeLoadsEachPatientWhenFirstAskedFor)
{
    SKIP_WITHOUT_INDEX();
    QTemporaryDir dir;
    QTemporaryDir home;
    const QString index = home.filePath(QStringLiteral("index.sqlite"));
    MakeMixedDirectory(dir.path());
    const Reading plain = Open(dir.path(), 0);
    Open(dir.path(), 0, index);

    ReceivedData data;
    data.SetIndexFile(index);
    QStringList notices;
    data.SetNotice([&notices](const QString& line) { notices << line; });
    const QLocale locale(QStringLiteral("cs_CZ"));
    data.ShowFile(dir.path(), 0, locale);
    EXPECT_EQ(data.LastCounts().read, 0U);
    EXPECT_EQ(data.LastCounts().kept, plain.counts.read);
    const size_t patients = data.Tree().TopLevel().size();
    ASSERT_GT(patients, 3U);
    EXPECT_GE(PendingCount(data.Tree()), patients - 1);
    EXPECT_EQ(notices, plain.notices);
    EXPECT_EQ(ListingOf(data), plain.listing);
    EXPECT_EQ(PendingCount(data.Tree()), 0U);

    ASSERT_TRUE(QFile::copy(
        TestData(QStringLiteral("xml-example/lab12345.xml")), dir.filePath(QStringLiteral("zz-last.xml"))));
    EXPECT_TRUE(data.ReadAdded(dir.path(), &locale));
    EXPECT_EQ(data.LastCounts().read, 1U);
    const Reading added = Open(dir.path(), 0);
    EXPECT_EQ(ListingOf(data), added.listing);
    const Reading next = Open(dir.path(), 0, index);
    EXPECT_EQ(next.listing, added.listing);
    EXPECT_EQ(next.counts.read, 0U);
}

#ifdef KETRA_VIEWER_INDEX
void Sql(const QString& index, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(index).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// When the index no longer holds a kept tree's parts as they were kept, the
// subtrees are read from the files themselves: the tree is what they give.
TEST(ReadingIndex, AKeptTreeWhosePartsTheIndexLostIsReadFromTheFiles)
{
    const struct {
        const char* what;
        const char* sql;
    } cases[] = {
        { "a subtree damaged", "UPDATE bodies SET body = x'01' WHERE ordinal = 1" },
        { "the subtrees gone", "DELETE FROM bodies" },
        { "a log changed", "UPDATE files SET log = x'0600' WHERE name = (SELECT max(name) FROM files)" },
        { "the logs gone", "DELETE FROM files" },
        { "a head of another form", "UPDATE trees SET head = x'00'" },
    };
    QTemporaryDir dir;
    MakeMixedDirectory(dir.path());
    const Reading plain = Open(dir.path(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        const QString index = home.filePath(QStringLiteral("index.sqlite"));
        Open(dir.path(), 0, index);
        ReadingIndex::Settle();
        Sql(index, c.sql);
        const Reading lost = Open(dir.path(), 0, index);
        EXPECT_EQ(lost.listing, plain.listing);
        EXPECT_EQ(lost.notices, plain.notices);
        // The lost tree is forgotten: the next openings keep and use a new one.
        EXPECT_EQ(Open(dir.path(), 0, index).listing, plain.listing);
        const Reading next = Open(dir.path(), 0, index);
        EXPECT_EQ(next.listing, plain.listing);
        EXPECT_EQ(next.counts.read, 0U);
    }
}

// A window holds its kept tree as it was when it opened, while another program
// opens the changed directory through the same index and keeps a new tree.
TEST(ReadingIndex, AKeptTreeStaysAsItWasWhileAnotherProgramKeepsANewOne)
{
    QTemporaryDir dir;
    QTemporaryDir home;
    const QString index = home.filePath(QStringLiteral("index.sqlite"));
    MakeMixedDirectory(dir.path());
    const Reading before = Open(dir.path(), 0);
    Open(dir.path(), 0, index);
    ReceivedData window;
    window.SetIndexFile(index);
    window.ShowFile(dir.path(), 0, QLocale(QStringLiteral("cs_CZ")));
    ASSERT_GT(PendingCount(window.Tree()), 1U);

    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("3-second.XML"))));
    ASSERT_TRUE(QFile::copy(
        TestData(QStringLiteral("xml-example/lab12345.xml")), dir.filePath(QStringLiteral("3-second.XML"))));
    const Reading after = Open(dir.path(), 0, index);
    ASSERT_NE(after.listing, before.listing);
    EXPECT_EQ(after.listing, Open(dir.path(), 0).listing);
    EXPECT_EQ(ListingOf(window), before.listing);
}
#endif

} // namespace
} // namespace ketra::viewer::test
