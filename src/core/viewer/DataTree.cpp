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
    static const auto captions = [] {
        std::unordered_map<std::string, std::string> map;
        for (const Department& d : Departments)
            map.emplace(d.code, util::UpperCp1250(util::Utf8ToCp1250(d.name)));
        return map;
    }();
    return captions;
}

} // namespace

TreeNode* TreeNode::ChildList::Find(std::string_view text)
{
    if (!index && nodes.size() >= IndexThreshold) {
        index = std::make_unique<std::unordered_map<std::string_view, TreeNode*>>();
        index->reserve(nodes.size() * 2);
        for (TreeNode* child : nodes)
            index->emplace(child->Text(), child);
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
    nodes.push_back(child);
    if (index)
        index->emplace(child->Text(), child); // keeps an earlier equal child first
}

const TreeNodes& TreeNode::Children() const
{
    static const TreeNodes none;
    return children_ ? children_->nodes : none;
}

int TreeNode::Level() const
{
    int level = 0;
    for (const TreeNode* p = parent_; p; p = p->parent_)
        ++level;
    return level;
}

DataTree::DataTree()
    : root_(0, nullptr)
{
}

DataTree::~DataTree()
{
    FreeBlocks();
}

TreeNode::ChildList& DataTree::ChildrenOf(TreeNode& node)
{
    if (!node.children_)
        node.children_ = &childLists_.emplace_back();
    return *node.children_;
}

namespace {

// The size of a block, and its alignment where the system allows: that of a
// huge page, so that the kernel can back a block with one page instead of 512
// (each first touch of a page is a fault of its own).
constexpr size_t BlockSize = 2 * 1024 * 1024;

char* AllocateBlock(size_t size)
{
#ifdef __linux__
    const size_t span = size + BlockSize;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    char* const base = static_cast<char*>(mapped);
    const size_t lead = (BlockSize - reinterpret_cast<std::uintptr_t>(base) % BlockSize) % BlockSize;
    if (lead > 0)
        munmap(base, lead);
    if (span - lead > size)
        munmap(base + lead + size, span - lead - size);
    madvise(base + lead, size, MADV_HUGEPAGE); // a hint: without it the block works the same
    return base + lead;
#else
    return new char[size];
#endif
}

} // namespace

void DataTree::FreeBlocks()
{
    for (const Block& block : blocks_) {
#ifdef __linux__
        munmap(block.data, block.size);
#else
        delete[] block.data;
#endif
    }
    blocks_.clear();
    free_ = nullptr;
    left_ = 0;
}

TreeNode* DataTree::MakeNode(std::string_view text, TreeNode* parent)
{
    static_assert(std::is_trivially_destructible_v<TreeNode>, "nodes are freed with their block");
    constexpr size_t align = alignof(TreeNode);
    const size_t size = (sizeof(TreeNode) + text.size() + align - 1) / align * align;
    if (size > left_) {
        // A node too large for a block gets one of its own; the current one stays open.
        const size_t blockSize = (std::max(size, BlockSize) + BlockSize - 1) / BlockSize * BlockSize;
        blocks_.reserve(blocks_.size() + 1);
        char* const data = AllocateBlock(blockSize);
        blocks_.push_back({ data, blockSize });
        if (blockSize == BlockSize) {
            free_ = data;
            left_ = blockSize;
        } else {
            std::memcpy(data + sizeof(TreeNode), text.data(), text.size());
            return new (data) TreeNode(static_cast<std::uint32_t>(text.size()), parent);
        }
    }
    char* const at = free_;
    free_ += size;
    left_ -= size;
    if (!text.empty())
        std::memcpy(at + sizeof(TreeNode), text.data(), text.size());
    return new (at) TreeNode(static_cast<std::uint32_t>(text.size()), parent);
}

TreeNode* DataTree::NodeExist(TreeNode* parent, std::string_view text, bool create, bool forceNew)
{
    TreeNode::ChildList& children = ChildrenOf(ParentOrRoot(parent));
    TreeNode* found = forceNew ? nullptr : children.Find(text);
    if (found || !(create || forceNew))
        return found;
    return Append(parent, text);
}

TreeNode* DataTree::Append(TreeNode* parent, std::string_view text)
{
    if (text.size() > UINT32_MAX)
        throw std::length_error("tree text too long");
    TreeNode* node = MakeNode(text, parent);
    ++nodeCount_;
    ChildrenOf(ParentOrRoot(parent)).Add(node);
    return node;
}

void DataTree::SortTopLevel(const QLocale& locale)
{
    if (!root_.children_)
        return;
    TreeNodes& top = root_.children_->nodes;
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseSensitive);
    // One collation key per node instead of converting both texts at every comparison.
    std::vector<std::pair<QCollatorSortKey, TreeNode*>> keyed;
    keyed.reserve(top.size());
    for (TreeNode* node : top)
        keyed.emplace_back(collator.sortKey(util::FromCp1250(node->Text())), node);
    std::stable_sort(keyed.begin(), keyed.end(),
        [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i)
        top[i] = keyed[i].second;
    // "First with this text" may have changed.
    root_.children_->index.reset();
}

void DataTree::Clear()
{
    root_.children_ = nullptr;
    nodeCount_ = 0;
    childLists_.clear();
    FreeBlocks();
}

void WriteTreeListing(const DataTree& tree, const std::function<void(std::string_view)>& write)
{
    std::string piece;
    // Depth first in tree order, without recursion.
    std::vector<std::pair<const TreeNode*, size_t>> pending;
    const auto& top = tree.TopLevel();
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        pending.emplace_back(*it, 0);
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        piece.append(level * 2, ' ');
        piece += node->Text();
        piece += '\n';
        if (piece.size() >= 64 * 1024) {
            write(piece);
            piece.clear();
        }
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

std::string PatientCaption(const ReaderState& state)
{
    std::string caption;
    caption.reserve(state.PacPrijmeni.size() + state.PacJmeno.size() + state.PacTitul.size()
        + state.PacRodCis.size() + 3);
    caption += state.PacPrijmeni;
    caption += ' ';
    caption += state.PacJmeno;
    caption += ' ';
    caption += state.PacTitul;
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
    std::string caption = it == captions.end() ? std::string() : it->second;
    caption += " - ";
    caption += rest;
    return caption;
}

} // namespace ketra::viewer
