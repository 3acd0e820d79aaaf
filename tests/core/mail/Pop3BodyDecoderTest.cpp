/*
 * Checks how a POP3 multi-line body is decoded: stuffed dots removed, the end line recognised and
 * the bytes after it left alone. Decode runs one decoder over a list of pieces and gathers the
 * outcome in a Decoded, which the table test compares with the expected one for the whole text,
 * for a cut at each position and for single bytes. The second test calls the decoder directly,
 * past the end of a body.
 */
#include "mail/Pop3BodyDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ketra::mail {
namespace {

using namespace std::string_literals;

struct Decoded {
    std::string body;
    std::string rest; // bytes after the end line, left for the next reply
    bool ended = false;

    bool operator==(const Decoded&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Decoded.
// PrintToString escapes CR, LF and NUL, which keeps failures readable.
void PrintTo(const Decoded& d, std::ostream* os)
{
    *os << "body " << ::testing::PrintToString(d.body) << ", rest " << ::testing::PrintToString(d.rest)
        << (d.ended ? ", ended" : ", not ended");
}

// Feeds the pieces in order, as the network hands them over, until the body ends.
Decoded Decode(const std::vector<std::string_view>& pieces)
{
    Pop3BodyDecoder decoder;
    Decoded d;
    for (std::string_view piece : pieces) {
        // Later pieces bypass the decoder, so rest comes out the same wherever the cut falls: "+OK
        // next" is collected here when the cut is right after the end line, and by the substr
        // below when there is no cut.
        if (d.ended) {
            d.rest += piece;
            continue;
        }
        const Pop3BodyDecoder::Result r = decoder.Feed(piece, d.body);
        EXPECT_LE(r.consumed, piece.size());
        EXPECT_EQ(r.ended, decoder.Ended());
        d.ended = r.ended;
        if (r.ended)
            d.rest += piece.substr(r.consumed);
        else
            EXPECT_EQ(r.consumed, piece.size()) << "a piece is used up unless the body ends in it";
    }
    return d;
}

TEST(Pop3BodyDecoder, EveryCutGivesTheSameBody)
{
    const struct {
        const char* name;
        // A std::string, since the "binary bytes" row begins with NUL: its s suffix keeps the
        // length that a plain literal would lose.
        std::string wire; // as the server sends it after the "+OK" line
        Decoded expected;
    } rows[] = {
        { "lines", "a\r\nb c\r\n.\r\n", { "a\r\nb c\r\n", "", true } },
        { "empty body", ".\r\n", { "", "", true } },
        { "empty lines", "\r\n\r\n.\r\n", { "\r\n\r\n", "", true } },
        { "stuffed dot", "..hidden\r\nx\r\n.\r\n", { ".hidden\r\nx\r\n", "", true } },
        { "line of only ..", "..\r\n.\r\n", { ".\r\n", "", true } },
        { "line of ...", "...\r\n.\r\n", { "..\r\n", "", true } },
        { "dots inside a line stay", "a.b.\r\nc..\r\n.\r\n", { "a.b.\r\nc..\r\n", "", true } },
        // An unstuffed leading dot is dropped all the same.
        { "leading dot before text", ".x\r\n.\r\n", { "x\r\n", "", true } },
        // A dot and CR is no end line unless LF follows; the CR is data.
        { "dot CR then text", ".\rx\r\n.\r\n", { "\rx\r\n", "", true } },
        { "dot CR CR LF", ".\r\r\n.\r\n", { "\r\r\n", "", true } },
        { "CR inside a line", "a\rb\r\n.\r\n", { "a\rb\r\n", "", true } },
        { "lone LF line ends", "a\n..b\n.\n", { "a\n.b\n", "", true } },
        { "lone LF end after CR LF lines", "a\r\n.\n", { "a\r\n", "", true } },
        { "binary bytes", "\0\xff\x80\r\n.\r\n"s, { "\0\xff\x80\r\n"s, "", true } },
        { "bytes after the end line", "a\r\n.\r\n+OK next\r\n", { "a\r\n", "+OK next\r\n", true } },
        { "next reply is another body", "a\r\n.\r\n.\r\n..\r\n", { "a\r\n", ".\r\n..\r\n", true } },
        { "no end yet", "a\r\nb", { "a\r\nb", "", false } },
        { "dot held back at the end", "a\r\n.", { "a\r\n", "", false } },
        { "dot CR held back at the end", "a\r\n.\r", { "a\r\n", "", false } },
        { "nothing", "", { "", "", false } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string_view wire = row.wire;
        EXPECT_EQ(Decode({ wire }), row.expected);
        // The first and last cut leave one piece empty, so empty input is fed as well.
        for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(Decode({ wire.substr(0, cut), wire.substr(cut) }), row.expected);
        }
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < wire.size(); ++i)
            bytes.push_back(wire.substr(i, 1));
        SCOPED_TRACE("byte by byte");
        EXPECT_EQ(Decode(bytes), row.expected);
    }
}

TEST(Pop3BodyDecoder, NothingIsTakenAfterTheEnd)
{
    Pop3BodyDecoder decoder;
    std::string out;
    EXPECT_TRUE(decoder.Feed(".\r\n", out).ended);
    // A decoder that started over here would consume all 9 bytes and append "more\r\n" to out.
    const Pop3BodyDecoder::Result r = decoder.Feed("more\r\n.\r\n", out);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(out, "");
}

} // namespace
} // namespace ketra::mail
