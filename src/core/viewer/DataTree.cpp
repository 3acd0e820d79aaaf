#include "viewer/DataTree.h"

#include <functional>

#include "util/Cache.h"
#include "util/CodePage.h"
#include "viewer/ReaderState.h"

#include <QCollator>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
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
    : root_(std::string_view(), nullptr)
{
}

DataTree::~DataTree() = default;

TreeNode::ChildList& DataTree::ChildrenOf(TreeNode& node)
{
    if (!node.children_)
        node.children_ = &childLists_.emplace_back();
    return *node.children_;
}

std::string_view DataTree::Keep(std::string_view text)
{
    if (text.empty())
        return {};
    constexpr size_t BlockSize = 256 * 1024;
    if (text.size() > textLeft_) {
        // A text longer than a block gets a block of its own; the current one stays open.
        const size_t size = std::max(BlockSize, text.size());
        textBlocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        if (size > BlockSize) {
            std::memcpy(textBlocks_.back().get(), text.data(), text.size());
            return { textBlocks_.back().get(), text.size() };
        }
        textFree_ = textBlocks_.back().get();
        textLeft_ = size;
    }
    char* kept = textFree_;
    std::memcpy(kept, text.data(), text.size());
    textFree_ += text.size();
    textLeft_ -= text.size();
    return { kept, text.size() };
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
    TreeNode* node = &nodes_.emplace_back(Keep(text), parent);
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
    nodes_.clear();
    childLists_.clear();
    textBlocks_.clear();
    textFree_ = nullptr;
    textLeft_ = 0;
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
