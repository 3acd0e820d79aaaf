#pragma once

#include "util/FileIdentity.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace ketra::viewer {

class DataTree;
struct ReaderState;

// A text-form file could not be opened or read. The message is Czech (UTF-8).
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills `buffer` with up to `size` bytes and returns how many; 0 at the end.
// Throws ReadError when reading fails.
using ByteSource = std::function<size_t(char* buffer, size_t size)>;

// Reads one ".11n" file into the tree. Throws ReadError when the file cannot be
// opened or read; what was made before the failure stays in the tree. `read`,
// when given, gets the identity of the file as it stood once it was read.
void CtiKetra1(const QString& path, DataTree& tree, ReaderState& state,
    std::optional<util::FileIdentity>* read = nullptr);

// Reads text-form data block by block from `source`: blocks nest to any depth
// (the open blocks are kept on the heap, not on the call stack).
void RozpKetra1(const ByteSource& source, DataTree& tree, ReaderState& state);

// RozpKetra1 over bytes in memory.
void ReadKetra1(std::string_view bytes, DataTree& tree, ReaderState& state);

} // namespace ketra::viewer
