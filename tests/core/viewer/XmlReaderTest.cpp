#include "ViewerTestUtil.h"

#include "viewer/XmlReader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace ketra::viewer::test {
namespace {

std::string ReadBytes(std::string_view bytes, Viewer& v)
{
    ReadXmlDocument(bytes, v.tree, v.state);
    return v.Listing();
}

std::string ReadBytes(std::string_view bytes)
{
    Viewer v;
    return ReadBytes(bytes, v);
}

// A patient "P J  1" of type "BIOCHEMIE - L   /rlb1.xml/" around `body` (UTF-8).
std::string Wrapped(std::string_view body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dasta typ_odesm=\"LB\" ozn_soub=\"1\"><is>"
           "<a><jmeno>L</jmeno></a><ip><jmeno>J</jmeno><prijmeni>P</prijmeni><rodcis>1</rodcis>"
        + std::string(body) + "</ip></is></dasta>";
}

const std::string Head = "P J  1\n  BIOCHEMIE - L   /rlb1.xml/\n";

TEST(XmlReader, TypeCaptionExample)
{
    EXPECT_EQ(ReadBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<dasta typ_odesm=\"LB\" ozn_soub=\"12345\"><is><a><jmeno>Laboratoř</jmeno></a>"
                        "<ip><rodcis>8001011234</rodcis><jmeno>Jan</jmeno><prijmeni>Novák</prijmeni>"
                        "<v dat_vb=\"2004-03-15T10:30:00\"/></ip></is></dasta>"),
        "Novák Jan  8001011234\n  BIOCHEMIE - Laboratoř   /rlb12345.xml/\n    200403151030\n");
}

// One document body per row; each shows one reading rule.
TEST(XmlReader, ElementRules)
{
    const struct {
        const char* name;
        const char* body;
        std::string listing;
    } cases[] = {
        { "two v with one time make two examinations",
            "<v dat_vb=\"2024-01-01T10:00\"/><v dat_vb=\"2024-01-01T10:00\"/>",
            Head + "    202401011000\n    202401011000\n" },
        { "two z with one time share one", "<z dat_ab=\"2024-01-01T10:00\"/><z dat_ab=\"2024-01-01T10:00\"/>",
            Head + "    202401011000\n" },
        { "time rule", "<v dat_vb=\"2024-01-02\"/><v dat_vb=\"2024-01-02T10:30:59+01:00\"/>",
            Head + "    20240102\n    202401021030\n" },
        { "result with limits, unit and system",
            "<v dat_vb=\"2024-01-01T10:00\"><vr><nazev_lclp>Na</nazev_lclp><nazvy jednotka=\"mmol/l\" "
            "system=\"S\"/><vrn><hodnota>140</hodnota><skala><s4>135</s4><s5>145</s5></skala></vrn></vr></v>",
            Head + "    202401011000\n      P|Na|140|mmol/l|135|145|S\n" },
        { "vr as an empty element appends no record",
            "<v dat_vb=\"2024-01-01T10:00\"><vr><nazev_lclp>A</nazev_lclp></vr><vr/></v>",
            Head + "    202401011000\n      P|A|||||\n" },
        { "nazvy sets the values it carries",
            "<v dat_vb=\"1\"><vr><nazvy komponenta=\"K\" jednotka=\"u\" system=\"S\"/></vr></v>",
            Head + "    1\n      P|K||u|||S\n" },
        { "nazvy after nazev_lclp with the unit only keeps the name",
            "<v dat_vb=\"1\"><vr><nazev_lclp>Glukóza</nazev_lclp><nazvy jednotka=\"mmol/l\"/></vr></v>",
            Head + "    1\n      P|Glukóza||mmol/l|||\n" },
        { "nazvy with an empty attribute sets it empty",
            "<v dat_vb=\"1\"><vr><nazev_lclp>A</nazev_lclp><nazvy komponenta=\"\"/></vr></v>",
            Head + "    1\n      P||||||\n" },
        { "a later nazev_lclp overrides nazvy",
            "<v dat_vb=\"1\"><vr><nazvy komponenta=\"K\"/><nazev_lclp>N</nazev_lclp></vr></v>",
            Head + "    1\n      P|N|||||\n" },
        { "limits outside vrn are passed over",
            "<v dat_vb=\"1\"><vr><s4>1</s4><vrn><s5>2</s5></vrn></vr></v>", Head + "    1\n      P||||||\n" },
        { "result text through vrx",
            "<v dat_vb=\"1\"><vr><vrx><hodnota_nt>a  b</hodnota_nt><hodnota_nt>c</hodnota_nt></vrx></vr></v>",
            Head + "    1\n      P||||||\n      PT|a b\n      PT|c\n" },
        { "result text through vrr and ptext",
            "<v dat_vb=\"1\"><vr><vrr/><text><ptext>x\n y </ptext></text></vr></v>",
            Head + "    1\n      P||||||\n      PT|x\n      PT| y \n" },
        { "ptext alone does not make the text belong",
            "<v dat_vb=\"1\"><vr><text><ptext>x</ptext></text></vr></v>", Head + "    1\n      P||||||\n" },
        { "ptext directly inside vrx fills nothing",
            "<v dat_vb=\"1\"><vr><vrx><hodnota_nt>a</hodnota_nt><ptext>b</ptext></vrx></vr></v>",
            Head + "    1\n      P||||||\n" },
        { "empty ptext empties the lines and content after it is normalised",
            "<v dat_vb=\"1\"><vr><vrx><hodnota_nt>a</hodnota_nt><ptext/><hodnota_nt>  b   c "
            "</hodnota_nt></vrx>"
            "</vr></v>",
            Head + "    1\n      P||||||\n      PT|b c\n" },
        { "text examination keeps lines verbatim",
            "<z dat_ab=\"1\"><ptext>\n  Line 1\r\n\nLine | 3\n</ptext></z>",
            Head + "    1\n      T|\n      T|  Line 1\n      T|\n      T|Line | 3\n" },
        { "whitespace-only ptext content counts",
            "<z dat_ab=\"1\"><ptext>a</ptext><x><ptext>  </ptext></x></z>", Head + "    1\n      T|  \n" },
        { "ptext interrupted by elements: the last run counts",
            "<z dat_ab=\"1\"><ptext>a<b/>c<d>e</d></ptext></z>", Head + "    1\n      T|c\n" },
        { "z ending after a result adds no leaf", "<z dat_ab=\"1\"><vr><nazev_lclp>A</nazev_lclp></vr></z>",
            Head + "    1\n      P|A|||||\n" },
        { "CDATA is verbatim", "<v dat_vb=\"1\"><vr><vrn><hodnota><![CDATA[ 5 ]]></hodnota></vrn></vr></v>",
            Head + "    1\n      P|| 5 ||||\n" },
        { "content is normalised",
            "<v dat_vb=\"1\"><vr><nazev_lclp>\n\t a \t\r\n b  </nazev_lclp><vrn><hodnota>  "
            "</hodnota></vrn></vr></v>",
            Head + "    1\n      P|a b|||||\n" },
        { "a comment splits content",
            "<v dat_vb=\"1\"><vr><vrx><hodnota_nt>a<!-- c -->b</hodnota_nt></vrx></vr></v>",
            Head + "    1\n      P||||||\n      PT|a\n      PT|b\n" },
        { "entity and character references",
            "<v dat_vb=\"1\"><vr><nazev_lclp>&lt;a&amp;b&gt; &#x10D;</nazev_lclp>"
            "<nazvy jednotka=\"&amp;&#38;&quot;\tx\"/></vr></v>",
            Head + "    1\n      P|<a&b> č||&&\" x|||\n" },
        { "characters Windows-1250 lacks become ?",
            "<v dat_vb=\"1\"><vr><nazev_lclp>α€ž</nazev_lclp></vr></v>", Head + "    1\n      P|?€ž|||||\n" },
        { "prefixed names are other names", "<x:v xmlns:x=\"urn:x\" dat_vb=\"1\"/>", "" },
        { "unknown elements are passed over, their children read",
            "<ku><v dat_vb=\"1\"><foo><vr><nazev_lclp>A</nazev_lclp></vr></foo></v></ku>",
            Head + "    1\n      P|A|||||\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadBytes(Wrapped(c.body)), c.listing) << c.name;
}

TEST(XmlReader, MalformedDocumentsAreReadAsFarAsTheParserGets)
{
    const struct {
        const char* name;
        std::string doc;
        std::string listing;
    } cases[] = {
        // "</vr>" closes the open nazev_lclp and runs the end action of "vr".
        { "mismatched end tag closes the innermost element",
            Wrapped("<v dat_vb=\"1\"><vr><nazev_lclp>A</vr></v>"), Head + "    1\n      P|A|||||\n" },
        // "</x>" closes vr, but the end action is that of "x": no record.
        { "the end action follows the written name",
            Wrapped(
                "<v dat_vb=\"1\"><vr><nazev_lclp>A</nazev_lclp></x><vr><nazev_lclp>B</nazev_lclp></vr></v>"),
            Head + "    1\n      P|B|||||\n" },
        { "truncated document runs no end action",
            "<dasta typ_odesm=\"LB\" ozn_soub=\"1\"><is><a><jmeno>L</jmeno></a><ip><jmeno>J</jmeno>"
            "<prijmeni>P</prijmeni><rodcis>1</rodcis><v dat_vb=\"1\"><vr><nazev_lclp>A</nazev_lclp>",
            Head + "    1\n" },
        // "<foo/ >" is no empty-element tag: the parser keeps foo open, so "jmeno"
        // below it is not the patient's.
        { "a broken empty-element tag",
            "<dasta typ_odesm=\"LB\"><ip><foo/ ><jmeno>J</jmeno></foo><prijmeni>P</prijmeni><v dat_vb=\"1\"/>"
            "</ip></dasta>",
            "P   \n  BIOCHEMIE -    /rlb.xml/\n    1\n" },
        { "not XML at all", "@IP\n1\n@\n", "" },
        { "empty document", "", "" },
        { "content after the root element is not read",
            Wrapped("<v dat_vb=\"1\"/>") + "<dasta><ip><v dat_vb=\"2\"/></ip></dasta>", Head + "    1\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadBytes(c.doc), c.listing) << c.name;
}

TEST(XmlReader, StateCarriesAcrossDocuments)
{
    Viewer v;
    ReadBytes(Wrapped("<v dat_vb=\"1\"/>"), v);
    // No "ip" here: the patient values of the previous document still apply.
    ReadBytes("<dasta typ_odesm=\"LH\" ozn_soub=\"2\"><z dat_ab=\"2\"/></dasta>", v);
    EXPECT_EQ(v.Listing(), Head + "    1\n  HEMATOLOGIE - L   /rlh2.xml/\n    2\n");
}

TEST(XmlReader, Encodings)
{
    const std::string expected = "Čech Řehoř  1\n  BIOCHEMIE -    /rlb.xml/\n    1\n";
    const std::string body = "<ip><jmeno>Řehoř</jmeno><prijmeni>Čech</prijmeni><rodcis>1</rodcis>"
                             "<v dat_vb=\"1\"/></ip></dasta>";
    const std::string root = "<dasta typ_odesm=\"LB\">";
    const struct {
        const char* name;
        std::string doc;
    } cases[] = {
        { "UTF-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + root + body },
        { "UTF-8 by default", "<?xml version=\"1.0\"?>" + root + body },
        { "no declaration, valid UTF-8", root + body },
        { "no declaration, UTF-8 with byte order mark", "\xEF\xBB\xBF" + root + body },
        { "no declaration, Windows-1250 bytes", Cp(root + body) },
        { "Windows-1250 declared", "<?xml version=\"1.0\" encoding=\"windows-1250\"?>" + Cp(root + body) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadBytes(c.doc), expected) << c.name;
    // "Čech Řehoř" in ISO-8859-2: Č C8, Ř D8, ř F8.
    EXPECT_EQ(ReadBytes("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>" + root
                  + "<ip><jmeno>\xd8\x65ho\xf8</jmeno><prijmeni>\xc8\x65\x63h</prijmeni><rodcis>1</rodcis>"
                    "<v dat_vb=\"1\"/></ip></dasta>"),
        expected);
    // UTF-16 with a byte order mark.
    const QString text = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + root + body);
    std::string utf16 = "\xFF\xFE";
    utf16.append(reinterpret_cast<const char*>(text.utf16()), static_cast<size_t>(text.size()) * 2);
    EXPECT_EQ(ReadBytes(utf16), expected);
}

TEST(XmlReader, DeclaredEntitiesAreNotExpanded)
{
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE dasta [\n<!ENTITY l0 \"ha\">\n";
    for (int i = 1; i <= 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<dasta typ_odesm=\"&l10;\"><ip><jmeno>&l10;</jmeno><prijmeni>P</prijmeni>"
              "<v dat_vb=\"1\"/></ip></dasta>";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadBytes(laughs), "P   \n   -    /r.xml/\n    1\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(XmlReader, LoadsNothingFromOutside)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString secret = dir.filePath(QStringLiteral("secret.txt"));
    const QString dtd = dir.filePath(QStringLiteral("dasta.dtd"));
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("SECRET");
    f.close();
    QFile d(dtd);
    ASSERT_TRUE(d.open(QIODevice::WriteOnly));
    d.write("<!ATTLIST dasta typ_odesm CDATA \"LB\"><!ENTITY ext \"EXTERNAL\">");
    d.close();
    const std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE dasta SYSTEM \"file://" + dtd.toStdString()
        + "\" [\n<!ENTITY s SYSTEM \"file://" + secret.toStdString()
        + "\">\n]>\n<dasta><ip><jmeno>&s;&ext;</jmeno><prijmeni>P</prijmeni><v dat_vb=\"1\"/></ip></dasta>";
    EXPECT_EQ(ReadBytes(doc), "P   \n   -    /r.xml/\n    1\n");
}

TEST(XmlReader, UnreadableFileAddsNothing)
{
    Viewer v;
    CtiXML(QStringLiteral("/nonexistent/dir/x.xml"), v.tree, v.state);
    EXPECT_TRUE(v.tree.Empty());
}

TEST(XmlReader, RealDs4ReportYieldsNoNodes)
{
    const char* samples = std::getenv("KETRA_SAMPLES");
    const QString path = QString::fromLocal8Bit(samples ? samples : "../shared/samples")
        + QStringLiteral("/dasta/hl7cz-cz-lab-L1-ds4-lab.xml");
    if (!QFile::exists(path))
        GTEST_SKIP() << "sample not present";
    Viewer v;
    CtiXML(path, v.tree, v.state);
    EXPECT_TRUE(v.tree.Empty());
    EXPECT_EQ(Utf8(v.state.TypOdesm), "LB");
    EXPECT_EQ(Utf8(v.state.OznSoub), "52VND");
}

} // namespace
} // namespace ketra::viewer::test
