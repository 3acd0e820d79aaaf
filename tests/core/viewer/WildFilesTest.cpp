// DS4 files that other systems wrote, read where the project keeps them (they
// may not be copied into the repository); skipped, with the reason, without them.
#include "ViewerTestUtil.h"

#include "viewer/ReceivedData.h"
#include "viewer/XmlReader.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>

namespace ketra::viewer::test {
namespace {

// KETRA_WILD_DASTA has to expand to a string literal, because QStringLiteral builds the string at
// compile time; a path known only at run time does not fit here.
QString WildDir()
{
    return QStringLiteral(KETRA_WILD_DASTA);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave only the helper, and the test would go on to read files that are not
// there.
#define SKIP_WITHOUT_WILD_FILES()                                                                            \
    if (!QFileInfo(WildDir()).isDir())                                                                       \
    GTEST_SKIP() << "the DASTA files from other systems are not at " << WildDir().toStdString()

// One file read alone into a viewer of its own: the tree listing, every
// patient's report as text (UTF-8) and the notices about the file.
struct Read {
    std::string listing;
    std::string report;
    QStringList notices;
};

// The reader state outlives a document, so each file gets a fresh Viewer. In a shared one, a
// document without a patient of its own would be listed under the patient read before it.
Read ReadFile(const QString& path)
{
    Viewer v;
    Read r;
    CtiXML(path, v.tree, v.state, [&r](const QString& line) { r.notices << line; });
    r.listing = v.Listing();
    std::string text;
    SilentBeeper beeper;
    ReportComposer composer(text, beeper);
    for (const auto& patient : v.tree.TopLevel())
        composer.SestavIde(*patient);
    // The composer writes Windows-1250, like the texts of the tree. The conversion comes once,
    // after the last patient, so that the tests can search with UTF-8 literals.
    r.report = Utf8(text);
    return r;
}

QString Wild(const char* relative)
{
    return WildDir() + QLatin1Char('/') + QString::fromUtf8(relative);
}

// Counts overlapping matches too, since the search resumes one byte after the start of the last
// match: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(WildFiles, EveryFileReadsIntoPatients)
{
    SKIP_WITHOUT_WILD_FILES();
    int files = 0;
    for (const char* folder : { "files", "derived" }) {
        for (const QFileInfo& f :
            QDir(Wild(folder)).entryInfoList({ QStringLiteral("*.xml") }, QDir::Files)) {
            SCOPED_TRACE(f.fileName().toStdString());
            // The two checks below compare truth values, so each works both ways: the laboratory
            // order must give an empty listing and the other files must not, and the undeclared
            // windows-1250 file must give a notice while the others give none.
            const Read r = ReadFile(f.filePath());
            // The laboratory order holds a request (ku_o) and no report.
            EXPECT_EQ(r.listing.empty(), f.fileName().endsWith(QLatin1String("laboratoryOrder.xml")));
            // Nothing read as a question mark in silence.
            EXPECT_TRUE(r.notices.isEmpty()
                == (f.fileName() != QLatin1String("DERIVED-ncez-laboratory-cp1250-undeclared.xml")))
                << r.notices.join(QLatin1Char('\n')).toStdString();
            ++files;
        }
    }
    // An absent or empty folder yields no entries, and the loop would then pass without having
    // checked anything. The exact number prevents that, and it has to follow when a file is added
    // to or taken from either folder.
    EXPECT_EQ(files, 29);
}

TEST(WildFiles, TheLaboratorysCultureWithItsSusceptibilityTable)
{
    SKIP_WITHOUT_WILD_FILES();
    const Read r = ReadFile(Wild("files/ncez-NCP-exception__EHM-samples-ds4-laboratory.xml"));
    const std::string& report = r.report;
    EXPECT_NE(report.find("Kultivace bakter. - moč"), std::string::npos) << report;
    EXPECT_NE(report.find("        Klebsiella pneumoniae   1E7 jednotka (ke kvantitě) ve volném textu\r\n"),
        std::string::npos)
        << report;
    // The column blanks and the closing line break are part of the searched text, so a shifted
    // column or something printed after the range fails as well.
    for (const char* line : { "          Ampicilin                     R !      15         18 - 25\r\n",
             "          Amoxixicilin/klav. kys.       R !      11         10 - 12\r\n",
             "          Cefuroxim                     R !      20         19 - 26\r\n" })
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    // Three is the number of resistant lines looked for above, so no other line of the report may
    // carry the mark.
    EXPECT_EQ(Count(report, " R !"), 3u);
    for (const char* text :
        { "Mechanismus rezistence: producent beta-laktamázy K1", "Mikroskopie: četné leukocyty",
            "Závěr: nález svědčí pro IMC", "Sdělení: sdělení a významné poznámky" })
        EXPECT_NE(report.find(text), std::string::npos) << text;
    // Sampled on 13.12.2005, reported on 04.12.2006.
    EXPECT_NE(report.find("Moč         13.12.2005 06:20"), std::string::npos) << report;
    // The title after the name, and the second report named after the sender, not an address of the
    // patient's.
    EXPECT_TRUE(r.listing.starts_with("Laňka-Ukázka Tomáš Ing. MBA 7601019998\n")) << r.listing;
    EXPECT_NE(r.listing.find("\n  KLINIKY OBECNĚ - adresa - jméno nebo název   /rkk11115.xml/\n"),
        std::string::npos);
    // The three blanks and "/r" are how the end of a type caption begins. The name is therefore
    // ruled out only as the name of a type and may still occur elsewhere.
    EXPECT_EQ(r.listing.find("Jmeno Prijmeni   /r"), std::string::npos) << r.listing;
}

TEST(WildFiles, EachDerivedFileShowsTheValueItHolds)
{
    SKIP_WITHOUT_WILD_FILES();
    const struct {
        const char* file;
        std::vector<std::string> texts;
    } cases[] = {
        { "derived/DERIVED-ncez-laboratory-uncommented.xml",
            { "Nitrity                       negativní arb.j.", "Poznámka: Nejaka poznámka TEST",
                "krystaly leucinu < 10", "mnohočetný výskyt bakterií", "Dyslipoproteinemie s rizikem",
                "Material cislo 46 ze dne", "      Nález OKB rutinní             5         H",
                "      Nález OKB rutinní             12.12.2020", "Při fotbale si podvrkl pravé koleno",
                "Haemochtomatosis - mutace H63D",
                "Alfa-amylasa                  0.45 L    µkat/l        4.   -  5." } },
        { "derived/DERIVED-ncez-laboratory-priznak_kvant-M.xml",
            { "      AST                           <0.2      g/l" } },
        { "derived/DERIVED-ncez-laboratory-result-comment.xml",
            { "        Poznámka: Vzorek hemolytický, výsledek orientační.\r\n" } },
        { "derived/DERIVED-ncez-laboratory-dat_prov-date-only.xml", { "    04.12.2006\r\n" } },
    };
    for (const auto& c : cases) {
        const Read r = ReadFile(Wild(c.file));
        for (const std::string& text : c.texts)
            EXPECT_NE(r.report.find(text), std::string::npos) << c.file << ": " << text << "\n" << r.report;
        EXPECT_EQ(r.report.find(" :\r\n"), std::string::npos) << c.file;
    }
}

// The listings can be equal although the file names differ, because the name between slashes in a
// type caption comes from the document's attributes and not from its path.
TEST(WildFiles, EveryEncodingReadsAsTheOriginal)
{
    SKIP_WITHOUT_WILD_FILES();
    const std::string original
        = ReadFile(Wild("files/ncez-NCP-exception__EHM-samples-ds4-laboratory.xml")).listing;
    for (const char* file : { "derived/DERIVED-ncez-laboratory-windows-1250.xml",
             "derived/DERIVED-ncez-laboratory-iso-8859-2.xml",
             "derived/DERIVED-ncez-laboratory-cp1250-undeclared.xml" }) {
        const Read r = ReadFile(Wild(file));
        EXPECT_EQ(r.listing, original) << file;
    }
    const Read guessed = ReadFile(Wild("derived/DERIVED-ncez-laboratory-cp1250-undeclared.xml"));
    // ASSERT and not EXPECT, because front() on an empty list is undefined.
    ASSERT_EQ(guessed.notices.size(), 1);
    EXPECT_TRUE(guessed.notices.front().endsWith(QStringLiteral("čteno jako windows-1250")));
    EXPECT_TRUE(
        guessed.notices.front().contains(QStringLiteral("DERIVED-ncez-laboratory-cp1250-undeclared.xml")));
}

} // namespace
} // namespace ketra::viewer::test
