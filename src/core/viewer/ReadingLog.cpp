#include "viewer/ReadingLog.h"

#include "viewer/ReaderState.h"

#include <cstring>

namespace ketra::viewer {

namespace {

enum Op : char {
    End = 0,
    FoundOp = 1,
    FoundCreate = 2,
    FoundForced = 3,
    FoundCreateForced = 4,
    AppendOp = 5,
    RecordOp = 6
};

// The first references stand for no node and the start state's three nodes.
constexpr std::uint32_t StartRefs = 4;

std::string ReaderState::*const Texts[]
    = { &ReaderState::PacRodCis, &ReaderState::PacJmeno, &ReaderState::PacPrijmeni, &ReaderState::PacTitul,
          &ReaderState::PacTitulZa, &ReaderState::TypText, &ReaderState::OznSoub, &ReaderState::TypOdesm,
          &ReaderState::JmenoA, &ReaderState::DatumVysetreni, &ReaderState::Komponenta, &ReaderState::Hodnota,
          &ReaderState::Jednotka, &ReaderState::MezDolni, &ReaderState::MezHorni, &ReaderState::SystemKod };

TreeNode* ReaderState::*const Nodes[]
    = { &ReaderState::UzelPacient, &ReaderState::UzelTyp, &ReaderState::UzelVysetreni };

void PutNumber(std::string& out, std::uint64_t n)
{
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

// The state's values without its node pointers.
void PutValues(std::string& out, const ReaderState& state)
{
    for (std::string ReaderState::*text : Texts)
        PutText(out, state.*text);
    out += state.JeText ? '\1' : '\0';
    PutNumber(out, state.TextRadky.size());
    for (const std::string& line : state.TextRadky)
        PutText(out, line);
}

// A hash that is the same in every process and every build, since the index
// outlives them (Qt's own hashes are seeded per process).
std::uint64_t Checksum(std::string_view bytes, std::uint64_t seed)
{
    const auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    };
    std::uint64_t h = mix(seed ^ bytes.size());
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        h = mix(h ^ word) + 0x9e3779b97f4a7c15ULL;
    }
    std::uint64_t last = 0;
    if (i < bytes.size())
        std::memcpy(&last, bytes.data() + i, bytes.size() - i);
    return mix(h ^ last ^ (std::uint64_t(bytes.size() - i) << 56));
}

// Reads what Put* wrote; every read fails (and stays failed) past the end.
class Input {
public:
    explicit Input(std::string_view bytes)
        : rest_(bytes)
    {
    }
    bool Ok() const { return ok_; }
    bool AtEnd() const { return rest_.empty(); }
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

private:
    std::string_view rest_;
    bool ok_ = true;
};

bool GetValues(Input& in, ReaderState& state)
{
    for (std::string ReaderState::*text : Texts)
        state.*text = in.Text();
    state.JeText = in.Byte() != 0;
    const std::uint64_t lines = in.Number();
    if (!in.Ok())
        return false;
    state.TextRadky.clear();
    for (std::uint64_t i = 0; i < lines && in.Ok(); ++i)
        state.TextRadky.emplace_back(in.Text());
    return in.Ok();
}

} // namespace

StartKey StartKeyOf(const ReaderState& state, DataTree& tree, bool withCodePage)
{
    thread_local std::string bytes;
    bytes.clear();
    bytes += withCodePage ? static_cast<char>(state.CodePage) : '\xff';
    PutValues(bytes, state);
    // A lookup meets a start node when it asks its parent for its text and the node
    // is the one found by it; the parent is known to the file by these relations.
    TreeNode* nodes[3];
    for (int i = 0; i < 3; ++i)
        nodes[i] = state.*Nodes[i];
    for (TreeNode* node : nodes) {
        if (!node) {
            bytes += '\0';
            continue;
        }
        char relations = 1;
        if (tree.FoundByText(node))
            relations |= 2;
        if (!node->Parent())
            relations |= 4;
        for (int j = 0; j < 3; ++j) {
            if (nodes[j] && node->Parent() == nodes[j])
                relations |= static_cast<char>(8 << j);
        }
        bytes += relations;
        for (TreeNode* other : nodes)
            bytes += node == other ? '\1' : '\0';
        PutText(bytes, node->Text().View());
    }
    return { Checksum(bytes, 0x6b6574726131), Checksum(bytes, 0x696e64657832) };
}

ReadingRecorder::ReadingRecorder(DataTree& tree, const ReaderState& start)
    : tree_(tree)
    , forced_(StartRefs, false)
{
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (TreeNode* node = start.*Nodes[i])
            refs_.emplace(node, 1 + i);
    }
    tree_.SetRecorder(this);
}

ReadingRecorder::~ReadingRecorder()
{
    tree_.SetRecorder(nullptr);
}

std::uint32_t ReadingRecorder::RefOf(TreeNode* node)
{
    if (!node)
        return 0;
    const auto it = refs_.find(node);
    if (it != refs_.end())
        return it->second;
    // A node the file did not get from its start or from its own steps.
    keepable_ = false;
    return 0;
}

void ReadingRecorder::NewRef(TreeNode* node, bool forced)
{
    const auto ref = static_cast<std::uint32_t>(forced_.size());
    forced_.push_back(forced);
    if (node)
        refs_.emplace(node, ref);
}

void ReadingRecorder::Found(
    TreeNode* parent, std::string_view text, bool create, bool forceNew, TreeNode* result)
{
    const std::uint32_t parentRef = RefOf(parent);
    ops_ += static_cast<char>(
        forceNew ? (create ? FoundCreateForced : FoundForced) : (create ? FoundCreate : FoundOp));
    PutNumber(ops_, parentRef);
    PutText(ops_, text);
    if (!forceNew && result) {
        // The node found is one met before: the same lookup meets it again anywhere
        // only when it came from an earlier lookup, or is a start node asked of a
        // parent whose relation to it the start key fixes.
        const auto it = refs_.find(result);
        if (it != refs_.end() && (forced_[it->second] || (it->second < StartRefs && parentRef >= StartRefs)))
            keepable_ = false;
    }
    NewRef(result, forceNew);
}

void ReadingRecorder::Appended(TreeNode* parent, std::string_view text, TreeNode* result)
{
    ops_ += static_cast<char>(AppendOp);
    PutNumber(ops_, RefOf(parent));
    PutText(ops_, text);
    NewRef(result, true);
}

void ReadingRecorder::AppendedRecord(TreeNode* parent, std::string_view text)
{
    ops_ += static_cast<char>(RecordOp);
    PutNumber(ops_, RefOf(parent));
    PutText(ops_, text);
}

std::optional<std::string> ReadingRecorder::Finish(const ReaderState& end, bool guessedEncoding)
{
    std::string log = std::move(ops_);
    log += static_cast<char>(End);
    PutValues(log, end);
    for (TreeNode* ReaderState::*node : Nodes)
        PutNumber(log, RefOf(end.*node));
    log += guessedEncoding ? '\1' : '\0';
    if (!keepable_)
        return std::nullopt;
    const std::uint64_t sum = Checksum(log, 0x6c6f67);
    char tail[sizeof sum];
    std::memcpy(tail, &sum, sizeof sum);
    log.append(tail, sizeof tail);
    return log;
}

bool Replay(std::string_view log, DataTree& tree, ReaderState& state, bool& guessedEncoding)
{
    std::uint64_t sum = 0;
    if (log.size() < sizeof sum)
        return false;
    std::memcpy(&sum, log.data() + log.size() - sizeof sum, sizeof sum);
    log.remove_suffix(sizeof sum);
    if (Checksum(log, 0x6c6f67) != sum)
        return false;
    // First through the whole log without changing anything, so that a log that
    // is not sound leaves the tree as it was.
    Input check(log);
    std::uint64_t refs = StartRefs;
    for (char op = check.Byte(); check.Ok() && op != End; op = check.Byte()) {
        if (op < FoundOp || op > RecordOp || check.Number() >= refs)
            return false;
        check.Text();
        if (op != RecordOp)
            ++refs;
    }
    ReaderState end;
    if (!check.Ok() || !GetValues(check, end))
        return false;
    std::uint64_t endRefs[3];
    for (std::uint64_t& ref : endRefs) {
        ref = check.Number();
        if (ref >= refs)
            return false;
    }
    const bool guessed = check.Byte() != 0;
    if (!check.Ok() || !check.AtEnd())
        return false;

    std::vector<TreeNode*> nodes { nullptr, state.UzelPacient, state.UzelTyp, state.UzelVysetreni };
    nodes.reserve(refs);
    Input in(log);
    for (char op = in.Byte(); op != End; op = in.Byte()) {
        TreeNode* const parent = nodes[in.Number()];
        const std::string_view text = in.Text();
        switch (op) {
        case AppendOp:
            nodes.push_back(tree.Append(parent, text));
            break;
        case RecordOp:
            tree.AppendRecord(parent, text);
            break;
        default:
            nodes.push_back(tree.NodeExist(parent, text, op == FoundCreate || op == FoundCreateForced,
                op == FoundForced || op == FoundCreateForced));
            break;
        }
    }
    end.CodePage = state.CodePage;
    for (int i = 0; i < 3; ++i)
        end.*Nodes[i] = nodes[endRefs[i]];
    state = std::move(end);
    guessedEncoding = guessed;
    return true;
}

} // namespace ketra::viewer
