#include "util/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ketra::util;

TEST(Copy, CountsFromOneAndCutsAtTheEnd)
{
    struct Case {
        std::string text;
        std::size_t from, count;
        std::string expected;
    };
    const Case cases[] = {
        { "20080619", 1, 4, "2008" },
        { "20080619", 5, 2, "06" },
        { "20080619", 7, 2, "19" },
        { "20080619", 7, 5, "19" }, // cut where the text ends
        { "20080619", 8, 1, "9" },
        { "20080619", 9, 1, "" }, // just past the end
        { "20080619", 40, 3, "" },
        { "20080619", 0, 3, "" }, // there is no position 0
        { "20080619", 2, 0, "" },
        { "", 1, 8, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Copy(c.text, c.from, c.count), c.expected) << c.text << " / " << c.from << " / " << c.count;
}

TEST(WithoutBlanks, DropsOnlyBlanks)
{
    const std::pair<std::string, std::string> cases[] = {
        { "  3.5 ", "3.5" }, { "N O V A K", "NOVAK" },
        { "a\tb\r\n", "a\tb\r\n" }, // tabs and line ends are not blanks
        { "   ", "" }, { "", "" },
        { "\xE8"
          "\xED"
          " x",
            "\xE8"
            "\xED"
            "x" }, // single-byte letters stay
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(WithoutBlanks(text), expected) << text;
}

TEST(SplitLines, EndsALineAtCrLfLfOrALoneCr)
{
    using Lines = std::vector<std::string>;
    const std::pair<std::string, Lines> cases[] = {
        { "", {} },
        { "a", { "a" } },
        { "a\r\nb", { "a", "b" } },
        { "a\nb", { "a", "b" } },
        { "a\rb", { "a", "b" } },
        { "a\r\n", { "a" } }, // a line end at the very end adds no line
        { "a\n", { "a" } },
        { "a\r", { "a" } },
        { "\r\n", { "" } },
        { "\n\n", { "", "" } },
        { "a\n\r\nb", { "a", "", "b" } },
        { "a\n\rb", { "a", "", "b" } }, // LF CR is two line ends
        { "a\r\rb", { "a", "", "b" } },
        { "a\r\n\n", { "a", "" } },
        { " a \r\n\tb ", { " a ", "\tb " } }, // lines keep their blanks
        { std::string("a\0b\nc", 5), { std::string("a\0b", 3), "c" } },
    };
    for (const auto& [text, expected] : cases) {
        Lines lines;
        for (std::string_view line : SplitLines(text))
            lines.emplace_back(line);
        EXPECT_EQ(lines, expected) << testing::PrintToString(text);
    }
}
