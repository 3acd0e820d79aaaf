#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Small rules for single-byte texts that several readers share: fields taken by
// position, blanks dropped, a text cut into lines.
namespace ketra::util {

// `count` characters from position `from`, counted from 1 as record layouts count
// them; cut at the end of the text, and empty when `from` is 0 or past the end.
std::string_view Copy(std::string_view text, std::size_t from, std::size_t count);

// The text without its blanks; other white space stays.
std::string WithoutBlanks(std::string_view text);

// The lines of a text: a line ends at CR LF, at LF or at a lone CR, and a line end
// at the very end adds no empty line, so an empty text has no lines. The lines
// point into `text`.
std::vector<std::string_view> SplitLines(std::string_view text);

} // namespace ketra::util
