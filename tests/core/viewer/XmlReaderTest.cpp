/*
 * Feeds small DASTA documents, mostly built in memory, to the XML reader and compares the tree
 * listing with the expected text, so that an extra, missing or misplaced node fails a case just as
 * a wrong value does. A listing indents each level by two more blanks, from patient through type
 * and examination to record. Wrapped and Ds4 place a fragment inside a fixed envelope with one
 * patient and one sender, and Head is what that envelope yields in the listing, so the three have
 * to change together. ReadBytes without a Viewer starts from an empty reader state; with one,
 * state and tree pass from document to document.
 */
#include "ViewerTestUtil.h"

#include "viewer/XmlReader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <utility>

namespace ketra::viewer::test {
namespace {

// The listing returned covers the whole tree of `v`, including what earlier documents put there,
// and not just what `bytes` added.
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
    // The sender's address and the patient's values come before the body, so they are already
    // known when an element of the body opens an examination. A body that opens none leaves no
    // patient or type in the tree either, and such cases expect an empty listing and not Head.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dasta typ_odesm=\"LB\" ozn_soub=\"1\"><is>"
           "<a><jmeno>L</jmeno></a><ip><jmeno>J</jmeno><prijmeni>P</prijmeni><rodcis>1</rodcis>"
        + std::string(body) + "</ip></is></dasta>";
}

// The caption joins surname, first name, title and number with single blanks. The title is empty
// here, but its separators stay, hence the two blanks before "1". In the second line "LB" gives
// the word BIOCHEMIE, "L" is the sender's name, and "lb" and "1" between the slashes come from
// typ_odesm and ozn_soub.
const std::string Head = "P J  1\n  BIOCHEMIE - L   /rlb1.xml/\n";

// The same patient and laboratory in a DS4 document with default namespaces,
// `reports` (UTF-8) inside "ku".
std::string Ds4(std::string_view reports)
{
    // The default namespace changes at "ip", so "ku" and the reports put inside it belong to
    // ds_ip, while the root, "is" and the sender's address belong to ds_dasta.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<dasta xmlns=\"urn:cz-mzcr:ns:dasta:ds4:ds_dasta\" typ_odesm=\"LB\" ozn_soub=\"1\">"
           "<is><a><jmeno>L</jmeno></a><ip xmlns=\"urn:cz-mzcr:ns:dasta:ds4:ds_ip\">"
           "<jmeno>J</jmeno><prijmeni>P</prijmeni><rodcis>1</rodcis><ku>"
        + std::string(reports) + "</ku></ip></is></dasta>";
}

// The document up to the first `end`.
std::string Cut(const std::string& doc, std::string_view end)
{
    // `end` itself is cut off too. It has to occur in the document: find would otherwise give
    // npos, substr would return everything, and the case would test a complete document in place
    // of a truncated one.
    return doc.substr(0, doc.find(end));
}

// Builds a new string rather than replacing in place, and the callers give the
// texts whole rather than joined with "+": GCC 12 at -O3 takes both for
// overlapping copies (-Wrestrict), a false alarm.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    // The search resumes behind the text just replaced, so what `to` puts in is never searched
    // again. `from` must not be empty, since it would be found at the same place for ever.
    std::string out;
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    // The rest after the last match, or the whole text when nothing matched.
    out.append(text.substr(start));
    return out;
}

TEST(XmlReader, TypeCaptionExample)
{
    // The number is written before the names, yet the caption has its fixed order: the patient's
    // elements may come in any order. The stamp keeps the digits down to the minute, so
    // 2004-03-15T10:30:00 becomes 200403151030. The empty "v" makes an examination without
    // records.
    EXPECT_EQ(ReadBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<dasta typ_odesm=\"LB\" ozn_soub=\"12345\"><is><a><jmeno>Laboratoř</jmeno></a>"
                        "<ip><rodcis>8001011234</rodcis><jmeno>Jan</jmeno><prijmeni>Novák</prijmeni>"
                        "<v dat_vb=\"2004-03-15T10:30:00\"/></ip></is></dasta>"),
        "Novák Jan  8001011234\n  BIOCHEMIE - Laboratoř   /rlb12345.xml/\n    200403151030\n");
}

// One document body per row; each shows one reading rule.
TEST(XmlReader, ElementRules)
{
    // A result is listed as P|name|value|unit|lower limit|upper limit|system, so s4 = 135 and s5 =
    // 145 give P|Na|140|mmol/l|135|145|S, and a result without values is P with six bars. The
    // lines of its text follow as PT records; the text of an examination makes T records. The
    // name, unit and system are set in the order of the document: an attribute that "nazvy"
    // carries replaces the earlier value, even with an empty one, and an attribute it lacks
    // changes nothing.
    const struct {
        const char* name;
        const char* body;
        // The whole listing including Head, or empty when the body opens no examination. Times
        // such as "1" pass through unchanged, which keeps the rows short where the time does not
        // matter.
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
        { "jednotka in vrn is passed over", "<v dat_vb=\"1\"><vr><vrn><jednotka>x</jednotka></vrn></vr></v>",
            Head + "    1\n      P||||||\n" },
        { "unknown elements are passed over, their children read",
            "<ku><v dat_vb=\"1\"><foo><vr><nazev_lclp>A</nazev_lclp></vr></foo></v></ku>",
            Head + "    1\n      P|A|||||\n" },
    };
    // Each row is read into a Viewer of its own, so no row depends on the ones before it. EXPECT
    // lets the remaining rows run after a failure, and the name tells which rule broke.
    for (const auto& c : cases)
        EXPECT_EQ(ReadBytes(Wrapped(c.body)), c.listing) << c.name;
}

// DS4 reports (ku_z) and their results (ku_z_lab), one rule per row.
TEST(XmlReader, Ds4Rules)
{
    // A DS4 result has three more fields than a "vr", the second of them being the stamp from
    // dat_du, so a result without values is P with nine bars. Only s4 and s5 become limits: of
    // 130, 136, 145 and 150 the record holds 136 and 145. Unlike in "vr", the order of writing
    // does not decide here: a filled jednotka or nazev_lclp wins over "nazvy" on either side of
    // it, while an empty jednotka element leaves the unit from "nazvy" in place.
    const struct {
        const char* name;
        const char* reports;
        // The examination's stamp is dat_prov, or else the dat_du of the first result alone: when
        // that one has none, the stamp stays empty although a later result is dated. Such an
        // examination shows as a line of four blanks.
        std::string listing;
    } cases[] = {
        { "a report is dated from dat_prov; a result is a record P",
            "<ku_z typku=\"LAB.VYS\"><dat_prov>2025-11-02T08:19:00</dat_prov><ku_z_lab syst_klic=\"S\">"
            "<dat_du>2025-11-01T07:00:00</dat_du><nazev_lclp>Na</nazev_lclp><vrn><hodnota>140</hodnota>"
            "<jednotka>mmol/l</jednotka><skala><s3>130</s3><s4>136</s4><s5>145</s5><s6>150</s6></skala></vrn>"
            "</ku_z_lab></ku_z>",
            Head + "    202511020819\n      P|Na|140|mmol/l|136|145|S||202511010700|\n" },
        { "without dat_prov the first result's dat_du dates the report",
            "<ku_z><ku_z_lab><dat_du>2025-01-02T03:04:05</dat_du><nazev_lclp>A</nazev_lclp></ku_z_lab>"
            "<ku_z_lab><dat_du>2025-05-06T07:08:09</dat_du><nazev_lclp>B</nazev_lclp></ku_z_lab></ku_z>",
            Head + "    202501020304\n      P|A|||||||202501020304|\n      P|B|||||||202505060708|\n" },
        { "a first result without dat_du leaves the stamp empty",
            "<ku_z><ku_z_lab><nazev_lclp>A</nazev_lclp></ku_z_lab><ku_z_lab><dat_du>2025-05-06T07:08</dat_du>"
            "</ku_z_lab></ku_z>",
            Head + "    \n      P|A||||||||\n      P||||||||202505060708|\n" },
        { "a report without results or text still has its examination",
            "<ku_z><dat_prov>2025-01-01T10:00</dat_prov></ku_z>", Head + "    202501011000\n" },
        { "every report has an examination of its own",
            "<ku_z><dat_prov>1</dat_prov></ku_z><ku_z><dat_prov>1</dat_prov></ku_z>",
            Head + "    1\n    1\n" },
        { "a report's values do not carry into the next",
            "<ku_z><dat_prov>2025-01-01T10:00</dat_prov><p_pracoviste><nazev>X</nazev></p_pracoviste></ku_z>"
            "<ku_z/><ku_z></ku_z>",
            "P J  1\n  BIOCHEMIE - X   /rlb1.xml/\n    202501011000\n  BIOCHEMIE - L   /rlb1.xml/\n    \n" },
        { "the performing laboratory names the type, the requesting one does not",
            "<ku_z><z_pracoviste><nazev>Z</nazev><a><jmeno>Dr. Z</jmeno></a></z_pracoviste><p_pracoviste>"
            "<nazev>Lab  X</nazev><a><jmeno>Dr. X</jmeno></a></p_pracoviste><dat_prov>1</dat_prov></ku_z>",
            "P J  1\n  BIOCHEMIE - Lab X   /rlb1.xml/\n    1\n" },
        // Not the last address read: that may be the patient's, a contact's or an employer's.
        { "without p_pracoviste the sender's own address names the type",
            "<ku_z><z_pracoviste><nazev>Z</nazev><a><jmeno>Dr. Z</jmeno></a></z_pracoviste>"
            "<dat_prov>1</dat_prov></ku_z>",
            "P J  1\n  BIOCHEMIE - L   /rlb1.xml/\n    1\n" },
        { "the report's text follows its results as records T",
            "<ku_z><dat_prov>1</dat_prov><text><ptext>Line 1\n  Line 2\n</ptext></text><ku_z_lab>"
            "<nazev_lclp>A</nazev_lclp><vrx><hodnota_nt>t</hodnota_nt></vrx></ku_z_lab></ku_z>",
            Head + "    1\n      P|A||||||||\n      PT|t\n      T|Line 1\n      T|  Line 2\n" },
        { "the report's text is not a result's",
            "<ku_z><dat_prov>1</dat_prov><text><ptext>R</ptext></text><ku_z_lab><vrx/></ku_z_lab></ku_z>",
            Head + "    1\n      P|||||||||\n      T|R\n" },
        { "a report of another kind reads alike",
            "<ku_z typku=\"AMB.ZPR\"><dat_prov>1</dat_prov><text><ptext>t</ptext></text></ku_z>",
            Head + "    1\n      T|t\n" },
        { "result text through vrx: hodnota_nt and text/ptext",
            "<ku_z><dat_prov>1</dat_prov><ku_z_lab><vrx><hodnota_nt>a  b</hodnota_nt></vrx></ku_z_lab>"
            "<ku_z_lab><vrx><text><ptext>c\n d</ptext></text></vrx></ku_z_lab></ku_z>",
            Head + "    1\n      P|||||||||\n      PT|a b\n      P|||||||||\n      PT|c\n      PT| d\n" },
        { "ptext directly inside ku_z_lab fills nothing",
            "<ku_z><dat_prov>1</dat_prov><ku_z_lab><vrx/><ptext>x</ptext></ku_z_lab></ku_z>",
            Head + "    1\n      P|||||||||\n" },
        { "the jednotka element wins over nazvy, written before or after it",
            "<ku_z><dat_prov>1</dat_prov><ku_z_lab><vrn><nazvy jednotka=\"a\"/><jednotka>b</jednotka></vrn>"
            "</ku_z_lab><ku_z_lab><vrn><jednotka>c</jednotka><nazvy jednotka=\"d\"/></vrn></ku_z_lab>"
            "<ku_z_lab><vrn><nazvy jednotka=\"u\"/><jednotka/></vrn></ku_z_lab></ku_z>",
            Head + "    1\n      P|||b||||||\n      P|||c||||||\n      P|||u||||||\n" },
        { "nazev_lclp wins over nazvy, written before or after it",
            "<ku_z><dat_prov>1</dat_prov><ku_z_lab><nazev_lclp>N</nazev_lclp><vrn><nazvy komponenta=\"K\"/>"
            "</vrn></ku_z_lab><ku_z_lab><vrn><nazvy komponenta=\"K\"/></vrn><nazev_lclp>M</nazev_lclp>"
            "</ku_z_lab><ku_z_lab><vrn><nazvy komponenta=\"K\"/></vrn></ku_z_lab></ku_z>",
            Head + "    1\n      P|N||||||||\n      P|M||||||||\n      P|K||||||||\n" },
        { "syst_klic wins over nazvy",
            "<ku_z><dat_prov>1</dat_prov><ku_z_lab syst_klic=\"S\"><vrn><nazvy "
            "system=\"B\"/></vrn></ku_z_lab>"
            "<ku_z_lab><vrn><nazvy system=\"B\"/></vrn></ku_z_lab></ku_z>",
            Head + "    1\n      P||||||S|||\n      P||||||B|||\n" },
        { "nazvy elsewhere in a result names no more",
            "<ku_z><dat_prov>1</dat_prov><ku_z_lab syst_klic=\"S\"><nazev_lclp>N</nazev_lclp><vrx><nazvy "
            "komponenta=\"K\" system=\"B\" jednotka=\"u\"/></vrx></ku_z_lab></ku_z>",
            Head + "    1\n      P|N||u|||S|||\n" },
        { "a result's values start empty",
            "<ku_z><dat_prov>1</dat_prov><ku_z_lab syst_klic=\"S\"><nazev_lclp>A</nazev_lclp><vrn>"
            "<hodnota>1</hodnota><jednotka>u</jednotka><skala><s4>0</s4><s5>2</s5></skala></vrn></ku_z_lab>"
            "<ku_z_lab></ku_z_lab></ku_z>",
            Head + "    1\n      P|A|1|u|0|2|S|||\n      P|||||||||\n" },
        { "jednotka outside vrn is passed over",
            "<ku_z><dat_prov>1</dat_prov><ku_z_lab><jednotka>x</jednotka><text><jednotka>y</jednotka></text>"
            "</ku_z_lab></ku_z>",
            Head + "    1\n      P|||||||||\n" },
        { "a result outside a report is passed over", "<ku_z_lab><nazev_lclp>A</nazev_lclp></ku_z_lab>", "" },
        { "a report written as an empty-element tag makes nothing and holds no result",
            "<ku_z/><ku_z_lab><nazev_lclp>A</nazev_lclp></ku_z_lab>", "" },
        { "a result written as an empty-element tag appends nothing",
            "<ku_z><dat_prov>1</dat_prov><ku_z_lab/></ku_z>", Head + "    1\n" },
    };
    // The rows are wrapped in the DS4 envelope, which yields the same two caption lines as the
    // older one. That is why both tables can share Head.
    for (const auto& c : cases)
        EXPECT_EQ(ReadBytes(Ds4(c.reports)), c.listing) << c.name;
}

// Elements are compared by their local names when their prefix stands for a
// DS4 namespace, so a prefixed document reads as one with default namespaces,
// also where an end tag does not match.
TEST(XmlReader, Ds4NamespacePrefixes)
{
    // The second result leaves nazev_lclp open, so its end tag closes that element and not the
    // result. The end tag has to be recognised by its local name as well, or the record of B would
    // be lost.
    const std::string prefixed
        = "<d:dasta xmlns:d=\"urn:cz-mzcr:ns:dasta:ds4:ds_dasta\" typ_odesm=\"LB\" "
          "ozn_soub=\"1\"><d:is><d:a><d:jmeno>L</d:jmeno></d:a>"
          "<i:ip xmlns:i=\"urn:cz-mzcr:ns:dasta:ds4:ds_ip\"><i:jmeno>J</i:jmeno>"
          "<i:prijmeni>P</i:prijmeni><i:rodcis>1</i:rodcis><i:ku><i:ku_z>"
          "<i:dat_prov>2025-01-01T10:00</i:dat_prov><i:text><i:ptext>t</i:ptext></i:text>"
          "<i:ku_z_lab syst_klic=\"S\"><i:nazev_lclp>A</i:nazev_lclp><i:vrn>"
          "<i:hodnota>1</i:hodnota><i:jednotka>u</i:jednotka></i:vrn></i:ku_z_lab>"
          "<i:ku_z_lab><i:nazev_lclp>B</i:ku_z_lab>"
          "</i:ku_z></i:ku></i:ip></d:is></d:dasta>";
    // T|t comes last although the text is written before the results: it is held back until the
    // report ends. The record of B shows that the end action of ku_z_lab ran in spite of the
    // missing end tag.
    const std::string listing
        = Head + "    202501011000\n      P|A|1|u|||S|||\n      P|B||||||||\n      T|t\n";
    EXPECT_EQ(ReadBytes(prefixed), listing);
    // The same document without prefixes is derived from the first and not written out again, so
    // the two cannot drift apart.
    std::string unprefixed = prefixed;
    // Each pattern starts with "<", "</" or "xmlns:", which leaves the colons inside the namespace
    // names alone. Without that the names would change and the elements would no longer count as
    // DS4.
    const std::pair<std::string_view, std::string_view> unprefix[] = { { "<d:", "<" }, { "</d:", "</" },
        { "xmlns:d=", "xmlns=" }, { "<i:", "<" }, { "</i:", "</" }, { "xmlns:i=", "xmlns=" } };
    for (const auto& [from, to] : unprefix)
        unprefixed = ReplaceAll(unprefixed, from, to);
    // Makes sure that no prefix is left on the report elements, since the comparison below would
    // otherwise read a partly prefixed document again and prove nothing new.
    ASSERT_EQ(unprefixed.find(":ku"), std::string::npos) << unprefixed;
    EXPECT_EQ(ReadBytes(unprefixed), listing);
    // Prefixes of any other namespace still make other names.
    EXPECT_EQ(ReadBytes(ReplaceAll(prefixed, "urn:cz-mzcr:ns:dasta:ds4:", "urn:cz-mzcr:ns:dasta:ds3:")), "");
}

TEST(XmlReader, MalformedDocumentsAreReadAsFarAsTheParserGets)
{
    // These rows give whole documents, because the damage often concerns the envelope itself. What
    // counts is which end actions still run: records appended before the break stay, while a
    // result still open at the end of the input leaves none. For the truncated DS4 report this
    // means that A is kept, B is lost, and the text R is missing too, as it would only be appended
    // when the report ends.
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
        { "a truncated DS4 report keeps the results that ended",
            Cut(Ds4("<ku_z><dat_prov>1</dat_prov><text><ptext>R</ptext></text><ku_z_lab><nazev_lclp>A"
                    "</nazev_lclp></ku_z_lab><ku_z_lab><nazev_lclp>B</nazev_lclp>"),
                "</ku>"),
            Head + "    1\n      P|A||||||||\n" },
        { "content after the root element is not read",
            Wrapped("<v dat_vb=\"1\"/>") + "<dasta><ip><v dat_vb=\"2\"/></ip></dasta>", Head + "    1\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadBytes(c.doc), c.listing) << c.name;
}

TEST(XmlReader, StateCarriesAcrossDocuments)
{
    Viewer v;
    // The listing returned here is ignored, as the one compared below covers both documents.
    ReadBytes(Wrapped("<v dat_vb=\"1\"/>"), v);
    // No "ip" here: the patient values of the previous document still apply.
    ReadBytes("<dasta typ_odesm=\"LH\" ozn_soub=\"2\"><z dat_ab=\"2\"/></dasta>", v);
    // The second document brings its own typ_odesm and ozn_soub but neither patient nor sender, so
    // "P J  1" and "L" are taken over. The equal patient caption finds the existing node, and the
    // new type goes under it without a second patient line.
    EXPECT_EQ(v.Listing(), Head + "    1\n  HEMATOLOGIE - L   /rlh2.xml/\n    2\n");
}

TEST(XmlReader, Encodings)
{
    // Both names hold letters outside ASCII, so a wrong decoding shows in the caption. There is no
    // sender address, which leaves nothing between the dash and the three blanks before the slash.
    const std::string expected = "Čech Řehoř  1\n  BIOCHEMIE -    /rlb.xml/\n    1\n";
    const std::string body = "<ip><jmeno>Řehoř</jmeno><prijmeni>Čech</prijmeni><rodcis>1</rodcis>"
                             "<v dat_vb=\"1\"/></ip></dasta>";
    const std::string root = "<dasta typ_odesm=\"LB\">";
    // Without a declaration the bytes themselves have to decide. "Ř" is D8 in Windows-1250 and is
    // followed by "e", 65; in UTF-8, D8 would need a continuation byte from 80 to BF after it. The
    // bytes are therefore no valid UTF-8, and the reader has to take them as Windows-1250.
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
    // The byte order mark for little-endian text. It has to agree with the code units appended
    // next, which lie in the byte order of the machine running the test.
    std::string utf16 = "\xFF\xFE";
    // The length is given explicitly because every ASCII letter has a zero byte in UTF-16, and a C
    // string would end at the first one. size() counts units of 16 bits, hence the factor of two.
    utf16.append(reinterpret_cast<const char*>(text.utf16()), static_cast<size_t>(text.size()) * 2);
    EXPECT_EQ(ReadBytes(utf16), expected);
}

TEST(XmlReader, DeclaredEntitiesAreNotExpanded)
{
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE dasta [\n<!ENTITY l0 \"ha\">\n";
    // Each entity repeats the one before it ten times, so l10 stands for 10 to the power of 10
    // copies of "ha", about 20 GB when expanded.
    for (int i = 1; i <= 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">\n";
    }
    // The entity is used in an attribute and in element content, since a parser may treat the two
    // differently. Both have to come out empty: no type word, no letters after "/r", and no first
    // name in the caption.
    laughs += "]>\n<dasta typ_odesm=\"&l10;\"><ip><jmeno>&l10;</jmeno><prijmeni>P</prijmeni>"
              "<v dat_vb=\"1\"/></ip></dasta>";
    // The time limit catches a reader that expands the entities and then drops the result, which
    // the listing alone would not show. The steady clock is not affected by changes of the system
    // time.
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
    // Closing writes out what QFile still buffers. With an empty file on disk the test would pass
    // even if the reader did load it.
    f.close();
    QFile d(dtd);
    ASSERT_TRUE(d.open(QIODevice::WriteOnly));
    // A default for typ_odesm and an entity, so that loading the DTD would show in two places:
    // "LB" would turn the caption into BIOCHEMIE and the name into /rlb.xml/, and &ext; would fill
    // the first name.
    d.write("<!ATTLIST dasta typ_odesm CDATA \"LB\"><!ENTITY ext \"EXTERNAL\">");
    d.close();
    const std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE dasta SYSTEM \"file://" + dtd.toStdString()
        + "\" [\n<!ENTITY s SYSTEM \"file://" + secret.toStdString()
        + "\">\n]>\n<dasta><ip><jmeno>&s;&ext;</jmeno><prijmeni>P</prijmeni><v dat_vb=\"1\"/></ip></dasta>";
    // The first name stays empty, so neither entity was resolved, and the type has no word, so the
    // default from the DTD was not applied.
    EXPECT_EQ(ReadBytes(doc), "P   \n   -    /r.xml/\n    1\n");
}

// An exception from CtiXML would fail the test too, so a file that cannot be opened has to be
// passed over quietly, also when the caller gives no receiver for notices.
TEST(XmlReader, UnreadableFileAddsNothing)
{
    Viewer v;
    CtiXML(QStringLiteral("/nonexistent/dir/x.xml"), v.tree, v.state);
    EXPECT_TRUE(v.tree.Empty());
}

// A laboratory's DS4 report as sent today (also checked whole through ketra-cli):
// the patient, the performing laboratory, the date of the report and its three
// results, then the printed report as text.
TEST(XmlReader, RealDs4Report)
{
    Viewer v;
    // TestData puts "/viewer/" before the name, so ".." is needed to reach the exchange folder
    // beside it. If the file is not found, the tree stays empty and the first check below fails.
    CtiXML(TestData(QStringLiteral("../exchange/dasta/hl7cz-cz-lab-L1-ds4-lab.xml")), v.tree, v.state);
    const std::string listing = v.Listing();
    // The first T record has to follow the third result directly, which rules out a fourth one.
    // The limits stay as written, "136.00" and not "136", because they are texts and never
    // converted to numbers.
    EXPECT_TRUE(listing.starts_with("Píry Zoltán  490908181\n"
                                    "  BIOCHEMIE - AlveaMed laboratorní centrum s.r.o.   /rlb52VND.xml/\n"
                                    "    202511020819\n"
                                    "      P|Sodík|140|mmol/l|136.00|145.00|S||202511020819|A\n"
                                    "      P|Draslík|4.1|mmol/l|3.5|5.1|S||202511020819|A\n"
                                    "      P|Chloridy|100|mmol/l|98|107|S||202511020819|A\n"
                                    "      T|Pacient: 490908181 Píry Zoltán        Hradí: 211\n"))
        << listing;
    EXPECT_TRUE(listing.ends_with("      T|Kontroloval:\n      T|MUDr. Bohumil Hromada\n")) << listing;
}

} // namespace
} // namespace ketra::viewer::test
