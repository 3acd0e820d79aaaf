#include "viewer/ReadingLog.h"

#include "viewer/LogCoding.h"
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
        nodes[i] = state.*StateNodes[i];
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
    // A file's log is a few KiB: room for it at once.
    ops_.reserve(4096);
    for (std::uint32_t i = 0; i < 3; ++i) {
        if (TreeNode* node = start.*StateNodes[i])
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
    // Records come in runs under one examination: the last answer mostly holds
    // (a node's reference never changes once it has one).
    if (node == lastNode_)
        return lastRef_;
    const auto it = refs_.find(node);
    if (it != refs_.end()) {
        lastNode_ = node;
        lastRef_ = it->second;
        return it->second;
    }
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
    const size_t begin = ops_.size();
    ops_ += static_cast<char>(RecordOp);
    PutNumber(ops_, RefOf(parent));
    PutText(ops_, text);
    tree_.PlaceRecord(begin, ops_.size());
}

std::optional<std::string> ReadingRecorder::Finish(const ReaderState& end, bool guessedEncoding)
{
    std::string log = std::move(ops_);
    log += static_cast<char>(End);
    PutValues(log, end);
    for (TreeNode* ReaderState::*node : StateNodes)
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
    if (!check.Ok() || !check.Values(end))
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
    for (size_t at = in.Offset(); true; at = in.Offset()) {
        const char op = in.Byte();
        if (op == End)
            break;
        TreeNode* const parent = nodes[in.Number()];
        const std::string_view text = in.Text();
        switch (op) {
        case AppendOp:
            nodes.push_back(tree.Append(parent, text));
            break;
        case RecordOp:
            tree.PlaceRecord(at, in.Offset());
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
        end.*StateNodes[i] = nodes[endRefs[i]];
    state = std::move(end);
    guessedEncoding = guessed;
    return true;
}

std::optional<std::uint64_t> SumOfLog(std::string_view log)
{
    std::uint64_t sum = 0;
    if (log.size() < sizeof sum)
        return std::nullopt;
    std::memcpy(&sum, log.data() + log.size() - sizeof sum, sizeof sum);
    if (Checksum(log.substr(0, log.size() - sizeof sum), 0x6c6f67) != sum)
        return std::nullopt;
    return sum;
}

std::uint64_t EndingSumOfLog(std::string_view log)
{
    std::uint64_t sum = 0;
    if (log.size() >= sizeof sum)
        std::memcpy(&sum, log.data() + log.size() - sizeof sum, sizeof sum);
    return sum;
}

bool RecordsOfLog(std::string_view log, std::uint32_t offset, std::uint32_t count,
    const std::function<void(std::string_view)>& record)
{
    if (offset >= log.size())
        return false;
    Input in(log.substr(offset));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (in.Byte() != RecordOp)
            return false;
        in.Number();
        const std::string_view text = in.Text();
        if (!in.Ok())
            return false;
        record(text);
    }
    return true;
}

} // namespace ketra::viewer
