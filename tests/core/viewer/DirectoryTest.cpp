#include "ViewerTestUtil.h"

#include "viewer/ReceivedData.h"
#include "viewer/TextReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>
#include <vector>

namespace ketra::viewer::test {
namespace {

void Write(const QString& path, std::string_view bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string Listing(const ReceivedData& data)
{
    return Utf8(TreeListing(data.Tree()));
}

const QLocale Czech(QLocale::Czech, QLocale::CzechRepublic);

// The fixture holds hidden, upper-case, numbered, foreign and nested files.
TEST(Directory, ReadsTheFilesTheViewerReads)
{
    ReceivedData data;
    data.ShowFile(TestData(QStringLiteral("directory")), 0, Czech);
    EXPECT_EQ(Listing(data),
        "adamec Jan  5503036666\n"
        "  MIKROBIOLOGIE - Mikrobiologie Brno   /rlm00031.xml/\n"
        "    202402031100\n"
        "      T|Bez nálezu.\n"
        "Adamec Jan  5503036666\n"
        "  MIKROBIOLOGIE - Mikrobiologie Brno   /rlm00031.xml/\n"
        "    202402031100\n"
        "      T|Bez nálezu.\n"
        "Čermáková Eva  6502025555\n"
        "  MIKROBIOLOGIE - Mikrobiologie Brno   /rlm00031.xml/\n"
        "    202402021100\n"
        "      T|Kultivace negativní.\n"
        // The type comes from the department file read just before (name order).
        "DVOŘÁK PETR MUDR. 7001015555\n"
        "  HEMATOLOGIE - 00777 Krajská nemocnice\n"
        "    202402010815\n"
        "      P|Leukocyty               |12.5|10^9/l|     4.0|    10.0|B(kap)\n"
        "Zeman Karel  4404044444\n"
        "  RADIODIAGNOSTIKA - RDG   /rvr1.xml/\n"
        "    202401051000\n"
        "      T|RTG hrudníku bez patologie.\n");
}

TEST(Directory, CtiAdrKeepsReadingOrderAndShowFileSortsTheTopLevel)
{
    ReceivedData data;
    data.CtiAdr(TestData(QStringLiteral("directory")), 0);
    std::vector<std::string> order;
    for (const auto& node : data.Tree().TopLevel())
        order.push_back(Utf8(node->Text().View()));
    // Byte order of the names: ".hidden.xml", "1-department.11n", "2-patient.11N", "3-second.XML".
    EXPECT_EQ(order,
        (std::vector<std::string> { "Zeman Karel  4404044444", "DVOŘÁK PETR MUDR. 7001015555",
            "Čermáková Eva  6502025555", "adamec Jan  5503036666", "Adamec Jan  5503036666" }));
    data.Tree().SortTopLevel(QLocale::c());
    order.clear();
    for (const auto& node : data.Tree().TopLevel())
        order.push_back(Utf8(node->Text().View()));
    EXPECT_EQ(order,
        (std::vector<std::string> { "Adamec Jan  5503036666", "DVOŘÁK PETR MUDR. 7001015555",
            "Zeman Karel  4404044444", "adamec Jan  5503036666", "Čermáková Eva  6502025555" }));
}

TEST(Directory, NameOrderIsByteOrderWhateverTheListing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // "a.xml" relies on the sender type that "Z.xml" sets; "Z" (5A) comes before "a" (61).
    Write(dir.filePath(QStringLiteral("a.xml")), "<ip><prijmeni>A</prijmeni><z dat_ab=\"2\"/></ip>");
    Write(dir.filePath(QStringLiteral("Z.xml")),
        "<dasta typ_odesm=\"LH\"><ip><prijmeni>Z</prijmeni></ip></dasta>");
    ReceivedData data;
    data.ShowFile(dir.path(), 0);
    EXPECT_EQ(Listing(data), "A   \n  HEMATOLOGIE -    /rlh.xml/\n    2\n");
}

// A name that came again is stored with a counter after its extension; it is
// read as the form its extension names. Other endings after the extension are not.
TEST(Directory, ANameStoredWithACounterIsReadAsItsExtensionSays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string_view text = "@IP\n1\n@\n";
    for (const char* name : { "lab.11n", "lab.11n_1", "lab.11N_12", "lab.11n_", "lab.11n_x", "lab.11n_1a",
             "lab.11nx_1", "lab_1" })
        Write(dir.filePath(QLatin1String(name)), text);
    int total = 0;
    ReceivedData data;
    data.ShowFile(dir.path(), 0, QLocale::c(), [&total](int, int all) { total = all; });
    EXPECT_EQ(total, 3);
}

TEST(Directory, MissingDirectoryGivesAnEmptyTree)
{
    ReceivedData data;
    data.ShowFile(QStringLiteral("/nonexistent/import/"), 0);
    EXPECT_TRUE(data.Tree().Empty());
}

TEST(Directory, ReadingAddsToTheTreeUntilItIsCleared)
{
    ReceivedData data;
    data.ShowFile(TestData(QStringLiteral("text-example")), 0);
    data.ShowFile(TestData(QStringLiteral("text-example")), 0);
    // The second reading finds the same patient, type and examination and adds its records again.
    EXPECT_EQ(data.Tree().NodeCount(), 7u);
    data.ClearTree();
    data.ShowFile(TestData(QStringLiteral("text-example")), 0);
    EXPECT_EQ(data.Tree().NodeCount(), 5u);
}

TEST(Directory, ProgressCountsTheDataFilesRead)
{
    // Four data files (a hidden one and upper-case extensions among them); the
    // text file, the name with another ending and the subdirectory are not counted.
    std::vector<std::pair<int, int>> calls;
    ReceivedData data;
    data.ShowFile(TestData(QStringLiteral("directory")), 0, QLocale::c(),
        [&calls](int read, int total) { calls.emplace_back(read, total); });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>> { { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 } }));
}

TEST(Directory, SkipsDirectoriesAndSpecialFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.11n")));
#ifndef _WIN32 // Windows has no named pipe in a directory
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.11n"))).constData(), 0600), 0);
#endif
    Write(dir.filePath(QStringLiteral("x.11n")), "@IP\n1\n@\n");
    ReceivedData data;
    data.ShowFile(dir.path(), 0);
    EXPECT_EQ(Listing(data), "   1\n   - \n");
}

#ifdef __linux__
// /proc/self/mem opens but fails on the first read: a file the system cannot read.
TEST(Directory, UnreadableTextFileStopsTheReadingWithAnError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Write(dir.filePath(QStringLiteral("1.11n")), "@IP\n1\n@\n");
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), dir.filePath(QStringLiteral("2.xml"))));
    Write(dir.filePath(QStringLiteral("3.11n")), "@IP\n3\n@\n");
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), dir.filePath(QStringLiteral("4.11n"))));
    Write(dir.filePath(QStringLiteral("5.11n")), "@IP\n5\n@\n");
    ReceivedData data;
    // The unreadable XML document adds nothing and reading goes on; the text-form
    // file ends it with the error, keeping what was made.
    EXPECT_THROW(data.ShowFile(dir.path(), 0), ReadError);
    EXPECT_EQ(Listing(data), "   1\n   - \n   3\n   - \n");
}
#endif

} // namespace
} // namespace ketra::viewer::test
