/*
 * Turns a DataTree into a head and one body string per top-level node, and rebuilds the tree from
 * them. Writer and reader share a field order that nothing in the bytes describes, so a change to
 * one needs the same change in the other. TreeHead and TreeBodies::Body write, while LoadTreeHead
 * makes the top level and LoadTreeBody later fills in one node's children. Both loaders parse
 * their whole input before they touch the tree.
 */
#include "viewer/TreeSnapshot.h"

#include "viewer/DataTree.h"
#include "viewer/LogCoding.h"
#include "viewer/ReaderState.h"

#include <QFile>

#include <algorithm>
#include <unordered_map>

namespace ketra::viewer {

namespace {

// "KTRT" and the form's version: a head of another form is not read.
constexpr std::uint64_t HeadMark = 0x4b5452540001ULL;

// The tag byte before each item of a body. A node is followed by its text, its own items and an
// EndItem; a logged run by file, offset and count; a written run by file, count and that many
// texts.
enum Item : char { EndItem = 0, NodeItem = 1, LoggedRun = 2, WrittenRun = 3 };

// A body nests no deeper than this; a deeper one is not sound.
constexpr int MostDepth = 8;

// The key comes first in a head, in a fixed order, so LoadTreeHead can compare it as plain bytes
// and KeyOfHead can read it without the rest.
void PutKey(std::string& out, const KeptTreeKey& key)
{
    PutFixed(out, HeadMark);
    out += static_cast<char>(key.codePage);
    PutNumber(out, key.files);
    for (std::uint64_t d : key.digest)
        PutFixed(out, d);
    for (std::uint64_t s : key.start)
        PutFixed(out, s);
}

// The runs of records of every parent, by parent and position.
class RunsByParent {
public:
    // Sorts a copy of the tree's runs, so the tree keeps its own order. Runs added to the tree
    // afterwards are not seen here.
    explicit RunsByParent(const DataTree& tree)
        : runs_(tree.Runs())
    {
        std::sort(runs_.begin(), runs_.end(), [](const RecordRun& a, const RecordRun& b) {
            // std::less gives a total order even for pointers to unrelated objects, which the
            // built-in < does not promise.
            return std::less<const TreeNode*>()(a.parent, b.parent)
                || (a.parent == b.parent && a.position < b.position);
        });
    }
    std::pair<const RecordRun*, const RecordRun*> Of(const TreeNode* parent) const
    {
        // Only the parent counts in this search, which fits the sort because the parent is its
        // first criterion. A parent without runs gets an empty range.
        const auto range = std::equal_range(runs_.begin(), runs_.end(), RecordRun { parent, 0, 0, 0, 0 },
            [](const RecordRun& a, const RecordRun& b) {
                return std::less<const TreeNode*>()(a.parent, b.parent);
            });
        return { runs_.data() + (range.first - runs_.begin()),
            runs_.data() + (range.second - runs_.begin()) };
    }

private:
    std::vector<RecordRun> runs_;
};

// Writes the children in order by filling the gaps between the runs with nodes. With five children
// and one run at position 1 of count 3, it writes node 0, the run for children 1 to 3, node 4 and
// the EndItem.
void PutItems(std::string& out, const DataTree& tree, const RunsByParent& runs, const TreeNode& node)
{
    const TreeNodes& children = node.Children();
    const auto [first, last] = runs.Of(&node);
    size_t next = 0;
    const auto putNodes = [&](size_t until) {
        for (; next < until && next < children.size(); ++next) {
            out += static_cast<char>(NodeItem);
            PutText(out, children[next]->Text().View());
            // A node still to be loaded is kept as it came.
            if (const std::string* items = tree.PendingItems(*children[next]))
                out += *items;
            else
                PutItems(out, tree, runs, *children[next]);
        }
    };
    for (const RecordRun* run = first; run != last; ++run) {
        putNodes(run->position);
        // A run can be kept as a place only when it has an offset and its file has a log checksum,
        // with 0 standing for no log. Otherwise its texts are written out.
        if (run->offset != RecordRun::NoLog && tree.SourceLog(run->file) != 0) {
            out += static_cast<char>(LoggedRun);
            PutNumber(out, run->file);
            PutNumber(out, run->offset);
            PutNumber(out, run->count);
        } else {
            out += static_cast<char>(WrittenRun);
            PutNumber(out, run->file);
            PutNumber(out, run->count);
            for (size_t i = run->position; i < run->position + run->count && i < children.size(); ++i)
                PutText(out, children[i]->Text().View());
        }
        // The run's records are covered, so the next gap starts after them.
        next = run->position + run->count;
    }
    putNodes(children.size());
    out += static_cast<char>(EndItem);
}

} // namespace

std::vector<std::uint64_t> PathOf(const DataTree& tree, const TreeNode* node)
{
    std::vector<std::uint64_t> path;
    // Climbs until the node without a parent, which is the top-level one. Indexes are gathered
    // from the bottom up and reversed at the end: the third child of the second top-level node
    // gives 1, 2. A null node gives an empty path.
    for (; node && node->Parent(); node = node->Parent()) {
        const TreeNodes& siblings = node->Parent()->Children();
        path.push_back(
            static_cast<std::uint64_t>(std::find(siblings.begin(), siblings.end(), node) - siblings.begin()));
    }
    if (node) {
        const TreeNodes& made = tree.TopLevelAsMade();
        path.push_back(static_cast<std::uint64_t>(std::find(made.begin(), made.end(), node) - made.begin()));
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::string TreeHead(const DataTree& tree, const ReaderState& state, const KeptTreeKey& key,
    const std::vector<std::uint32_t>& guessedFiles)
{
    std::string head;
    PutKey(head, key);
    PutValues(head, state);
    for (TreeNode* ReaderState::*node : StateNodes) {
        const std::vector<std::uint64_t> path = PathOf(tree, state.*node);
        PutNumber(head, path.size());
        for (std::uint64_t step : path)
            PutNumber(head, step);
    }
    PutNumber(head, tree.SourceCount());
    for (size_t i = 0; i < tree.SourceCount(); ++i) {
        // The name is kept in the file system's own encoding, and LoadTreeHead turns it back with
        // decodeName.
        PutText(head, QFile::encodeName(tree.SourceName(i)).toStdString());
        PutFixed(head, tree.SourceLog(i));
    }
    PutNumber(head, guessedFiles.size());
    for (std::uint32_t file : guessedFiles)
        PutNumber(head, file);
    const TreeNodes& made = tree.TopLevelAsMade();
    PutNumber(head, made.size());
    for (const TreeNode* node : made) {
        PutText(head, node->Text().View());
        // The flag tells LoadTreeHead whether to make the node pending or plain, so a node without
        // children never asks for a body.
        head += tree.IsPending(*node) || !node->Children().empty() ? '\1' : '\0';
    }
    return head;
}

struct TreeBodies::Runs : RunsByParent {
    using RunsByParent::RunsByParent;
};

// The runs are sorted once here and shared by every Body call, so the tree must outlive this
// object and stay unchanged while bodies are written.
TreeBodies::TreeBodies(const DataTree& tree)
    : tree_(tree)
    , runs_(std::make_unique<Runs>(tree))
{
}

// Defined here because unique_ptr needs the complete Runs type to destroy it.
TreeBodies::~TreeBodies() = default;

// The text of `top` is not in its body, since the head holds it.
std::string TreeBodies::Body(const TreeNode& top) const
{
    std::string body;
    PutItems(body, tree_, *runs_, top);
    return body;
}

std::optional<KeptTreeKey> KeyOfHead(std::string_view head)
{
    Input in(head);
    if (in.Fixed() != HeadMark)
        return std::nullopt;
    KeptTreeKey key;
    key.codePage = static_cast<std::uint8_t>(in.Byte());
    key.files = in.Number();
    for (std::uint64_t& d : key.digest)
        d = in.Fixed();
    for (std::uint64_t& s : key.start)
        s = in.Fixed();
    if (!in.Ok())
        return std::nullopt;
    return key;
}

bool LoadTreeHead(std::string_view head, const KeptTreeKey& key, DataTree& tree, ReaderState& state,
    std::vector<std::uint32_t>& guessedFiles)
{
    std::string expected;
    PutKey(expected, key);
    // This one comparison covers the form's mark as well as every field of the key.
    if (head.substr(0, expected.size()) != expected)
        return false;
    Input in(head.substr(expected.size()));
    ReaderState end;
    if (!in.Values(end))
        return false;
    std::vector<std::uint64_t> paths[3];
    for (auto& path : paths) {
        const std::uint64_t steps = in.Number();
        if (steps > 3)
            return false;
        for (std::uint64_t i = 0; i < steps; ++i)
            path.push_back(in.Number());
    }
    const std::uint64_t files = in.Number();
    // The count must agree with the key before it is used to reserve memory.
    if (!in.Ok() || files != key.files)
        return false;
    std::vector<std::pair<std::string_view, std::uint64_t>> sources;
    sources.reserve(files);
    for (std::uint64_t i = 0; i < files && in.Ok(); ++i) {
        // Read in a statement of its own, because the order in which call arguments are evaluated
        // is not fixed and the name must be read before the checksum.
        const std::string_view name = in.Text();
        sources.emplace_back(name, in.Fixed());
    }
    const std::uint64_t guessed = in.Number();
    std::vector<std::uint32_t> guesses;
    for (std::uint64_t i = 0; i < guessed && in.Ok(); ++i) {
        const std::uint64_t file = in.Number();
        if (file >= files)
            return false;
        guesses.push_back(static_cast<std::uint32_t>(file));
    }
    const std::uint64_t tops = in.Number();
    if (!in.Ok())
        return false;
    std::vector<std::pair<std::string_view, bool>> top;
    for (std::uint64_t i = 0; i < tops && in.Ok(); ++i) {
        const std::string_view text = in.Text();
        top.emplace_back(text, in.Byte() != 0);
    }
    if (!in.Ok() || !in.AtEnd())
        return false;
    // Only the first step can be checked before anything is made. Deeper steps are checked below,
    // once the nodes they pass through have children.
    for (const auto& path : paths) {
        if (!path.empty() && path[0] >= top.size())
            return false;
    }

    for (const auto& [name, log] : sources)
        tree.LoadedSource(
            QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size()))), log);
    for (const auto& [text, pending] : top) {
        if (pending)
            tree.LoadedPending(text);
        else
            tree.LoadedNode(nullptr, text);
    }
    for (int i = 0; i < 3; ++i) {
        TreeNode* node = nullptr;
        for (size_t step = 0; step < paths[i].size(); ++step) {
            // Asking a pending node for its children loads them, so this may run the tree's
            // subtree source.
            const TreeNodes& level = step == 0 ? tree.TopLevelAsMade() : node->Children();
            if (paths[i][step] >= level.size())
                return false;
            node = level[paths[i][step]];
        }
        end.*StateNodes[i] = node;
    }
    // The code page stays the caller's. State and guesses are assigned only here at the end, so a
    // false return leaves both as they were.
    end.CodePage = state.CodePage;
    state = std::move(end);
    guessedFiles = std::move(guesses);
    return true;
}

bool LoadTreeBody(std::string_view body, DataTree& tree, TreeNode& top,
    const std::function<std::optional<std::string>(std::uint32_t file)>& log, bool pendingBelow)
{
    // All of it is read and checked first, so that a body that is not sound makes
    // nothing. A node below `top` whose children are records only is made with
    // its items, to be loaded when they are asked for: its files' logs are not
    // read now.
    struct Step {
        // A node is stored before its children, so a parent's index is always lower than the
        // step's own and one forward pass can make the tree.
        size_t parent; // a step's index, or underTop
        Item item;
        std::string_view text;
        std::uint32_t file = 0;
        std::uint32_t offset = RecordRun::NoLog;
        std::uint64_t count = 0;
        size_t itemsFrom = 0; // a node's items in the body
        size_t itemsTo = 0;
        bool nodes = false; // whether a node has nodes among its children
        size_t textsFrom = 0;
        size_t textsTo = 0;
    };
    constexpr size_t underTop = SIZE_MAX;
    std::vector<Step> steps;
    Input in(body);
    // The open nodes, innermost last. The EndItem that closes `top` itself empties the stack and
    // ends the loop.
    std::vector<size_t> parents { underTop };
    while (!parents.empty()) {
        const auto item = static_cast<Item>(in.Byte());
        if (!in.Ok())
            return false;
        if (item == EndItem) {
            // The offset lies past the EndItem, so the node's slice is a complete body that
            // LoadTreeBody can read again.
            if (parents.back() != underTop)
                steps[parents.back()].itemsTo = in.Offset();
            parents.pop_back();
            continue;
        }
        Step step { parents.back(), item, {} };
        if (item == NodeItem) {
            step.text = in.Text();
            step.itemsFrom = in.Offset();
            if (step.parent != underTop)
                steps[step.parent].nodes = true;
            steps.push_back(step);
            // Children of `top` are met with one entry on the stack, so eight levels below it pass
            // and a ninth is refused.
            if (parents.size() > MostDepth)
                return false;
            parents.push_back(steps.size() - 1);
            continue;
        }
        if (item != LoggedRun && item != WrittenRun)
            return false;
        const std::uint64_t file = in.Number();
        if (!in.Ok() || file >= tree.SourceCount())
            return false;
        step.file = static_cast<std::uint32_t>(file);
        if (item == LoggedRun) {
            const std::uint64_t offset = in.Number();
            step.count = in.Number();
            // NoLog is the mark for a run without a place, so it cannot be a real offset. The
            // count must fit the 32 bits it is cast to below.
            if (!in.Ok() || offset >= RecordRun::NoLog || step.count > UINT32_MAX)
                return false;
            step.offset = static_cast<std::uint32_t>(offset);
        } else {
            step.count = in.Number();
            step.textsFrom = in.Offset();
            // The texts are only stepped over here. A count larger than the body stops at the
            // first failed read, which the check after the next tag byte catches.
            for (std::uint64_t i = 0; i < step.count && in.Ok(); ++i)
                in.Text();
        }
        steps.push_back(step);
    }
    if (!in.AtEnd())
        return false;
    // An empty node has just its EndItem, for example items from 10 to 11, and is made at once
    // because there is nothing to load later.
    const auto lazy = [&steps, pendingBelow](size_t i) {
        const Step& step = steps[i];
        return pendingBelow && step.item == NodeItem && !step.nodes && step.itemsTo > step.itemsFrom + 1;
    };

    // The records made now: from the logs of their files, or as they are written.
    std::vector<std::string_view> texts;
    // Holds each log once for all its runs. The texts are views into these strings, which stay in
    // place when the map grows.
    std::unordered_map<std::uint32_t, std::string> logs;
    for (Step& step : steps) {
        if (step.item == NodeItem || (step.parent != underTop && lazy(step.parent)))
            continue;
        const size_t from = texts.size();
        if (step.item == LoggedRun) {
            auto found = logs.find(step.file);
            if (found == logs.end()) {
                std::optional<std::string> kept = log(step.file);
                // Offsets mean something only in the very log they were taken from, so its
                // checksum must match the one the tree holds for that file.
                if (!kept || tree.SourceLog(step.file) == 0 || SumOfLog(*kept) != tree.SourceLog(step.file))
                    return false;
                found = logs.emplace(step.file, std::move(*kept)).first;
            }
            if (!RecordsOfLog(found->second, step.offset, static_cast<std::uint32_t>(step.count),
                    [&texts](std::string_view text) { texts.push_back(text); }))
                return false;
        } else {
            Input written(body.substr(step.textsFrom));
            for (std::uint64_t i = 0; i < step.count; ++i)
                texts.push_back(written.Text());
        }
        // From here on textsFrom is an index into `texts`, no longer an offset in the body.
        step.textsFrom = from;
        step.textsTo = texts.size();
    }

    std::vector<TreeNode*> made(steps.size(), nullptr);
    std::vector<std::string_view> run;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // Runs under a pending node are left out, as they are already in the items kept with it.
        if (step.parent != underTop && (lazy(step.parent) || !made[step.parent]))
            continue;
        TreeNode* const parent = step.parent == underTop ? &top : made[step.parent];
        if (lazy(i)) {
            tree.LoadedPending(
                parent, step.text, std::string(body.substr(step.itemsFrom, step.itemsTo - step.itemsFrom)));
        } else if (step.item == NodeItem) {
            made[i] = tree.LoadedNode(parent, step.text);
        } else {
            run.assign(texts.begin() + static_cast<std::ptrdiff_t>(step.textsFrom),
                texts.begin() + static_cast<std::ptrdiff_t>(step.textsTo));
            // A written run still has NoLog as its offset, so PutItems would write its texts out
            // again.
            tree.LoadedRecords(parent, step.file, step.offset, run);
        }
    }
    return true;
}

} // namespace ketra::viewer
