#pragma once

#include <QLocale>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ketra::viewer {

struct ReaderState;

class TreeNode;

// The children of a node in order.
using TreeNodes = std::vector<TreeNode*>;

// One node of the received-data tree: a Windows-1250 text and its ordered
// children. Level 0 patients, 1 examination types, 2 examinations, 3 records.
// Nodes and their texts live in the tree's own storage, so that the hundreds of
// thousands of records of a large directory cost no allocation of their own;
// only a node that has children gets a child list.
class TreeNode {
public:
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    // The text is kept right behind the node.
    std::string_view Text() const { return { reinterpret_cast<const char*>(this + 1), size_ }; }
    // None for a top-level node.
    TreeNode* Parent() const { return parent_; }
    const TreeNodes& Children() const;
    // Depth: top-level nodes are level 0.
    int Level() const;

private:
    friend class DataTree;

    // The tree copies the text of `size` bytes behind the node.
    TreeNode(std::uint32_t size, TreeNode* parent)
        : parent_(parent)
        , size_(size)
    {
    }

    struct ChildList {
        TreeNodes nodes;
        // First child for each text; built once a node has many children so that
        // a lookup does not walk thousands of siblings.
        std::unique_ptr<std::unordered_map<std::string_view, TreeNode*>> index;

        TreeNode* Find(std::string_view text);
        void Add(TreeNode* child);
    };

    TreeNode* parent_;
    ChildList* children_ = nullptr; // kept by the tree
    std::uint32_t size_;
};

// The tree owns its nodes; readers keep plain pointers into it, valid until the
// tree is emptied or destroyed.
class DataTree {
public:
    DataTree();
    ~DataTree();
    DataTree(const DataTree&) = delete;
    DataTree& operator=(const DataTree&) = delete;

    const TreeNodes& TopLevel() const { return root_.Children(); }
    bool Empty() const { return TopLevel().empty(); }
    // Total number of nodes, for figures and checks.
    size_t NodeCount() const { return nodeCount_; }

    // The first child of `parent` (the top level for none) whose text equals `text`
    // byte for byte. When there is none and `create` is set, or always when
    // `forceNew` is set, a new last child is appended and returned. Otherwise the
    // node found, or none.
    TreeNode* NodeExist(TreeNode* parent, std::string_view text, bool create, bool forceNew = false);

    // Appends a new last child without searching (records); none appends at the top level.
    TreeNode* Append(TreeNode* parent, std::string_view text);

    // Sorts only the top level by the texts with the locale's case-sensitive
    // collation; equal texts keep their order.
    void SortTopLevel(const QLocale& locale);

    void Clear();

private:
    TreeNode& ParentOrRoot(TreeNode* parent) { return parent ? *parent : root_; }
    TreeNode::ChildList& ChildrenOf(TreeNode& node);
    // A new node with its own copy of `text` right behind it.
    TreeNode* MakeNode(std::string_view text, TreeNode* parent);

    // Storage that lives as long as the tree: large blocks, handed out front to
    // back and freed whole, so that nodes cost no allocation and no teardown
    // of their own.
    struct Block {
        char* data;
        size_t size;
    };
    void FreeBlocks();

    TreeNode root_;
    size_t nodeCount_ = 0;
    std::deque<TreeNode::ChildList> childLists_;
    std::vector<Block> blocks_;
    char* free_ = nullptr;
    size_t left_ = 0;
};

// The tree as text: one node per line in tree order, two blanks of indent per
// level, each line ending with LF (Windows-1250).
std::string TreeListing(const DataTree& tree);
// The same text handed to `write` in pieces of whole lines as it is made, so that a
// large tree's listing is never held whole.
void WriteTreeListing(const DataTree& tree, const std::function<void(std::string_view)>& write);

// The patient caption: surname, first name, title and birth number joined by
// single blanks as they stand.
std::string PatientCaption(const ReaderState& state);

// The examination-type caption of a TypText value: the department name for the
// code before the first blank, upper-cased, then " - " and the rest.
std::string TypNaz(std::string_view typText);

} // namespace ketra::viewer
