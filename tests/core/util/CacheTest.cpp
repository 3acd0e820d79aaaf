/*
 * Exercises the string helpers that cut delimited text into pieces, count those pieces, replace or
 * delete characters, and join a list into one record. Pieces are numbered from 1, and requests
 * outside the text yield an empty string or the first piece instead of an error. The tests share
 * no state, so their order does not matter.
 */
#include "util/Cache.h"

#include <gtest/gtest.h>

using namespace ketra::util;

TEST(Piece, Table)
{
    struct Case {
        std::string text, delimiter;
        int n;
        std::string expected;
    };
    const Case cases[] = {
        { "a|b|c", "|", 2, "b" },
        { "a|b|c", "|", 3, "c" },
        { "a|b|c", "|", 4, "" },
        { "a|b|c", "|", 1, "a" },
        { "a|b|c", "|", 0, "a" },
        { "a|b|c", "|", -7, "a" },
        { "a||c", "|", 2, "" },
        { "a||c", "|", 3, "c" },
        { "abc", "|", 1, "abc" },
        { "abc", "|", 2, "" },
        { "", "|", 1, "" },
        { "a::b::c", "::", 2, "b" },
        { "a:::b", "::", 2, ":b" }, // no overlap: the search goes on after an occurrence
        { "abc", "::", 2, "" },
        { "abc", "", 1, "abc" },
        { "abc", "", 2, "" },
        { "|a|", "|", 3, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Piece(c.text, c.delimiter, c.n), c.expected)
            << c.text << " / " << c.delimiter << " / " << c.n;
}

TEST(PieceM, Table)
{
    struct Case {
        std::string text, delimiter;
        int first, last;
        std::string expected;
    };
    // The range is clipped to the pieces that exist, so 2..1000 of "a|b|c" is "b|c", and a first
    // number above the last selects nothing.
    const Case cases[] = {
        { "a|b|c", "|", 2, 1000, "b|c" },
        { "a", "|", 2, 1000, "" },
        { "a||c", "|", 1, 2, "a|" },
        { "a|b|c", "|", 1, 1000, "a|b|c" },
        { "a|b|c", "|", 2, 2, "b" },
        { "a|b|c", "|", 3, 2, "" },
        { "a|b|c", "|", 0, 2, "a|a|b" }, // every number below 1 contributes piece 1
        { "x y  z", " ", 2, 1000, "y  z" },
        { "a::b::c", "::", 2, 1000, "b::c" },
        { "abc", "", 1, 1000, "abc" },
        { "abc", "", 2, 1000, "" },
        { "", "|", 1, 1000, "" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PieceM(c.text, c.delimiter, c.first, c.last), c.expected)
            << c.text << " / " << c.delimiter << " / " << c.first << ".." << c.last;
    }
}

TEST(CLength, Table)
{
    EXPECT_EQ(CLength("", "|"), 1);
    EXPECT_EQ(CLength(";a;b", ";"), 3);
    EXPECT_EQ(CLength("a|b|c", "|"), 3);
    // An empty delimiter switches to counting characters, so empty text gives 0 here but 1 with a
    // real delimiter.
    EXPECT_EQ(CLength("abc", ""), 3);
    EXPECT_EQ(CLength("", ""), 0);
    EXPECT_EQ(CLength("a::::b", "::"), 3);
    EXPECT_EQ(CLength("a:::b", "::"), 2);
}

TEST(CTranslate, Table)
{
    EXPECT_EQ(CTranslate("a b  c", " ", ""), "abc");
    // Characters pair up by position: a becomes x, while b has no partner in the shorter list and
    // is removed.
    EXPECT_EQ(CTranslate("abc", "ab", "x"), "xc");
    EXPECT_EQ(CTranslate("2004-03-15T10:30:00", "-T:", ""), "20040315103000");
    EXPECT_EQ(CTranslate("abca", "aa", "xy"), "xbcx"); // the first position of a character counts
    EXPECT_EQ(CTranslate("", "a", "b"), "");
    EXPECT_EQ(CTranslate("abc", "", ""), "abc");
}

TEST(GetPieceRec, Table)
{
    // An empty field still gets its delimiter, so y stays piece 4 of the joined record.
    EXPECT_EQ(GetPieceRec({ "P", "x", "", "y" }, "|"), "P|x||y");
    EXPECT_EQ(GetPieceRec({ "one" }, "|"), "one");
    EXPECT_EQ(GetPieceRec({}, "|"), "");
    EXPECT_EQ(GetPieceRec({ "a", "b" }, "::"), "a::b");
}
