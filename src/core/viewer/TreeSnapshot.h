#pragma once

#include "viewer/ReadingLog.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ketra::viewer {

class DataTree;
class TreeNode;
struct ReaderState;

// What a kept tree was read from: the code page, how many data files, a digest
// of their names and identities in order, and the start state's key.
struct KeptTreeKey {
    std::uint8_t codePage = 0;
    std::uint64_t files = 0;
    std::array<std::uint64_t, 2> digest {};
    StartKey start {};
    bool operator==(const KeptTreeKey&) const = default;
};

// A tree kept in two parts: a head with the key, the end state, the files read
// (with their logs' checksums and which were read as Windows-1250 by guess) and
// the top-level nodes in the order made; and for each top-level node a body with
// its subtree, whose records are kept as places in the files' logs (or as texts
// where a file has no log). A body is loaded only when its node's children are
// first asked for.

std::string TreeHead(const DataTree& tree, const ReaderState& state, const KeptTreeKey& key,
    const std::vector<std::uint32_t>& guessedFiles);

// The bodies of one tree's top-level nodes (which must be loaded).
class TreeBodies {
public:
    explicit TreeBodies(const DataTree& tree);
    ~TreeBodies();
    TreeBodies(const TreeBodies&) = delete;
    TreeBodies& operator=(const TreeBodies&) = delete;
    std::string Body(const TreeNode& top) const;

private:
    struct Runs;
    const DataTree& tree_;
    std::unique_ptr<Runs> runs_;
};

// Where `node` stands: its top-level node's ordinal (in the order made), then
// its index under each parent.
std::vector<std::uint64_t> PathOf(const DataTree& tree, const TreeNode* node);

// The key a head was kept for; none when it is not a head of this form.
std::optional<KeptTreeKey> KeyOfHead(std::string_view head);

// Makes the kept tree's top level in the empty `tree` (its nodes' children
// pending) with its sources, and the end state; false when `head` is not sound
// or was kept for another key (`tree` is then to be emptied). The nodes the
// state points at are loaded, so the tree's subtree source is set before.
bool LoadTreeHead(std::string_view head, const KeptTreeKey& key, DataTree& tree, ReaderState& state,
    std::vector<std::uint32_t>& guessedFiles);

// Makes the children of `top` from `body`, with the logs of its files as `log`
// gives them (none when it cannot); false and nothing made when the body or a
// log does not hold what it should. With `pendingBelow`, a node below `top`
// whose children are all records is made pending (DataTree::LoadedPending with
// its items), for the tree's source to load with this again.
bool LoadTreeBody(std::string_view body, DataTree& tree, TreeNode& top,
    const std::function<std::optional<std::string>(std::uint32_t file)>& log, bool pendingBelow = true);

} // namespace ketra::viewer
