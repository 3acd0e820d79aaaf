/*
 * Checks how files in the text form, made of blocks that open with "@" and a code and close with a
 * lone "@", are turned into the tree. The Read helpers convert the text, run ReadKetra1 on a
 * Viewer's tree and state, and return the indented listing that tests compare. A test that passes
 * its own Viewer keeps tree and state between files; otherwise each text starts afresh. The last
 * tests cover errors, through CtiKetra1 for a path and RozpKetra1 for a byte source.
 */
#include "ViewerTestUtil.h"

#include "viewer/TextReader.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ketra::viewer::test {
namespace {

// Reads text-form lines (given in UTF-8, joined with LF) as code page 0.
std::string Read(std::string_view utf8Lines, Viewer& v)
{
    // Reading adds to the Viewer's tree, so the listing covers every text read with this Viewer so
    // far, not just the last one.
    ReadKetra1(Cp(utf8Lines), v.tree, v.state);
    return v.Listing();
}

std::string Read(std::string_view utf8Lines)
{
    Viewer v;
    return Read(utf8Lines, v);
}

// Header blocks that make a patient and type node.
const std::string Patient = "@PM\n0\n0LB12345\n@\n@IP\n8001011234\nJan\nNovák\n\n@\n";
// The type caption ends after the dash although the PM block holds 12345: that number and the
// sender's name are added only by an IS block.
const std::string PatientLines = "NOVÁK JAN  8001011234\n  BIOCHEMIE - \n";

// The time comes as day, month, year, hour and minute and is stored with the year first:
// 150320041030 becomes 200403151030. The limits line is cut after 8 characters, with the blanks
// kept. The T block inside VR becomes a PT record behind the result.
TEST(TextReader, WorkedExample)
{
    const std::string file = "@PM\n0\n0LB12345\n@\n@IS\n@A\n0\nLaboratoř\n@\n@\n"
                             "@IP\n8001011234\nJan\nNovák\n\n@\n"
                             "@VR\n150320041030\n5.2\n0\n     3.5     6.1\n"
                             "S       Glukóza                 mmol/l\n@T\nnalačno\n@\n@\n";
    EXPECT_EQ(Read(file),
        "NOVÁK JAN  8001011234\n"
        "  BIOCHEMIE - 12345 Laboratoř\n"
        "    200403151030\n"
        "      P|Glukóza                 |5.2|mmol/l|     3.5|     6.1|S\n"
        "      PT|nalačno\n");
}

// One file per row; each shows one reading rule.
TEST(TextReader, LineAndBlockRules)
{
    // A block takes effect when it closes, which is why an unclosed one leaves no trace. Its lines
    // are counted by position, so an empty line takes a place, but lines of a nested block do not.
    // Short lines are cut as far as they reach: the time "0102" has day 01 and month 02 but no
    // year and is stored as "0201".
    const struct {
        const char* name;
        std::string file;
        std::string listing;
    } cases[] = {
        { "empty file", "", "" },
        { "CR LF and lone CR",
            "@PM\r\n0\r\n0L\rB12345\r\n@\r\n@IP\r\n8001011234\r\nJan\r\nNovák\r\n\r\n@\r\n", PatientLines },
        { "last line without LF", Patient + "@VR\n010120240000\n1\n@",
            PatientLines + "    202401010000\n      P||1||||\n" },
        { "Ctrl-Z at line start ends the file", Patient + "\x1a@VR\n010120240000\n@\n", PatientLines },
        { "Ctrl-Z inside a line is data", Patient + "@VR\n010120240000\nx\x1a\n@\n",
            PatientLines + "    202401010000\n      P||x\x1a||||\n" },
        { "lone @ at the top level ends reading", Patient + "@\n@VR\n010120240000\n@\n", PatientLines },
        { "unclosed block makes nothing", Patient + "@VR\n010120240000\n1\n", PatientLines },
        { "code with trailing blank is another block", Patient + "@VR \n010120240000\n@\n", PatientLines },
        { "codes are case-sensitive", Patient + "@vr\n010120240000\n@\n", PatientLines },
        { "empty line counts as a data line", Patient + "@VR\n010120240000\n\n7\n@\n",
            PatientLines + "    202401010000\n      P||||||\n" },
        { "nested block lines do not count", Patient + "@VR\n010120240000\n@X\na\nb\n@\n7\n@\n",
            PatientLines + "    202401010000\n      P||7||||\n" },
        { "top-level data lines are ignored", "Jan\nNovák\n" + Patient, PatientLines },
        { "first name of two words loses its blank", "@IP\n80 01 Ab\nJan Petr\nnovák\nmudr.\n@\n",
            "NOVÁK JANPETR MUDR. 80 01 Ab\n   - \n" },
        { "short lines cut ranges", "@PM\n0\n0L\n@\n@IP\n1\n@\n@VR\n0102\n5\n0\n  1\nS       Na\n@\n",
            "   1\n   - \n    0201\n      P|Na|5||  1||S\n" },
        { "result before any patient goes to the top level", "@VR\n010120240000\n5\n@\n",
            "202401010000\n  P||5||||\n" },
        { "two results with one time share the examination",
            Patient + "@VR\n010120240000\n1\n@\n@VR\n010120240000\n2\n@\n",
            PatientLines + "    202401010000\n      P||1||||\n      P||2||||\n" },
        { "result without limits keeps the previous ones",
            Patient + "@VR\n010120240000\n1\n0\n     1.0     2.0\n@\n@VR\n010120240000\n2\n@\n",
            PatientLines
                + "    202401010000\n      P||1||     1.0|     2.0|\n      P||2||     1.0|     2.0|\n" },
        { "two IS blocks append twice", "@PM\n0\n0LB12345\n@\n@A\n0\nLab\n@\n@IS\n@\n@IS\n@\n@IP\n1\n@\n",
            "   1\n  BIOCHEMIE - 12345 Lab 12345 Lab\n" },
        { "T block outside VR and Z is not attached",
            Patient + "@T\nlost\n@\n@VR\n010120240000\n1\n@\n@Z\n0\n010120241200\n@\n",
            PatientLines + "    202401010000\n      P||1||||\n    202401011200\n" },
        { "text examination", Patient + "@Z\n0\n020320240900\n@T\nline | one\n\n@\n@\n",
            PatientLines + "    202403020900\n      T|line | one\n      T|\n" },
        { "a later T block replaces the lines", Patient + "@VR\n010120240000\n1\n@T\na\n@\n@T\nb\n@\n@\n",
            PatientLines + "    202401010000\n      P||1||||\n      PT|b\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.file), c.listing) << c.name;
}

// The state outlives each file: the second takes its type and sender from the first, and the third
// has no limits and repeats those of the second. " 1 2" is shorter than 8 characters, so all of it
// lands in the lower limit.
TEST(TextReader, StateCarriesAcrossFiles)
{
    Viewer v;
    Read("@PM\n0\n0LH00777\n@\n@IS\n@A\n0\nNemocnice\n@\n@\n", v);
    Read("@IP\n1\nA\nB\n@\n@VR\n010120240000\n5\n0\n 1 2\n@\n", v);
    Read("@VR\n020120240000\n6\n@\n", v); // no patient in this file: attaches to the last type
    EXPECT_EQ(v.Listing(),
        "B A  1\n  HEMATOLOGIE - 00777 Nemocnice\n    202401010000\n      P||5|| 1 2||\n"
        "    202401020000\n      P||6|| 1 2||\n");
}

// The bytes go to ReadKetra1 directly, as Cp is meant for code page 0. Upper-casing must follow
// the conversion, or the accented letters would not be recognised. The "a" is written as \x61
// because a plain one would be read as another hex digit of \x9c.
TEST(TextReader, ConvertsFromTheCodePageBeforeAnyTest)
{
    Viewer v;
    v.state.CodePage = 5; // PC Latin 2
    // "Šťastný" in PC Latin 2; upper-cased after conversion.
    ReadKetra1("@IP\n1\nJi\xfd\xa1\n\xe6\x9c\x61stn\xec\n@\n", v.tree, v.state);
    EXPECT_EQ(v.Listing(), "ŠŤASTNÝ JIŘÍ  1\n   - \n");
}

TEST(TextReader, DeepNestingDoesNotExhaustTheStack)
{
    // The result lies inside 200000 open blocks and must still be found. A reader that called
    // itself for each block would need as many stack frames.
    std::string file = Patient;
    const int depth = 200000;
    for (int i = 0; i < depth; ++i)
        file += "@X\n";
    file += "@VR\n010120240000\n9\n@\n";
    for (int i = 0; i < depth; ++i)
        file += "@\n";
    EXPECT_EQ(Read(file), PatientLines + "    202401010000\n      P||9||||\n");
}

TEST(TextReader, LongLines)
{
    // A line is kept whole whatever its length; the value must come back with all 300000
    // characters.
    const std::string name(300000, 'x');
    EXPECT_EQ(Read(Patient + "@VR\n010120240000\n" + name + "\n@\n"),
        PatientLines + "    202401010000\n      P||" + name + "||||\n");
}

// Unlike a missing directory, which gives an empty tree, a missing file is an error.
TEST(TextReader, MissingFileRaisesReadError)
{
    Viewer v;
    EXPECT_THROW(CtiKetra1(QStringLiteral("/nonexistent/dir/x.11n"), v.tree, v.state), ReadError);
}

TEST(TextReader, FailedReadKeepsWhatWasMade)
{
    Viewer v;
    // The second VR block is left open, so at the moment of failure one result is finished and one
    // is not.
    const std::string data = Cp(Patient + "@VR\n010120240000\n1\n@\n@VR\n020120240000\n");
    bool served = false;
    // The first call hands over the whole text and the second throws, as a disk failing in
    // mid-file would. The buffer offered must therefore hold the text in one piece.
    const ByteSource failing = [&](char* buffer, size_t size) -> size_t {
        if (served)
            throw ReadError("disk failed");
        served = true;
        EXPECT_GE(size, data.size());
        std::copy(data.begin(), data.end(), buffer);
        return data.size();
    };
    EXPECT_THROW(RozpKetra1(failing, v.tree, v.state), ReadError);
    // The closed block's result stays in the tree after the error; the open one has added nothing,
    // not even its examination.
    EXPECT_EQ(v.Listing(), PatientLines + "    202401010000\n      P||1||||\n");
}

} // namespace
} // namespace ketra::viewer::test
