#pragma once

#include "util/FileIdentity.h"

#include <QString>

#include <optional>

#include <functional>
#include <string_view>

namespace ketra::viewer {

class DataTree;
struct ReaderState;

// Called with one line for the user about a file read (Czech), such as that
// its encoding was guessed.
using XmlNotice = std::function<void(const QString& line)>;

// Reads one ".xml" file into the tree. A file that cannot be opened or read
// adds nothing and raises nothing. A file read as Windows-1250 because it says
// no encoding and is not UTF-8 is named to `notice`.
void CtiXML(const QString& path, DataTree& tree, ReaderState& state, const XmlNotice& notice = {});

// CtiXML without the notice: whether the file could be read, and whether it
// was read as Windows-1250 without saying so.
enum class XmlFileRead { Unreadable, Read, GuessedCp1250 };
// `read`, when given, gets the identity of the file as it stood once it was read.
XmlFileRead ReadXmlFile(const QString& path, DataTree& tree, ReaderState& state,
    std::optional<util::FileIdentity>* read = nullptr);

// The line that names a file read as Windows-1250 without saying so.
QString GuessedEncodingNotice(const QString& path);

enum class XmlEncoding { AsDeclared, GuessedCp1250 };

// Reads DS3 examinations ("v", "z") and DS4 reports ("ku_z" with their
// "ku_z_lab" results) alike into the tree. Elements are compared by their local
// names; a prefixed one counts only when its prefix stands for a DS4 namespace.
//
// Reads an XML document held in memory, as far as the recovering parser gets:
// a mismatched end tag closes the innermost element, and elements left open at
// a truncated end run no end action. The parser loads nothing from outside the
// document and expands no entity that the document declares itself.
//
// Text reaches the tree in Windows-1250: the document is decoded by its
// declared encoding (UTF-8 when it declares none); a document that names no
// encoding (with or without an XML declaration) and whose bytes are not valid
// UTF-8 is read as Windows-1250, and the result says so. Characters that
// Windows-1250 lacks become "?".
XmlEncoding ReadXmlDocument(std::string_view bytes, DataTree& tree, ReaderState& state);

} // namespace ketra::viewer
