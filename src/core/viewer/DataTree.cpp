/*
 * Stores a tree of texts compactly and builds, searches, sorts and lists it. Nodes lie one after
 * another in large aligned blocks, each followed by its stored text, and are freed only with the
 * blocks. A repeated record keeps just a reference to an earlier one, plus its own value. Child
 * lists belong to the tree, and a node's link leads to its list or, for a reference, to its
 * pattern. A list can be pending, in which case the first access has the subtree source fill it.
 * NodeExist, Append and AppendRecord inform the recorder; the Loaded functions do not.
 */
#include "viewer/DataTree.h"

#include <functional>

#include "util/Cache.h"
#include "util/CodePage.h"
#include "viewer/ReaderState.h"

#include <QCollator>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace ketra::viewer {

namespace {

// A parent gets its lookup index once it has this many children.
constexpr size_t IndexThreshold = 16;

struct Department {
    const char* code;
    const char* name; // UTF-8
};

constexpr std::array<Department, 23> Departments = { {
    { "LB", "biochemie" },
    { "KK", "kliniky obecně" },
    { "LA", "patologie" },
    { "LG", "genetika" },
    { "LH", "hematologie" },
    { "LI", "imunologie" },
    { "LJ", "jiná" },
    { "LL", "laboratoře obecně" },
    { "LM", "mikrobiologie" },
    { "LN", "nukleární medicína" },
    { "LP", "parazitologie" },
    { "LT", "transfůzologie" },
    { "LV", "virologie" },
    { "LX", "toxikologie" },
    { "LY", "mykologie" },
    { "NN", "zpráva z nemocničního informačního systému" },
    { "PD", "praktický lékař pro děti a dorost" },
    { "PO", "praktický lékař odborný" },
    { "PP", "praktický lékař obecný" },
    { "PV", "praktický lékař všeobecný" },
    { "VR", "radiodiagnostika" },
    { "VV", "vyšetření obecné" },
    { "XX", "vyšetření jiné blíže neurčené" },
} };

// Department code to its upper-cased Windows-1250 caption part.
const std::unordered_map<std::string, std::string>& DepartmentCaptions()
{
    // Converted to Windows-1250 and upper-cased once, on first use, so that later lookups only
    // search the map.
    static const auto captions = [] {
        std::unordered_map<std::string, std::string> map;
        for (const Department& d : Departments)
            map.emplace(d.code, util::UpperCp1250(util::Utf8ToCp1250(d.name)));
        return map;
    }();
    return captions;
}

} // namespace

namespace {

// The size of a block, and its alignment: that of a huge page where the system
// has them, so that the kernel can back a block with one page instead of 512
// (each first touch of a page is a fault of its own). The alignment also lets a
// node find the start of its block, where the tree's address is kept.
constexpr size_t BlockSize = 2 * 1024 * 1024;
// Room for the tree's address at the start of a block, keeping nodes aligned.
constexpr size_t BlockHeader = 16;
using TreeAddress = const DataTree*;
// NOLINTNEXTLINE(bugprone-sizeof-expression): the size of the address itself is meant
static_assert(sizeof(TreeAddress) <= BlockHeader && BlockHeader % alignof(TreeNode) == 0);

// Slots of the hash table that finds an earlier record with the same text but
// for the value: a fixed size, since a slot that is taken is simply reused.
constexpr size_t RecordSlots = 1U << 14;

// mmap promises no more than page alignment, so one BlockSize extra is mapped and the surplus on
// both sides is given back. If a 2 MiB block is wanted and the mapping starts 0.5 MiB past a
// boundary, 1.5 MiB are cut in front and 0.5 MiB behind.
char* AllocateBlock(size_t size)
{
#ifdef __linux__
    const size_t span = size + BlockSize;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    char* const base = static_cast<char*>(mapped);
    // The outer remainder turns a full BlockSize into 0 when the mapping is aligned already.
    const size_t lead = (BlockSize - reinterpret_cast<std::uintptr_t>(base) % BlockSize) % BlockSize;
    if (lead > 0)
        munmap(base, lead);
    if (span - lead > size)
        munmap(base + lead + size, span - lead - size);
    madvise(base + lead, size, MADV_HUGEPAGE); // a hint: without it the block works the same
    return base + lead;
#else
    return static_cast<char*>(::operator new(size, std::align_val_t(BlockSize)));
#endif
}

// The size must be the one the block was allocated with, because munmap releases exactly the range
// it is given.
void FreeBlock(char* data, [[maybe_unused]] size_t size)
{
#ifdef __linux__
    munmap(data, size);
#else
    ::operator delete(data, std::align_val_t(BlockSize));
#endif
}

// Where the value of a record lies: between the second and the third "|".
struct ValueSpan {
    size_t begin = 0;
    size_t end = 0;
};

// For "P|Na|140|mmol" the span is 5 to 8. A text with fewer than three separators has no value
// part and is handled as a whole.
std::optional<ValueSpan> FindValue(std::string_view text)
{
    const size_t first = text.find('|');
    // A search that failed is passed on as npos; searching from npos + 1 would start again at 0
    // and find the first separator.
    const size_t second = first == std::string_view::npos ? first : text.find('|', first + 1);
    const size_t third = second == std::string_view::npos ? second : text.find('|', second + 1);
    if (third == std::string_view::npos)
        return std::nullopt;
    return ValueSpan { second + 1, third };
}

} // namespace

// A node of kind WithValue holds its value alone, so the text is put together from the pattern
// before the value, the value, and the pattern after it. The pattern "P|Na|140|mmol" with the
// value "9" gives 13 - 3 + 1 = 11 bytes, "P|Na|9|mmol". The other kinds are viewed where they lie,
// without a copy.
NodeText::NodeText(const TreeNode& node)
{
    if (node.KindOf() != TreeNode::WithValue) {
        view_ = node.LastingText();
        return;
    }
    const DataTree::Record& record = node.Tree().records_[node.link_];
    const std::string_view pattern = record.node->Stored();
    const std::string_view value = node.Stored();
    const size_t size = pattern.size() - (record.valueEnd - record.valueBegin) + value.size();
    // A short text is built in the buffer inside this object and a longer one in its string, so a
    // view taken from it must not outlive the object.
    char* const out = size <= inPlace_.size() ? inPlace_.data() : (long_.resize(size), long_.data());
    std::memcpy(out, pattern.data(), record.valueBegin);
    std::memcpy(out + record.valueBegin, value.data(), value.size());
    std::memcpy(out + record.valueBegin + value.size(), pattern.data() + record.valueEnd,
        pattern.size() - record.valueEnd);
    view_ = { out, size };
}

// The view points into a block and lasts until the blocks are freed. Callers must rule out
// WithValue first, since Stored gives just the value there.
std::string_view TreeNode::LastingText() const
{
    return KindOf() == Same ? Tree().records_[link_].node->Stored() : Stored();
}

// Rounds the node's own address down to the block boundary, where MakeNode wrote the tree's
// address, so nodes need no pointer to their tree. This holds for an oversized block too, because
// its one node begins right after the header. The DataTree object must stay at its address as long
// as it has blocks.
const DataTree& TreeNode::Tree() const
{
    const char* const at = reinterpret_cast<const char*>(this);
    const char* const block = at - reinterpret_cast<std::uintptr_t>(at) % BlockSize;
    return **std::launder(reinterpret_cast<const TreeAddress*>(block));
}

TreeNode* TreeNode::ChildList::Find(std::string_view text)
{
    // The index keys are views, so every child must have a text that lasts; a WithValue text
    // exists only inside a NodeText, and one such child keeps the whole list on the linear search.
    // emplace ignores later equal texts, so both ways find the first child with the text.
    if (!index && nodes.size() >= IndexThreshold
        && std::none_of(
            nodes.begin(), nodes.end(), [](const TreeNode* child) { return child->KindOf() == WithValue; })) {
        index = std::make_unique<std::unordered_map<std::string_view, TreeNode*>>();
        index->reserve(nodes.size() * 2);
        for (TreeNode* child : nodes)
            index->emplace(child->LastingText(), child);
    }
    if (index) {
        const auto it = index->find(text);
        return it == index->end() ? nullptr : it->second;
    }
    for (TreeNode* child : nodes) {
        if (child->Text() == text)
            return child;
    }
    return nullptr;
}

void TreeNode::ChildList::Add(TreeNode* child)
{
    // Growing by half instead of doubling: an examination's records are most of
    // the tree's child pointers, and rarely fill a doubled list.
    if (nodes.size() == nodes.capacity())
        nodes.reserve(nodes.size() + nodes.size() / 2 + 2);
    nodes.push_back(child);
    if (!index)
        return;
    // Such a child has no lasting text to serve as a key, and an index without it would miss it,
    // so the index is given up and Find goes through the list again.
    if (child->KindOf() == WithValue)
        index.reset();
    else
        index->emplace(child->LastingText(), child); // keeps an earlier equal child first
}

const TreeNodes& TreeNode::Children() const
{
    static const TreeNodes none;
    // The kind is tested first, because in a reference the link is a record number. In a Whole
    // node it is the number of the child list plus one, and 0 means there is none.
    if (KindOf() != Whole || link_ == 0)
        return none;
    // Loading children kept out of memory changes nothing that can be seen.
    auto& tree = const_cast<DataTree&>(Tree());
    // The reference is used again after LoadPending, which may add further lists, so childLists_
    // must be a container that keeps references to its elements valid while it grows at the end.
    TreeNode::ChildList& children = tree.childLists_[link_ - 1];
    if (children.pending != 0)
        tree.LoadPending(*const_cast<TreeNode*>(this), children);
    return children.nodes;
}

int TreeNode::Level() const
{
    int level = 0;
    for (const TreeNode* p = parent_; p; p = p->parent_)
        ++level;
    return level;
}

DataTree::DataTree() = default;

DataTree::~DataTree()
{
    FreeBlocks();
}

// Gives the list to search or extend: the top level for null, otherwise the parent's own list,
// which is created on first use and loaded if pending. References are refused, since their link is
// already taken by the record number.
TreeNode::ChildList& DataTree::ChildrenOf(TreeNode* parent)
{
    if (!parent)
        return top_;
    if (parent->KindOf() != TreeNode::Whole)
        throw std::logic_error("a record kept as a reference cannot have children");
    if (parent->link_ == 0) {
        childLists_.emplace_back();
        parent->link_ = static_cast<std::uint32_t>(childLists_.size());
    }
    TreeNode::ChildList& children = childLists_[parent->link_ - 1];
    if (children.pending != 0)
        LoadPending(*parent, children);
    return children;
}

void DataTree::LoadPending(TreeNode& node, TreeNode::ChildList& children)
{
    const std::uint32_t pending = children.pending;
    // Cleared before loading, because the source adds nodes to this very list through ChildrenOf,
    // which would otherwise start the same loading again.
    children.pending = 0;
    // What the source makes is not a reading: nothing to record, no file being read.
    TreeRecorder* const recorder = std::exchange(recorder_, nullptr);
    const int source = std::exchange(source_, -1);
    const auto place = std::exchange(place_, std::nullopt);
    // Puts the reading state back in its destructor, so a reading that is under way goes on
    // correctly even when the source throws.
    struct Restore {
        DataTree& tree;
        TreeRecorder* recorder;
        int source;
        std::optional<std::pair<size_t, size_t>> place;
        ~Restore()
        {
            tree.recorder_ = recorder;
            tree.source_ = source;
            tree.place_ = place;
        }
    } restore { *this, recorder, source, place };
    // Held here: the source may let the tree go of it while it loads.
    const std::shared_ptr<SubtreeSource> subtrees = subtrees_;
    if (!subtrees)
        return;
    // The mark counts from 1 in two different lists: for a top-level node it is a position in
    // made_, for a deeper one a position in pendingItems_.
    if (!node.Parent()) {
        subtrees->LoadTop(*this, node, pending - 1);
    } else {
        // Moved out because the mark is gone and the text is needed just this once; the source may
        // also append to pendingItems_ while it runs.
        const std::string items = std::move(pendingItems_[pending - 1]);
        subtrees->LoadItems(*this, node, items);
    }
}

bool DataTree::IsPending(const TreeNode& node) const
{
    return node.KindOf() == TreeNode::Whole && node.link_ != 0 && childLists_[node.link_ - 1].pending != 0;
}

const std::string* DataTree::PendingItems(const TreeNode& node) const
{
    // The mark of a top-level node does not refer to pendingItems_, so such a node has no items to
    // give.
    if (!node.Parent() || !IsPending(node))
        return nullptr;
    return &pendingItems_[childLists_[node.link_ - 1].pending - 1];
}

// Hands the nodes still waiting to the caller and clears their marks, so from then on they count
// as loaded and nothing fetches their children on access. The item texts are dropped as well, so a
// pointer from PendingItems must be used before this call.
std::vector<TreeNode*> DataTree::TakePending()
{
    std::vector<TreeNode*> pending;
    for (TreeNode* node : pendingNodes_) {
        // A node stays in pendingNodes_ after it has been loaded, so each one is checked again.
        if (IsPending(*node)) {
            pending.push_back(node);
            childLists_[node->link_ - 1].pending = 0;
        }
    }
    pendingNodes_.clear();
    pendingItems_.clear();
    return pending;
}

// Names and log sums are parallel lists, both indexed by the file number that the record runs
// carry.
void DataTree::LoadedSource(const QString& name, std::uint64_t log)
{
    sourceNames_.push_back(name);
    sourceLogs_.push_back(log);
}

TreeNode* DataTree::LoadedPending(std::string_view text)
{
    TreeNode* const node = AppendChild(nullptr, text);
    childLists_.emplace_back();
    node->link_ = static_cast<std::uint32_t>(childLists_.size());
    // AppendChild has just put the node into made_, so the size is its index plus one. It is never
    // 0, which leaves 0 free to mean that nothing is pending.
    childLists_.back().pending = static_cast<std::uint32_t>(made_.size());
    pendingNodes_.push_back(node);
    return node;
}

TreeNode* DataTree::LoadedPending(TreeNode* parent, std::string_view text, std::string items)
{
    TreeNode* const node = AppendChild(parent, text);
    childLists_.emplace_back();
    node->link_ = static_cast<std::uint32_t>(childLists_.size());
    pendingItems_.push_back(std::move(items));
    childLists_.back().pending = static_cast<std::uint32_t>(pendingItems_.size());
    pendingNodes_.push_back(node);
    return node;
}

TreeNode* DataTree::LoadedNode(TreeNode* parent, std::string_view text)
{
    return AppendChild(parent, text);
}

void DataTree::LoadedRecords(
    TreeNode* parent, std::uint32_t file, std::uint32_t offset, const std::vector<std::string_view>& texts)
{
    if (texts.empty())
        return;
    TreeNode::ChildList& children = ChildrenOf(parent);
    // One run covers all the texts, since they lie together in one file. The position is the
    // number of children so far, so the run is noted before the records are stored.
    runs_.push_back({ parent, file, offset, static_cast<std::uint32_t>(texts.size()),
        static_cast<std::uint32_t>(children.nodes.size()) });
    sourcesSorted_ = false;
    for (const std::string_view text : texts)
        StoreRecord(parent, children, text);
}

// No destructors run, which is allowed because nodes are trivially destructible. With no room left
// over, the next node opens a new block.
void DataTree::FreeBlocks()
{
    for (const Block& block : blocks_)
        FreeBlock(block.data, block.size);
    blocks_.clear();
    free_ = nullptr;
    left_ = 0;
}

TreeNode* DataTree::MakeNode(
    TreeNode* parent, std::string_view stored, std::uint32_t kind, std::uint32_t link)
{
    static_assert(std::is_trivially_destructible_v<TreeNode>, "nodes are freed with their block");
    // Length and kind share one 32-bit number; a longer text would spill into the bits of the
    // kind.
    if (stored.size() > ~TreeNode::KindBits)
        throw std::length_error("tree text too long");
    constexpr size_t align = alignof(TreeNode);
    // Rounded up so that the next node is aligned as well. With a node size of 24 and an alignment
    // of 8, for instance, 5 bytes of text take 32 bytes in all.
    const size_t size = (sizeof(TreeNode) + stored.size() + align - 1) / align * align;
    char* at = nullptr;
    if (size <= left_) {
        at = free_;
        free_ += size;
        left_ -= size;
    } else {
        // A node too large for a block gets one of its own; the current one stays open.
        const size_t blockSize
            = (std::max(size + BlockHeader, BlockSize) + BlockSize - 1) / BlockSize * BlockSize;
        // Room is made before allocating, so the push_back cannot throw and leave a new block that
        // nobody frees.
        blocks_.reserve(blocks_.size() + 1);
        char* const data = AllocateBlock(blockSize);
        blocks_.push_back({ data, blockSize });
        new (data) TreeAddress(this);
        at = data + BlockHeader;
        // A block of the usual size becomes the current one, and whatever was left in the one
        // before stays unused.
        if (blockSize == BlockSize) {
            free_ = at + size;
            left_ = blockSize - BlockHeader - size;
        }
    }
    if (!stored.empty())
        std::memcpy(at + sizeof(TreeNode), stored.data(), stored.size());
    ++nodeCount_;
    return new (at) TreeNode(parent, static_cast<std::uint32_t>(stored.size()) | kind, link);
}

// With forceNew a node is added even if the text is there already; with create only if it is
// missing; with neither the result may be null. The recorder hears of each outcome, including a
// search that found nothing, and the note comes last because it includes the node.
TreeNode* DataTree::NodeExist(TreeNode* parent, std::string_view text, bool create, bool forceNew)
{
    TreeNode::ChildList& children = ChildrenOf(parent);
    TreeNode* found = forceNew ? nullptr : children.Find(text);
    if (!found && (create || forceNew))
        found = AppendChild(parent, text);
    if (recorder_)
        recorder_->Found(parent, text, create, forceNew, found);
    return found;
}

TreeNode* DataTree::Append(TreeNode* parent, std::string_view text)
{
    TreeNode* const node = AppendChild(parent, text);
    if (recorder_)
        recorder_->Appended(parent, text, node);
    return node;
}

// False for a node with an earlier sibling of the same text, because Find gives the first one.
bool DataTree::FoundByText(TreeNode* node)
{
    return ChildrenOf(node->Parent()).Find(node->Text().View()) == node;
}

TreeNode* DataTree::AppendChild(TreeNode* parent, std::string_view text)
{
    TreeNode::ChildList& children = ChildrenOf(parent);
    TreeNode* const node = MakeNode(parent, text, TreeNode::Whole, 0);
    children.Add(node);
    // Keeps the top-level nodes in the order they were made. SortTopLevel does not touch this
    // list, so pending marks that count in it stay right after sorting.
    if (!parent)
        made_.push_back(node);
    return node;
}

// The run is noted while the child count is still the new record's position. The place set by
// PlaceRecord is then cleared, so it serves one record and never the next.
TreeNode* DataTree::AppendRecord(TreeNode* parent, std::string_view text)
{
    if (recorder_)
        recorder_->AppendedRecord(parent, text);
    TreeNode::ChildList& children = ChildrenOf(parent);
    if (source_ >= 0)
        NoteRun(parent, children.nodes.size());
    place_.reset();
    return StoreRecord(parent, children, text);
}

void DataTree::PlaceRecord(size_t begin, size_t end)
{
    place_.emplace(begin, end);
}

void DataTree::SetSourceLog(std::uint64_t sum)
{
    if (source_ >= 0)
        sourceLogs_[static_cast<size_t>(source_)] = sum;
}

// Lengthens the last run when the record continues it: same parent, same file, next position and,
// with a known place, a start where the previous record ended. Records at 0 to 40 and 40 to 75
// make one run of two with offset 0; one that starts at 80 begins another. Placed and unplaced
// records never share a run.
void DataTree::NoteRun(const TreeNode* parent, size_t position)
{
    const auto file = static_cast<std::uint32_t>(source_);
    // NoLog in the offset means that no place is known, so a place that ends at or beyond this
    // number is treated as unknown.
    const bool placed = place_ && place_->second <= RecordRun::NoLog - 1;
    const std::uint32_t offset = placed ? static_cast<std::uint32_t>(place_->first) : RecordRun::NoLog;
    if (!runs_.empty()) {
        RecordRun& last = runs_.back();
        if (last.parent == parent && last.file == file && last.position + last.count == position
            && (placed ? last.offset != RecordRun::NoLog && runEnd_ == place_->first
                       : last.offset == RecordRun::NoLog)) {
            ++last.count;
            runEnd_ = placed ? place_->second : 0;
            return;
        }
    }
    runs_.push_back({ parent, file, offset, 1, static_cast<std::uint32_t>(position) });
    runEnd_ = placed ? place_->second : 0;
    sourcesSorted_ = false;
}

// Compares the record with one earlier record, the one in its slot. An equal text without a value
// part becomes an empty reference, and a text equal around its value stores the value alone: after
// "P|Na|140|mmol", "P|Na|138|mmol" keeps just "138". Anything else is stored whole and takes over
// the slot. Since only whole nodes enter records_, a reference never leads to another reference.
TreeNode* DataTree::StoreRecord(TreeNode* parent, TreeNode::ChildList& children, std::string_view text)
{
    if (recordSlots_.empty())
        recordSlots_.assign(RecordSlots, 0);
    // The text without its value picks the slot of an earlier record to compare with.
    const std::optional<ValueSpan> span = FindValue(text);
    const std::string_view head = span ? text.substr(0, span->begin) : text;
    const std::string_view tail = span ? text.substr(span->end) : std::string_view();
    const std::hash<std::string_view> hash;
    // The hash merely picks a slot and the comparison below decides, so a collision costs memory
    // but never gives a wrong text. The factor makes head and tail count differently, since a
    // plain xor would not tell them apart when swapped.
    const size_t h = hash(head) ^ (hash(tail) * 0x9E3779B97F4A7C15U) ^ (span ? 1U : 0U);
    // Holds the record number plus one, so 0 means that the slot is empty.
    std::uint32_t& slot = recordSlots_[h % RecordSlots];
    TreeNode* node = nullptr;
    if (slot != 0) {
        const std::uint32_t earlier = slot - 1;
        const Record& record = records_[earlier];
        const std::string_view pattern = record.node->Stored();
        if (!span) {
            // An end of 0 marks a pattern without a value part; a real value ends at the third
            // separator and so at 2 or later.
            if (record.valueEnd == 0 && pattern == text)
                node = MakeNode(parent, {}, TreeNode::Same, earlier);
        } else if (record.valueEnd != 0 && pattern.substr(0, record.valueBegin) == head
            && pattern.substr(record.valueEnd) == tail) {
            node = MakeNode(
                parent, text.substr(span->begin, span->end - span->begin), TreeNode::WithValue, earlier);
        }
    }
    if (!node) {
        node = MakeNode(parent, text, TreeNode::Whole, 0);
        // Past the range of the 32-bit numbers records are still stored, but no longer serve as
        // patterns.
        if (records_.size() < UINT32_MAX) {
            records_.push_back({ node, static_cast<std::uint32_t>(span ? span->begin : 0),
                static_cast<std::uint32_t>(span ? span->end : 0) });
            slot = static_cast<std::uint32_t>(records_.size());
        }
    }
    children.Add(node);
    return node;
}

void DataTree::SortTopLevel(const QLocale& locale)
{
    TreeNodes& top = top_.nodes;
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseSensitive);
    // One collation key per node instead of converting both texts at every comparison.
    std::vector<std::pair<QCollatorSortKey, TreeNode*>> keyed;
    keyed.reserve(top.size());
    for (TreeNode* node : top)
        keyed.emplace_back(collator.sortKey(util::FromCp1250(node->Text().View())), node);
    // Nodes with equal keys keep their previous order. Only pointers change places, so parents,
    // links and records stay valid.
    std::stable_sort(keyed.begin(), keyed.end(),
        [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i)
        top[i] = keyed[i].second;
    // "First with this text" may have changed.
    top_.index.reset();
}

// Everything that points into the blocks is emptied along with them: child lists, indexes with
// their text views, patterns, runs and pending nodes. Pointers to nodes held elsewhere are invalid
// afterwards.
void DataTree::Clear()
{
    top_ = {};
    nodeCount_ = 0;
    childLists_.clear();
    records_.clear();
    recordSlots_.clear();
    sourceNames_.clear();
    sourceLogs_.clear();
    source_ = -1;
    runs_.clear();
    runEnd_ = 0;
    place_.reset();
    sources_.clear();
    sourcesSorted_ = true;
    made_.clear();
    subtrees_.reset();
    pendingItems_.clear();
    pendingNodes_.clear();
    FreeBlocks();
}

// Each call with a name starts a new file number, even for a name given before. An empty name ends
// the file, and records added after it are noted under no source.
void DataTree::SetSourceFile(const QString& name)
{
    place_.reset();
    if (name.isEmpty()) {
        source_ = -1;
        return;
    }
    source_ = static_cast<int>(sourceNames_.size());
    sourceNames_.push_back(name);
    sourceLogs_.push_back(0);
}

std::vector<QString> DataTree::SourcesOf(const TreeNode& examination) const
{
    // An examination still to be loaded has noted none yet.
    (void)examination.Children();
    // By examination, then by file: file indexes grow in reading order.
    const auto before = [](const std::pair<const TreeNode*, std::uint32_t>& a,
                            const std::pair<const TreeNode*, std::uint32_t>& b) {
        // std::less orders any two pointers, which a plain comparison does not promise for nodes
        // in different blocks.
        return std::less<const TreeNode*>()(a.first, b.first) || (a.first == b.first && a.second < b.second);
    };
    // The sorted pairs are rebuilt only when runs were added since the last query. An examination
    // with several runs from one file appears once per file after the duplicates are removed.
    if (!sourcesSorted_) {
        sources_.clear();
        sources_.reserve(runs_.size());
        for (const RecordRun& run : runs_)
            sources_.emplace_back(run.parent, run.file);
        std::sort(sources_.begin(), sources_.end(), before);
        sources_.erase(std::unique(sources_.begin(), sources_.end()), sources_.end());
        sourcesSorted_ = true;
    }
    std::vector<QString> names;
    // File number 0 is the smallest, so the search lands on the examination's first pair, and its
    // other files follow directly.
    const auto from = std::lower_bound(
        sources_.begin(), sources_.end(), std::make_pair(&examination, std::uint32_t { 0 }), before);
    for (auto it = from; it != sources_.end() && it->first == &examination; ++it)
        names.push_back(sourceNames_[it->second]);
    return names;
}

// Hands the text on in pieces of about 64 KiB, so a large tree need not be held as one string. The
// view passed to write is valid just during the call, since the buffer is then cleared and filled
// again.
void WriteTreeListing(const DataTree& tree, const std::function<void(std::string_view)>& write)
{
    std::string piece;
    // Depth first in tree order, without recursion.
    std::vector<std::pair<const TreeNode*, size_t>> pending;
    const auto& top = tree.TopLevel();
    // Pushed in reverse, because the last one pushed is taken first; the children below follow the
    // same rule.
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        pending.emplace_back(*it, 0);
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        piece.append(level * 2, ' ');
        piece += node->Text().View();
        piece += '\n';
        if (piece.size() >= 64 * 1024) {
            write(piece);
            piece.clear();
        }
        // Asking for the children loads pending ones, so a listing brings the whole tree into
        // memory.
        const auto& children = node->Children();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.emplace_back(*it, level + 1);
    }
    if (!piece.empty())
        write(piece);
}

std::string TreeListing(const DataTree& tree)
{
    std::string listing;
    WriteTreeListing(tree, [&listing](std::string_view piece) { listing += piece; });
    return listing;
}

// Separators are written even around empty parts, so a patient without titles has two blanks
// before the number. The number stands last after a blank, which is where SplitCaption divides the
// caption.
std::string PatientCaption(const ReaderState& state)
{
    std::string caption;
    caption.reserve(state.PacPrijmeni.size() + state.PacJmeno.size() + state.PacTitul.size()
        + state.PacTitulZa.size() + state.PacRodCis.size() + 4);
    caption += state.PacPrijmeni;
    caption += ' ';
    caption += state.PacJmeno;
    caption += ' ';
    caption += state.PacTitul;
    if (!state.PacTitulZa.empty()) {
        if (!state.PacTitul.empty())
            caption += ' ';
        caption += state.PacTitulZa;
    }
    caption += ' ';
    caption += state.PacRodCis;
    return caption;
}

std::string TypNaz(std::string_view typText)
{
    const std::string code = util::Piece(typText, " ", 1);
    const std::string rest = util::PieceM(typText, " ", 2, 1000);
    const auto& captions = DepartmentCaptions();
    const auto it = captions.find(code);
    // A code that is not in the table leaves the department part empty, and the caption then
    // begins with " - ".
    std::string caption = it == captions.end() ? std::string() : it->second;
    caption += " - ";
    caption += rest;
    return caption;
}

} // namespace ketra::viewer
