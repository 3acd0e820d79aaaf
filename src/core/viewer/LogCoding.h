#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ketra::viewer {

struct ReaderState;
class TreeNode;

// The byte forms that the viewer's index keeps: numbers of 7 bits a byte, texts
// with their size before them, and the reader state's values.

void PutNumber(std::string& out, std::uint64_t n);
void PutText(std::string& out, std::string_view text);
void PutFixed(std::string& out, std::uint64_t n);
// The state's values without its node pointers.
void PutValues(std::string& out, const ReaderState& state);

// A hash that is the same in every process and every build, since the index
// outlives them (Qt's own hashes are seeded per process).
std::uint64_t Checksum(std::string_view bytes, std::uint64_t seed);

// The state's node pointers, in the order the forms keep them.
extern TreeNode* ReaderState::*const StateNodes[3];

// Reads what Put* wrote; every read fails (and stays failed) past the end.
class Input {
public:
    explicit Input(std::string_view bytes)
        : whole_(bytes)
        , rest_(bytes)
    {
    }
    bool Ok() const { return ok_; }
    bool AtEnd() const { return rest_.empty(); }
    // How far it has read.
    size_t Offset() const { return whole_.size() - rest_.size(); }
    char Byte()
    {
        if (rest_.empty()) {
            ok_ = false;
            return 0;
        }
        const char c = rest_.front();
        rest_.remove_prefix(1);
        return c;
    }
    std::uint64_t Number()
    {
        std::uint64_t n = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const auto c = static_cast<unsigned char>(Byte());
            n |= std::uint64_t(c & 0x7f) << shift;
            if (!(c & 0x80))
                return n;
        }
        ok_ = false;
        return 0;
    }
    std::uint64_t Fixed();
    std::string_view Text()
    {
        const std::uint64_t size = Number();
        if (!ok_ || size > rest_.size()) {
            ok_ = false;
            return {};
        }
        const std::string_view text = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return text;
    }
    bool Values(ReaderState& state);

private:
    std::string_view whole_;
    std::string_view rest_;
    bool ok_ = true;
};

} // namespace ketra::viewer
