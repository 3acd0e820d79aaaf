#pragma once

#include <string>
#include <string_view>
#include <vector>

// Piece functions: a text is a sequence of pieces separated by a delimiter text,
// numbered from 1. Delimiter occurrences are found left to right without overlap.
// All texts are single-byte; lengths count bytes.
namespace ketra::util {

// The n-th piece; numbers below 1 give piece 1. With an empty delimiter piece 1 is
// the whole text and every later piece is empty.
std::string Piece(std::string_view text, std::string_view delimiter, int n);

// Pieces first..last rejoined with the delimiter; last is cut to the piece count.
std::string PieceM(std::string_view text, std::string_view delimiter, int first, int last);

// Number of pieces; with an empty delimiter the number of characters.
int CLength(std::string_view text, std::string_view delimiter);

// Each character found in `from` is replaced by the character at the same position
// of `to`, or dropped when `to` is shorter.
std::string CTranslate(std::string_view text, std::string_view from, std::string_view to);

// The values joined with the delimiter, none after the last.
std::string GetPieceRec(const std::vector<std::string>& values, std::string_view delimiter);

} // namespace ketra::util
