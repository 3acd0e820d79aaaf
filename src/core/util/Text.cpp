/*
 * Cuts single-byte text by position and by line end; the views handed back point into the caller's
 * buffer, which must outlive them.
 */
#include "util/Text.h"

#include "util/Cache.h"

namespace ketra::util {

std::string_view Copy(std::string_view text, std::size_t from, std::size_t count)
{
    // from - 1 wraps around for 0, which then counts as past the end.
    return from - 1 < text.size() ? text.substr(from - 1, count) : std::string_view();
}

std::string WithoutBlanks(std::string_view text)
{
    return CTranslate(text, " ", "");
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF is one line end: in "a\r\nb" i moves from 1 to 2, so the next line starts at 3 and
        // no empty line comes between.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

} // namespace ketra::util
