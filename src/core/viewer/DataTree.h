#pragma once

#include <QLocale>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ketra::viewer {

struct ReaderState;

// One node of the received-data tree: a Windows-1250 text and its ordered
// children. Level 0 patients, 1 examination types, 2 examinations, 3 records.
class TreeNode {
public:
    explicit TreeNode(std::string text, TreeNode* parent);
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;
    ~TreeNode();

    const std::string& Text() const { return text_; }
    // None for a top-level node.
    TreeNode* Parent() const { return parent_; }
    const std::vector<std::unique_ptr<TreeNode>>& Children() const { return children_; }
    // Depth: top-level nodes are level 0.
    int Level() const;

private:
    friend class DataTree;
    using ChildIndex = std::unordered_map<std::string_view, TreeNode*>;

    TreeNode* FindChild(std::string_view text);
    TreeNode* AppendChild(std::unique_ptr<TreeNode> child);

    std::string text_;
    TreeNode* parent_;
    std::vector<std::unique_ptr<TreeNode>> children_;
    // First child for each text; built once a node has many children so that a
    // lookup does not walk thousands of siblings.
    std::unique_ptr<ChildIndex> index_;
};

// The tree owns its nodes; readers keep plain pointers into it.
class DataTree {
public:
    DataTree();

    const std::vector<std::unique_ptr<TreeNode>>& TopLevel() const { return root_.children_; }
    bool Empty() const { return root_.children_.empty(); }
    // Total number of nodes, for figures and checks.
    size_t NodeCount() const;

    // The first child of `parent` (the top level for none) whose text equals `text`
    // byte for byte. When there is none and `create` is set, or always when
    // `forceNew` is set, a new last child is appended and returned. Otherwise the
    // node found, or none.
    TreeNode* NodeExist(TreeNode* parent, std::string_view text, bool create, bool forceNew = false);

    // Appends a new last child without searching (records); none appends at the top level.
    TreeNode* Append(TreeNode* parent, std::string text);

    // Sorts only the top level by the texts with the locale's case-sensitive
    // collation; equal texts keep their order.
    void SortTopLevel(const QLocale& locale);

    void Clear();

private:
    TreeNode& ParentOrRoot(TreeNode* parent) { return parent ? *parent : root_; }

    TreeNode root_;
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
