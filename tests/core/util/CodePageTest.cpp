/*
 * Checks conversion between Czech code pages, Windows-1250 and Unicode, along with the handling of
 * stored code page settings and upper-casing. Expected values come from hand-written tables and
 * from two independent references, the C library's iconv and Qt's decoder. Most byte strings under
 * test are built with Utf8ToCp1250 or Bytes, so a fault in the former can show up in tests of
 * other functions. Code pages are passed as plain numbers, and the successful CsKonv calls all
 * have 0, Windows-1250, as their target.
 */
#include "util/CodePage.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <iconv.h>
#include <stdexcept>

using namespace ketra::util;

namespace {

// Takes int because a braced list of char would reject constants such as 0x9F as narrowing where
// char is signed.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Independent reference for the code pages the C library also knows.
std::string Iconv(const std::string& text, const char* from, const char* to)
{
    // iconv_open expects the target page first, the reverse of this helper's own parameter order.
    iconv_t cd = iconv_open(to, from);
    // Failure is reported as -1 cast to the handle type, not as a null pointer.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = text;
    // Four output bytes per input byte leave room for growth, and the extra 4 keep the buffer
    // non-empty for empty text.
    std::string out(text.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << from << " " << text;
    iconv_close(cd);
    // iconv lowers outLeft by the bytes it writes, so the difference is the length of the result;
    // without the cut, the zero padding would remain in the string.
    out.resize(out.size() - outLeft);
    return out;
}

const std::string CzechSlovakLetters = "áäčďéěíĺľňóôöŕřšťúůýžÁÄČĎÉĚÍĹĽŇÓÔÖŔŘŠŤÚŮÝŽ";

} // namespace

TEST(CsKonv, WorkedExamples)
{
    struct Case {
        int source;
        std::string in;
        std::string out;
    };
    // A carriage return becomes a space for sources 1 and 2 but is kept for source 0. The last row
    // gives its length explicitly, because a plain literal would end at the embedded zero.
    const Case cases[] = {
        { 0, "", "" },
        { 0, Bytes({ 0x80 }), " " },
        { 5, Bytes({ 0x9F, 0xD4, 0xA7 }), Bytes({ 0xE8, 0xEF, 0x9E }) },
        { 4, Bytes({ 0x87, 0x83, 0x82 }), Bytes({ 0xE8, 0xEF, 0xE9 }) },
        { 1, "a\rb", "a b" },
        { 2, "a\rb", "a b" },
        { 0, "a\rb", "a\rb" },
        { 3, Bytes({ 0xC3, 0xFF }), Bytes({ 0xE8, 0xFF }) },
        { 6, Bytes({ 0xFF, 0xA1 }), Bytes({ 0xA1, 0xB0 }) },
        { 0, std::string("a\0b", 3), std::string("a\0b", 3) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsKonv(c.in, c.source, 0), c.out) << "source " << c.source;
}

TEST(CsKonv, AsciiSurvivesEverySourceAndLengthIsKept)
{
    std::string all;
    // Starting at 1 puts byte b at index b - 1, which the check below relies on.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    for (int source = 0; source < CodePageCount; ++source) {
        const std::string out = CsKonv(all, source, 0);
        // ASSERT stops the test on a length mismatch, so the indexing that follows cannot run past
        // the end of a shorter result.
        ASSERT_EQ(out.size(), all.size());
        for (int b = 1; b < 0x80; ++b) {
            const char expected = (b == 0x0D && (source == 1 || source == 2)) ? ' ' : static_cast<char>(b);
            EXPECT_EQ(out[b - 1], expected) << "source " << source << " byte " << b;
        }
    }
}

TEST(CsKonv, CzechLettersMatchThePublishedPagesWhereTheyAgree)
{
    const std::string win = Utf8ToCp1250(CzechSlovakLetters);
    // A question mark would mean that a letter was lost on the way to Windows-1250, and the
    // comparisons below would no longer cover the whole alphabet.
    ASSERT_EQ(win.find('?'), std::string::npos);
    EXPECT_EQ(CsKonv(win, 0, 0), win);
    // Round trip: iconv moves the Windows-1250 bytes to CP852, and CsKonv with source 5 has to
    // bring back the same bytes.
    EXPECT_EQ(CsKonv(Iconv(win, "CP1250", "CP852"), 5, 0), win);
    // The system's ISO 8859-2 table has no capital O with circumflex (it gives 14).
    const std::string isoLetters = Utf8ToCp1250("áäčďéěíĺľňóôöŕřšťúůýžÁÄČĎÉĚÍĹĽŇÓÖŔŘŠŤÚŮÝŽ");
    EXPECT_EQ(CsKonv(Iconv(isoLetters, "CP1250", "ISO-8859-2"), 2, 0), isoLetters);
    EXPECT_EQ(CsKonv(Iconv(Utf8ToCp1250("Ô"), "CP1250", "ISO-8859-2"), 2, 0), "\x14");
}

TEST(CsKonv, RejectsUnknownPages)
{
    EXPECT_THROW(CsKonv("x", 7, 0), std::invalid_argument);
    EXPECT_THROW(CsKonv("x", -1, 0), std::invalid_argument);
    // Page 5 is accepted as a source elsewhere in these tests but refused as a target.
    EXPECT_THROW(CsKonv("x", 0, 5), std::invalid_argument);
    EXPECT_FALSE(IsCodePage(7));
    EXPECT_TRUE(IsCodePage(0));
    EXPECT_TRUE(IsCodePage(6));
}

TEST(UsableCodePage, ASettingThatNamesNoCodePageReadsAsWindows1250WithAWarning)
{
    struct Row {
        int stored;
        int used;
        bool warned;
    };
    // 255: typed text that matched no item of the list; 7: a value stored by hand.
    const Row rows[] = { { 0, 0, false }, { 5, 5, false }, { 6, 6, false }, { 7, 0, true }, { 255, 0, true },
        { -1, 0, true } };
    for (const Row& row : rows) {
        // Adds the stored value to any failure message, since the rows share the same assertions.
        SCOPED_TRACE(row.stored);
        QString warning;
        EXPECT_EQ(ketra::util::UsableCodePage(row.stored, &warning), row.used);
        // The warning must stay empty for a valid setting, so its presence alone tells whether the
        // fallback to 0 was taken.
        EXPECT_EQ(!warning.isEmpty(), row.warned);
        if (row.warned) {
            EXPECT_EQ(warning,
                QStringLiteral("Kódování češtiny ") + QString::number(row.stored)
                    + QStringLiteral(" v nastavení neexistuje, použije se cp1250 - PC DOKTOR, AMICUS."));
        }
    }
    EXPECT_EQ(ketra::util::UsableCodePage(255), 0); // the warning is optional
}

TEST(CodePageListText, DialogOrder)
{
    // The texts are compared exactly, including the uneven spacing around the hyphens.
    EXPECT_EQ(CodePageListText(TCsCodePage::cp1250), QStringLiteral("cp1250 - PC DOKTOR, AMICUS"));
    EXPECT_EQ(CodePageListText(TCsCodePage::cpIso2), QStringLiteral("cpIso2 -MEDICUS"));
    EXPECT_EQ(CodePageListText(TCsCodePage::cpKamenici), QStringLiteral("cpKameníci"));
    EXPECT_EQ(CodePageListText(TCsCodePage::cpAscii), QStringLiteral("cpAscii"));
}

TEST(Cp1250, RoundTripsCzechTextThroughUnicode)
{
    const QString text = QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy – „ok“");
    const std::string bytes = ToCp1250(text);
    // QString::size counts UTF-16 units; each character of this text takes one unit and one
    // Windows-1250 byte, so the sizes must agree.
    EXPECT_EQ(bytes.size(), static_cast<size_t>(text.size()));
    EXPECT_EQ(bytes.find('?'), std::string::npos);
    EXPECT_EQ(FromCp1250(bytes), text);
    EXPECT_EQ(Utf8ToCp1250(text.toStdString()), bytes);
}

TEST(Cp1250, CharactersItLacksBecomeQuestionMarks)
{
    EXPECT_EQ(ToCp1250(QStringLiteral("a€ß→b")), "a\x80\xDF?b");
    EXPECT_EQ(ToCp1250(QString::fromUtf8("x\xF0\x9F\x98\x80y")), "x?y"); // one character, one "?"
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(Utf8ToCp1250("a\xFF"
                           "b"),
        "a?b");
    EXPECT_EQ(FromCp1250("\x81").at(0).unicode(), 0x81); // undefined byte stays visible as itself
}

// The direct UTF-8 conversion gives what Qt's decoder followed by ToCp1250 gives,
// also for input that is not valid UTF-8.
TEST(Cp1250, Utf8ConversionMatchesTheDecoderOnEveryKindOfInput)
{
    const std::string cases[] = {
        "",
        "plain ASCII |0|",
        "Příliš žluťoučký kůň úpěl ďábelské ódy",
        "€ ß → ™ „uvozovky“",
        "x\xF0\x9F\x98\x80y", // beyond 16 bits
        "\xEF\xBB\xBF"
        "bom first",
        "inner \xEF\xBB\xBF bom",
        "a\xFF"
        "b",
        "overlong \xC0\xAF and \xE0\x80\xAF",
        "surrogate \xED\xA0\x80",
        "beyond \xF4\x90\x80\x80",
        "truncated \xC5",
        "truncated \xE2\x82",
        "lone continuation \x80\x80",
        "\xC4\x8D\xC4",
    };
    for (const std::string& utf8 : cases) {
        // A new stateless decoder for each case keeps an unfinished sequence, as in the truncated
        // inputs, from affecting the next one.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
        const std::string expected = ToCp1250(text);
        EXPECT_EQ(Utf8ToCp1250(utf8), expected) << utf8;
    }
}

TEST(Cp1250, AppendedAsUtf8AsThroughUnicode)
{
    std::string all;
    // All 256 values are included, so the zero byte and the bytes undefined in Windows-1250 are
    // compared too.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // The existing text shows that the function appends to its output argument instead of
    // overwriting it.
    std::string out = "kept ";
    AppendCp1250AsUtf8(all, out);
    EXPECT_EQ(out, "kept " + FromCp1250(all).toUtf8().toStdString());
}

TEST(UpperCp1250, AccentedLettersIncluded)
{
    EXPECT_EQ(UpperCp1250(Utf8ToCp1250("kliniky obecně")), Utf8ToCp1250("KLINIKY OBECNĚ"));
    // Both strings list the same letters in the same order, so each byte is checked against its
    // own capital.
    const std::string lower = Utf8ToCp1250("áäčďéěíĺľňóôöŕřšťúůýž");
    const std::string upper = Utf8ToCp1250("ÁÄČĎÉĚÍĹĽŇÓÔÖŔŘŠŤÚŮÝŽ");
    EXPECT_EQ(UpperCp1250(lower), upper);
    // Text already in capitals must pass through unchanged.
    EXPECT_EQ(UpperCp1250(upper), upper);
    // No capital in Windows-1250: stays, and the length never changes.
    EXPECT_EQ(UpperCp1250(Utf8ToCp1250("ß1|x")), Utf8ToCp1250("ß1|X"));
}
