/*
 * Reads the text form of the data, where "@" with a code opens a block, "@" alone closes the
 * innermost one, and other lines are told apart by their number within the block. LineReader cuts
 * the bytes of a ByteSource into lines, so a file and bytes in memory take the same path.
 * TextReader::Read converts each line and keeps the stack of open blocks. DataLine just stores
 * fields in the ReaderState; Closing turns them into tree nodes. The state belongs to the caller
 * and is not reset here, so fields a block leaves out keep their earlier values.
 */
#include "viewer/TextReader.h"

#include "util/CodePage.h"
#include "util/Text.h"
#include "viewer/DataTree.h"
#include "viewer/ReaderState.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ketra::viewer {

namespace {

constexpr char CtrlZ = 26;

// Splits the source into lines: a line ends at LF or CR LF, a CR elsewhere is
// dropped, and a last line without LF still counts. Not the shared SplitLines: in
// the text form of the data a lone CR ends no line, and files are read a buffer at
// a time rather than whole.
class LineReader {
public:
    explicit LineReader(const ByteSource& source)
        : source_(source)
    {
    }

    // Returns false when the source ends before giving a byte. After a last line without LF the
    // source is asked once more, and it must report the end again.
    bool Next(std::string& line)
    {
        line.clear();
        bool any = false;
        for (;;) {
            // Refilled when used up, so a line that crosses the buffer's edge, or is longer than
            // the buffer, is joined over several rounds.
            if (pos_ == end_) {
                end_ = source_(buffer_, sizeof buffer_);
                pos_ = 0;
                if (end_ == 0)
                    return any;
            }
            any = true;
            const char* start = buffer_ + pos_;
            const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
            const size_t count = lf ? static_cast<size_t>(lf - start) : end_ - pos_;
            const size_t from = line.size();
            line.append(start, count);
            // Cleans just the part added in this round, since earlier parts have had their CRs
            // taken out. The search first spares lines without a CR the removal.
            if (std::memchr(start, '\r', count))
                line.erase(std::remove(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), '\r'),
                    line.end());
            pos_ += count;
            if (lf) {
                ++pos_;
                return true;
            }
        }
    }

private:
    // A reference, so the source must outlive the reader.
    const ByteSource& source_;
    char buffer_[65536];
    size_t pos_ = 0;
    size_t end_ = 0;
};

enum class Block { None, PM, A, IP, VR, Z, T, IS, Other };

Block BlockOf(std::string_view code)
{
    if (code == "PM")
        return Block::PM;
    if (code == "A")
        return Block::A;
    if (code == "IP")
        return Block::IP;
    if (code == "VR")
        return Block::VR;
    if (code == "Z")
        return Block::Z;
    if (code == "T")
        return Block::T;
    if (code == "IS")
        return Block::IS;
    // Unknown blocks are still put on the stack, so that their "@" closes them and not the block
    // around them.
    return Block::Other;
}

using util::Copy;
using util::WithoutBlanks;

// A time written DDMMYYYYhhmm, as YYYYMMDDhhmm.
std::string TimeStamp(std::string_view line)
{
    // "310120241405" gives "2024", "01", "31" and "1405", that is "202401311405", a form whose
    // text order is also its time order.
    std::string stamp(Copy(line, 5, 4));
    stamp += Copy(line, 3, 2);
    stamp += Copy(line, 1, 2);
    stamp += Copy(line, 9, 4);
    return stamp;
}

class TextReader {
public:
    TextReader(DataTree& tree, ReaderState& state)
        : tree_(tree)
        , state_(state)
    {
    }

    void Read(const ByteSource& source)
    {
        LineReader reader(source);
        // The open blocks, innermost last; the top level is the empty stack.
        struct Open {
            Block block;
            int counter;
        };
        std::vector<Open> open;
        std::string raw;
        while (reader.Next(raw)) {
            if (!raw.empty() && raw.front() == CtrlZ)
                return;
            const std::string line = util::CsKonv(raw, state_.CodePage, 0);
            if (line == "@") {
                // A closing "@" with no block open ends the reading, even if more lines follow.
                if (open.empty())
                    return;
                Closing(open.back().block);
                open.pop_back();
            } else if (!line.empty() && line.front() == '@') {
                const Block block = BlockOf(std::string_view(line).substr(1));
                Opening(block);
                open.push_back({ block, 0 });
            } else if (!open.empty()) {
                Open& current = open.back();
                // Lines count from 1, and empty ones count too, or the fields after them would
                // shift. A nested block has its own counter; the outer one goes on where it
                // stopped. Lines outside any block are dropped.
                ++current.counter;
                DataLine(current.block, current.counter, line);
            }
        }
        // Blocks still open at the end make nothing.
    }

private:
    void Opening(Block block)
    {
        switch (block) {
        case Block::VR:
        case Block::Z:
            // Cleared here and set by T, so when the block closes JeText tells whether a T block
            // was opened since. TextRadky may still hold older lines while it is false.
            state_.JeText = false;
            break;
        case Block::T:
            state_.TextRadky.clear();
            state_.JeText = true;
            break;
        default:
            break;
        }
    }

    void DataLine(Block block, int counter, const std::string& line)
    {
        switch (block) {
        case Block::PM:
            if (counter == 2) {
                state_.TypText = Copy(line, 2, 2);
                state_.OznSoub = Copy(line, 4, 5);
            }
            break;
        case Block::A:
            if (counter == 2)
                state_.JmenoA = line;
            break;
        case Block::IP:
            switch (counter) {
            case 1:
                state_.PacRodCis = line;
                // No line of this form sets it, so without this an earlier patient's value would
                // stay.
                state_.PacTitulZa.clear();
                break;
            case 2:
                state_.PacJmeno = util::UpperCp1250(WithoutBlanks(line));
                break;
            case 3:
                state_.PacPrijmeni = util::UpperCp1250(WithoutBlanks(line));
                break;
            case 4:
                state_.PacTitul = util::UpperCp1250(WithoutBlanks(line));
                break;
            default:
                break;
            }
            break;
        case Block::VR:
            switch (counter) {
            case 1:
                state_.DatumVysetreni = TimeStamp(line);
                break;
            case 2:
                state_.Hodnota = line;
                break;
            case 4:
                // Two columns of 8 characters: 1 to 8 the lower limit, 9 to 16 the upper.
                state_.MezDolni = Copy(line, 1, 8);
                state_.MezHorni = Copy(line, 9, 8);
                break;
            case 5:
                // Fixed columns again: 1 to 8, 9 to 32 and 33 to 44. Blanks are taken out of the
                // code alone.
                state_.SystemKod = WithoutBlanks(Copy(line, 1, 8));
                state_.Komponenta = Copy(line, 9, 24);
                state_.Jednotka = Copy(line, 33, 12);
                break;
            default:
                break;
            }
            break;
        case Block::Z:
            if (counter == 2)
                state_.DatumVysetreni = TimeStamp(line);
            break;
        case Block::T:
            state_.TextRadky.push_back(line);
            break;
        default:
            break;
        }
    }

    void Closing(Block block)
    {
        switch (block) {
        case Block::IP:
            MakePatientAndType(tree_, state_);
            break;
        case Block::VR:
            // The examination node must be in the state before AppendResult runs, which gets
            // nothing but the tree and the state.
            state_.UzelVysetreni = tree_.NodeExist(state_.UzelTyp, state_.DatumVysetreni, true);
            AppendResult(tree_, state_);
            break;
        case Block::Z:
            state_.UzelVysetreni = tree_.NodeExist(state_.UzelTyp, state_.DatumVysetreni, true);
            AppendTextExamination(tree_, state_);
            break;
        case Block::IS:
            state_.TypText += ' ';
            state_.TypText += state_.OznSoub;
            state_.TypText += ' ';
            state_.TypText += state_.JmenoA;
            break;
        default:
            break;
        }
    }

    DataTree& tree_;
    ReaderState& state_;
};

} // namespace

void RozpKetra1(const ByteSource& source, DataTree& tree, ReaderState& state)
{
    TextReader(tree, state).Read(source);
}

void ReadKetra1(std::string_view bytes, DataTree& tree, ReaderState& state)
{
    RozpKetra1(
        [&bytes](char* buffer, size_t size) {
            // Each call moves `bytes` forward by what it copied; once it is empty n is 0, which
            // LineReader takes as the end.
            const size_t n = std::min(size, bytes.size());
            std::memcpy(buffer, bytes.data(), n);
            bytes.remove_prefix(n);
            return n;
        },
        tree, state);
}

void CtiKetra1(
    const QString& path, DataTree& tree, ReaderState& state, std::optional<util::FileIdentity>* read)
{
    QFile file(path);
    const auto fail = [&file, &path] {
        return ReadError(
            QStringLiteral("Soubor %1 nelze přečíst: %2").arg(path, file.errorString()).toStdString());
    };
    if (!file.open(QIODevice::ReadOnly))
        throw fail();
    RozpKetra1(
        [&](char* buffer, size_t size) {
            const qint64 n = file.read(buffer, static_cast<qint64>(size));
            // Must be caught before the cast, which would turn -1 into a huge size. Nodes made up
            // to then stay in the tree.
            if (n < 0)
                throw fail();
            return static_cast<size_t>(n);
        },
        tree, state);
    // Taken from the open handle, so it describes the file that was read even if the path has
    // since come to name another. A failed reading leaves `read` untouched.
    if (read)
        *read = util::IdentityOf(file.handle());
}

} // namespace ketra::viewer
