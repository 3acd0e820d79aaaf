/*
 * Turns numbers, texts and the reader state's values into bytes and back, and sums such bytes into
 * a 64-bit hash. The Put functions append to a string; Input takes the same items off the front of
 * a view in the same order. No item carries a tag, so writer and reader must agree on the
 * sequence.
 */
#include "viewer/LogCoding.h"

#include "viewer/ReaderState.h"

#include <cstring>

namespace ketra::viewer {

namespace {

// PutValues and Values both walk this table, so its order is the stored order: moving, adding or
// taking out an entry changes the meaning of bytes already stored.
std::string ReaderState::*const Texts[]
    = { &ReaderState::PacRodCis, &ReaderState::PacJmeno, &ReaderState::PacPrijmeni, &ReaderState::PacTitul,
          &ReaderState::PacTitulZa, &ReaderState::TypText, &ReaderState::OznSoub, &ReaderState::TypOdesm,
          &ReaderState::JmenoA, &ReaderState::DatumVysetreni, &ReaderState::Komponenta, &ReaderState::Hodnota,
          &ReaderState::Jednotka, &ReaderState::MezDolni, &ReaderState::MezHorni, &ReaderState::SystemKod };

} // namespace

TreeNode* ReaderState::*const StateNodes[3]
    = { &ReaderState::UzelPacient, &ReaderState::UzelTyp, &ReaderState::UzelVysetreni };

void PutNumber(std::string& out, std::uint64_t n)
{
    // The low 7 bits go first, and the high bit says that more follow: 300 becomes 0xAC 0x02.
    while (n >= 0x80) {
        out += static_cast<char>(0x80 | (n & 0x7f));
        n >>= 7;
    }
    out += static_cast<char>(n);
}

void PutText(std::string& out, std::string_view text)
{
    PutNumber(out, text.size());
    out += text;
}

void PutFixed(std::string& out, std::uint64_t n)
{
    char bytes[sizeof n];
    // The bytes keep the machine's own order, as Fixed() copies them back the same way.
    std::memcpy(bytes, &n, sizeof n);
    out.append(bytes, sizeof bytes);
}

void PutValues(std::string& out, const ReaderState& state)
{
    for (std::string ReaderState::*text : Texts)
        PutText(out, state.*text);
    out += state.JeText ? '\1' : '\0';
    PutNumber(out, state.TextRadky.size());
    for (const std::string& line : state.TextRadky)
        PutText(out, line);
}

std::uint64_t Checksum(std::string_view bytes, std::uint64_t seed)
{
    const auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    };
    const auto word = [&bytes](size_t at) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + at, sizeof w);
        return w;
    };
    // Four words at a time, each into a lane of its own: the lanes' multiplications
    // do not wait for each other (a log of many KiB is summed each time it is kept).
    std::uint64_t lanes[4];
    for (std::uint64_t l = 0; l < 4; ++l)
        lanes[l] = mix(seed ^ bytes.size() ^ (0x9e3779b97f4a7c15ULL * (l + 1)));
    size_t i = 0;
    for (; i + 32 <= bytes.size(); i += 32) {
        for (size_t l = 0; l < 4; ++l)
            lanes[l] = mix(lanes[l] ^ word(i + 8 * l)) + 0x9e3779b97f4a7c15ULL;
    }
    std::uint64_t h = mix(lanes[0] ^ mix(lanes[1] ^ mix(lanes[2] ^ mix(lanes[3]))));
    for (; i + 8 <= bytes.size(); i += 8)
        h = mix(h ^ word(i)) + 0x9e3779b97f4a7c15ULL;
    std::uint64_t last = 0;
    if (i < bytes.size())
        std::memcpy(&last, bytes.data() + i, bytes.size() - i);
    return mix(h ^ last ^ (std::uint64_t(bytes.size() - i) << 56));
}

std::uint64_t Input::Fixed()
{
    std::uint64_t n = 0;
    // Emptying the rest makes the reads that follow fail as well.
    if (rest_.size() < sizeof n) {
        ok_ = false;
        rest_ = {};
        return 0;
    }
    std::memcpy(&n, rest_.data(), sizeof n);
    rest_.remove_prefix(sizeof n);
    return n;
}

bool Input::Values(ReaderState& state)
{
    for (std::string ReaderState::*text : Texts)
        state.*text = Text();
    state.JeText = Byte() != 0;
    const std::uint64_t lines = Number();
    if (!ok_)
        return false;
    state.TextRadky.clear();
    // The count comes from the stored bytes and may be far too large, so the loop also ends at the
    // first text that fails. On false the state is left partly overwritten.
    for (std::uint64_t i = 0; i < lines && ok_; ++i)
        state.TextRadky.emplace_back(Text());
    return ok_;
}

} // namespace ketra::viewer
