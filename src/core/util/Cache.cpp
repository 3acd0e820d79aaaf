/*
 * Cuts, counts, joins and translates delimited text held as plain bytes. Piece and CLength search
 * the text directly, while PieceM takes its upper bound from CLength and then splits the text in
 * one pass. No state is kept between calls.
 */
#include "util/Cache.h"

#include <algorithm>
#include <climits>

namespace ketra::util {

std::string Piece(std::string_view text, std::string_view delimiter, int n)
{
    if (delimiter.empty())
        return n <= 1 ? std::string(text) : std::string();
    // Drops one leading piece per round: for piece 3 of "a,b,c" the text shrinks to "b,c", then to
    // "c".
    for (int i = 1; i < n; ++i) {
        const size_t at = text.find(delimiter);
        if (at == std::string_view::npos)
            return {};
        text.remove_prefix(at + delimiter.size());
    }
    return std::string(text.substr(0, text.find(delimiter)));
}

int CLength(std::string_view text, std::string_view delimiter)
{
    if (delimiter.empty())
        return text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size());
    int count = 1;
    // Searching on behind the whole delimiter keeps matches apart: "aaa" with "aa" has one match,
    // so two pieces.
    for (size_t at = text.find(delimiter); at != std::string_view::npos;
         at = text.find(delimiter, at + delimiter.size()))
        ++count;
    return count;
}

std::string PieceM(std::string_view text, std::string_view delimiter, int first, int last)
{
    last = std::min(last, CLength(text, delimiter));
    // Because last is cut beforehand, this also catches a start past the end: 5 to 9 of "a,b" has
    // become 5 to 2.
    if (last < first)
        return {};
    // Split once instead of searching from the start for every piece.
    std::vector<std::string_view> pieces;
    if (delimiter.empty()) {
        pieces.push_back(text);
    } else {
        size_t pos = 0;
        for (size_t at = text.find(delimiter); at != std::string_view::npos; at = text.find(delimiter, pos)) {
            pieces.push_back(text.substr(pos, at - pos));
            pos = at + delimiter.size();
        }
        pieces.push_back(text.substr(pos));
    }
    std::string result;
    for (int k = first; k <= last; ++k) {
        // Numbers below 1 each give piece 1, so 0 to 2 of "a,b" yields "a,a,b".
        const size_t index = k <= 1 ? 0 : static_cast<size_t>(k - 1);
        if (index < pieces.size())
            result += pieces[index];
        if (k != last)
            result += delimiter;
    }
    return result;
}

std::string CTranslate(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        // When `from` holds a character twice, its first position decides.
        const size_t p = from.find(c);
        if (p == std::string_view::npos)
            result.push_back(c);
        else if (p < to.size())
            result.push_back(to[p]);
    }
    return result;
}

std::string GetPieceRec(const std::vector<std::string>& values, std::string_view delimiter)
{
    std::string result;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            result += delimiter;
        result += values[i];
    }
    return result;
}

} // namespace ketra::util
