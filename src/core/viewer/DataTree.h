#pragma once

#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ketra::viewer {

struct ReaderState;

class DataTree;
class TreeNode;

// The children of a node in order.
using TreeNodes = std::vector<TreeNode*>;

// A node's text as read: in the tree's storage, or composed for a record that
// is kept as a reference to an earlier one (see DataTree::AppendRecord). It lives
// on the stack of its reader and cannot be copied or moved, so a view of it is
// valid as long as the object is. A temporary's text is gone at the end of its
// expression, so a temporary does not convert to a view by itself; View() on one
// is for use within the expression.
class NodeText {
public:
    NodeText(const NodeText&) = delete;
    NodeText& operator=(const NodeText&) = delete;
    ~NodeText() = default;

    std::string_view View() const { return view_; }
    operator std::string_view() const& { return view_; }
    operator std::string_view() const&& = delete;

    friend bool operator==(const NodeText& text, std::string_view other) { return text.view_ == other; }

private:
    friend class TreeNode;
    explicit NodeText(const TreeNode& node);

    std::string_view view_;
    // A composed text: in place when it is as short as records are, else on the heap.
    std::array<char, 120> inPlace_;
    std::string long_;
};

// One node of the received-data tree: a Windows-1250 text and its ordered
// children. Level 0 patients, 1 examination types, 2 examinations, 3 records.
// Nodes and their texts live in the tree's own storage, so that the hundreds of
// thousands of records of a large directory cost no allocation of their own;
// only a node that has children gets a child list.
class TreeNode {
public:
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    NodeText Text() const { return NodeText(*this); }
    // None for a top-level node.
    TreeNode* Parent() const { return parent_; }
    const TreeNodes& Children() const;
    // Depth: top-level nodes are level 0.
    int Level() const;

private:
    friend class DataTree;
    friend class NodeText;

    // How the text is kept, in the top bits of `sizeKind_`; the rest is the size of
    // what is stored right behind the node.
    enum Kind : std::uint32_t {
        Whole = 0, // the text itself
        Same = 1U << 30, // nothing: the text of record `link_`
        WithValue = 2U << 30, // the value: record `link_`'s text with this value in place of its own
    };
    static constexpr std::uint32_t KindBits = 3U << 30;

    TreeNode(TreeNode* parent, std::uint32_t sizeKind, std::uint32_t link)
        : parent_(parent)
        , sizeKind_(sizeKind)
        , link_(link)
    {
    }

    std::uint32_t KindOf() const { return sizeKind_ & KindBits; }
    std::string_view Stored() const
    {
        return { reinterpret_cast<const char*>(this + 1), sizeKind_ & ~KindBits };
    }
    // The tree that holds the node, kept at the start of its block.
    const DataTree& Tree() const;
    // The text of a node that is not composed: it stays where it is while the tree lives.
    std::string_view LastingText() const;

    struct ChildList {
        TreeNodes nodes;
        // Children still to be loaded: 1 + the ordinal of a top-level node, or
        // 1 + the index of another's items; 0 when they are here.
        std::uint32_t pending = 0;
        // First child for each text; built once a node has many children so that
        // a lookup does not walk thousands of siblings.
        // None while a child's text is composed when read: it cannot be a key.
        std::unique_ptr<std::unordered_map<std::string_view, TreeNode*>> index;

        TreeNode* Find(std::string_view text);
        void Add(TreeNode* child);
    };

    TreeNode* parent_;
    std::uint32_t sizeKind_;
    // Whole: 1 + the index of the node's child list, 0 while it has none.
    // Same and WithValue: the index of the record whose text this one repeats.
    std::uint32_t link_;
};

// Sees each change that readers make to a tree, in order, so that what one file
// added can be kept and made again without reading the file.
class TreeRecorder {
public:
    virtual ~TreeRecorder() = default;
    // NodeExist returned `result`.
    virtual void Found(TreeNode* parent, std::string_view text, bool create, bool forceNew, TreeNode* result)
        = 0;
    virtual void Appended(TreeNode* parent, std::string_view text, TreeNode* result) = 0;
    virtual void AppendedRecord(TreeNode* parent, std::string_view text) = 0;
};

// Where a run of records appended one after another came from: the file (its
// index among the tree's sources), where the first of them lies in that file's
// log (NoLog: it has none), how many, and the position of the first among the
// parent's children.
struct RecordRun {
    static constexpr std::uint32_t NoLog = UINT32_MAX;
    const TreeNode* parent;
    std::uint32_t file;
    std::uint32_t offset;
    std::uint32_t count;
    std::uint32_t position;
};

// Where the children of nodes kept out of memory come from.
class SubtreeSource {
public:
    virtual ~SubtreeSource() = default;
    // Makes the children of `node` with DataTree's Loaded* calls: of a top-level
    // node by its ordinal (the order it was made in), of another by the `items`
    // it was made with. Each node is asked for once, the first time its
    // children are asked for, and its children have to be made: there is no
    // one to tell of a failure.
    virtual void LoadTop(DataTree& tree, TreeNode& node, std::uint32_t ordinal) = 0;
    virtual void LoadItems(DataTree& tree, TreeNode& node, std::string_view items) = 0;
};

// The tree owns its nodes; readers keep plain pointers into it, valid until the
// tree is emptied or destroyed.
class DataTree {
public:
    DataTree();
    ~DataTree();
    DataTree(const DataTree&) = delete;
    DataTree& operator=(const DataTree&) = delete;

    const TreeNodes& TopLevel() const { return top_.nodes; }
    bool Empty() const { return TopLevel().empty(); }
    // Total number of nodes, for figures and checks.
    size_t NodeCount() const { return nodeCount_; }

    // The first child of `parent` (the top level for none) whose text equals `text`
    // byte for byte. When there is none and `create` is set, or always when
    // `forceNew` is set, a new last child is appended and returned. Otherwise the
    // node found, or none.
    TreeNode* NodeExist(TreeNode* parent, std::string_view text, bool create, bool forceNew = false);

    // Appends a new last child without searching; none appends at the top level.
    TreeNode* Append(TreeNode* parent, std::string_view text);

    // Appends a record: a new last child that never gets children of its own.
    // Records repeat each other but for their value (the field between the second
    // and the third "|"), so a record whose text differs from an earlier one's only
    // there keeps just its value, and one equal to an earlier one keeps nothing.
    // What is read back is the same text either way.
    TreeNode* AppendRecord(TreeNode* parent, std::string_view text);

    // Sorts only the top level by the texts with the locale's case-sensitive
    // collation; equal texts keep their order.
    void SortTopLevel(const QLocale& locale);

    void Clear();

    // The name of the file being read from now on (empty: none). An examination
    // that gets records meanwhile is noted as holding that file's results.
    void SetSourceFile(const QString& name);
    // The names of the files whose records `examination` holds, in reading order.
    // One thread at a time, as for the tree's other uses: the first look-up after
    // a reading sorts what the reading noted.
    std::vector<QString> SourcesOf(const TreeNode& examination) const;
    // Whether `node` is the child that NodeExist finds for its text.
    bool FoundByText(TreeNode* node);

    // Where the changes go from now on; none stops it.
    void SetRecorder(TreeRecorder* recorder) { recorder_ = recorder; }

    // Where the next record appended lies in the log of the file being read.
    void PlaceRecord(size_t begin, size_t end);
    // The checksum of the log kept of the file being read (SumOfLog); without
    // one, the file's records are kept only in the tree.
    void SetSourceLog(std::uint64_t sum);
    size_t SourceCount() const { return sourceNames_.size(); }
    const QString& SourceName(size_t file) const { return sourceNames_[file]; }
    // 0 for a file without a log.
    std::uint64_t SourceLog(size_t file) const { return sourceLogs_[file]; }
    // Every run of records, in the order they were appended.
    const std::vector<RecordRun>& Runs() const { return runs_; }

    // The top-level nodes in the order they were made, whatever the sorting.
    const TreeNodes& TopLevelAsMade() const { return made_; }

    // Making a tree from what was kept of one, without a recorder: the sources
    // in order, top-level nodes whose children `source` makes when they are first
    // asked for, and under them nodes and runs of records.
    void SetSubtreeSource(std::shared_ptr<SubtreeSource> source) { subtrees_ = std::move(source); }
    bool HasSubtreeSource() const { return subtrees_ != nullptr; }
    void LoadedSource(const QString& name, std::uint64_t log);
    TreeNode* LoadedPending(std::string_view text);
    // A node under `parent` whose children the source makes from `items`.
    TreeNode* LoadedPending(TreeNode* parent, std::string_view text, std::string items);
    TreeNode* LoadedNode(TreeNode* parent, std::string_view text);
    // Appends records of `file` (the first of them at `offset` of its log, or
    // RecordRun::NoLog).
    void LoadedRecords(TreeNode* parent, std::uint32_t file, std::uint32_t offset,
        const std::vector<std::string_view>& texts);
    // Whether the children of `node` are still to be loaded.
    bool IsPending(const TreeNode& node) const;
    // The items that a pending node below the top level was made with.
    const std::string* PendingItems(const TreeNode& node) const;
    // The nodes whose children are still to be loaded; they are no longer
    // waited for, so that their children can be made otherwise.
    std::vector<TreeNode*> TakePending();

private:
    friend class NodeText;
    friend class TreeNode;

    TreeNode::ChildList& ChildrenOf(TreeNode* parent);
    // A new node with `stored` copied right behind it.
    TreeNode* MakeNode(TreeNode* parent, std::string_view stored, std::uint32_t kind, std::uint32_t link);
    TreeNode* AddNode(TreeNode* parent, TreeNode* node);
    TreeNode* AppendChild(TreeNode* parent, std::string_view text);
    TreeNode* StoreRecord(TreeNode* parent, TreeNode::ChildList& children, std::string_view text);
    // Makes the children of a node kept out of memory.
    void LoadPending(TreeNode& node, TreeNode::ChildList& children);

    // Storage that lives as long as the tree: large blocks, handed out front to
    // back and freed whole, so that nodes cost no allocation and no teardown
    // of their own. Each block begins with the address of the tree.
    struct Block {
        char* data;
        size_t size;
    };
    void FreeBlocks();

    TreeNode::ChildList top_;
    size_t nodeCount_ = 0;
    std::deque<TreeNode::ChildList> childLists_;
    std::vector<Block> blocks_;
    char* free_ = nullptr;
    size_t left_ = 0;
    // Records stored whole that later records may repeat, with where their value
    // lies (an end of 0: none), and for each hash of a record's text without its
    // value, 1 + the index of the last such record.
    struct Record {
        const TreeNode* node;
        std::uint32_t valueBegin;
        std::uint32_t valueEnd;
    };
    std::vector<Record> records_;
    std::vector<std::uint32_t> recordSlots_;
    // The files read with their logs' checksums, and the runs of records they
    // gave; pairs of an examination and the index of a file its records came
    // from are sorted out of the runs at the first look-up after a reading (a
    // flat list costs a fraction of a map per examination).
    void NoteRun(const TreeNode* parent, size_t position);
    std::vector<QString> sourceNames_;
    std::vector<std::uint64_t> sourceLogs_;
    int source_ = -1;
    std::vector<RecordRun> runs_;
    size_t runEnd_ = 0; // where the last run's last record ends in its log
    std::optional<std::pair<size_t, size_t>> place_;
    mutable std::vector<std::pair<const TreeNode*, std::uint32_t>> sources_;
    mutable bool sourcesSorted_ = true;
    TreeRecorder* recorder_ = nullptr;
    TreeNodes made_;
    std::shared_ptr<SubtreeSource> subtrees_;
    std::vector<std::string> pendingItems_;
    TreeNodes pendingNodes_;
};

// The tree as text: one node per line in tree order, two blanks of indent per
// level, each line ending with LF (Windows-1250).
std::string TreeListing(const DataTree& tree);
// The same text handed to `write` in pieces of whole lines as it is made, so that a
// large tree's listing is never held whole.
void WriteTreeListing(const DataTree& tree, const std::function<void(std::string_view)>& write);

// The patient caption: surname, first name, title and birth number joined by
// single blanks as they stand. A title after the name (PacTitulZa) follows the
// title before it, after a blank when there is one.
std::string PatientCaption(const ReaderState& state);

// The examination-type caption of a TypText value: the department name for the
// code before the first blank, upper-cased, then " - " and the rest.
std::string TypNaz(std::string_view typText);

} // namespace ketra::viewer
