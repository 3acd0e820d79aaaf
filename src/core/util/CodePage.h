#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ketra::util {

// The Czech code pages that text-form data files may be written in. The index is
// what the CodePage setting stores, in the order of the settings dialog's list.
enum class TCsCodePage : std::uint8_t {
    cp1250 = 0,
    cpIso1 = 1,
    cpIso2 = 2,
    cpKoi8cs = 3,
    cpKamenici = 4,
    cpPCLatin2 = 5,
    cpAscii = 6,
};

inline constexpr int CodePageCount = 7;

// True for 0..6, the indexes that name a code page.
bool IsCodePage(int index);

// The code page to read received text with for a stored CodePage setting: the
// setting itself when it names a code page, else 0 (Windows-1250). A stored value
// may name none (typed text that matched no item of the dialog's list, a value
// written by hand); then `warning`, when given, gets a Czech line that says which
// value was replaced, and stays untouched otherwise.
int UsableCodePage(int index, QString* warning = nullptr);

// The list text of a code page as the settings dialog shows it (UTF-8).
QString CodePageListText(TCsCodePage page);

// Converts single-byte text from one code page to another with the system's own
// fixed tables. Only Windows-1250 is a supported target. The result has the same
// length as the input; byte 00 passes unchanged. Throws std::invalid_argument for
// a source that is not a code page or a target other than cp1250.
std::string CsKonv(std::string_view text, int source, int target);

// Windows-1250 bytes to Unicode, for the edge where text is shown. Bytes that
// Windows-1250 leaves undefined become the C1 control of the same value.
QString FromCp1250(std::string_view text);

// Unicode to Windows-1250 bytes; characters that Windows-1250 lacks become "?".
std::string ToCp1250(QStringView text);

// UTF-8 to Windows-1250 bytes; invalid sequences and characters that
// Windows-1250 lacks become "?".
std::string Utf8ToCp1250(std::string_view utf8);

// The code point of the strict UTF-8 sequence at `p` (no overlong forms,
// surrogates or values past U+10FFFF), and `p` moved past it; none, with `p` left
// where it was, when the bytes before `end` hold no such sequence there.
std::optional<char32_t> NextUtf8(const unsigned char*& p, const unsigned char* end);

// Windows-1250 bytes appended to `out` as UTF-8: the same text as
// FromCp1250(text).toUtf8(), without the detour through UTF-16.
void AppendCp1250AsUtf8(std::string_view text, std::string& out);

// Windows-1250 upper-casing, accented letters included. Byte for byte, so the
// length never changes; a letter whose capital Windows-1250 lacks stays as it is.
std::string UpperCp1250(std::string_view text);

} // namespace ketra::util
