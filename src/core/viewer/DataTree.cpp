#include "viewer/DataTree.h"

#include <functional>

#include "util/Cache.h"
#include "util/CodePage.h"
#include "viewer/ReaderState.h"

#include <QCollator>

#include <algorithm>
#include <array>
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

TreeNode::TreeNode(std::string text, TreeNode* parent)
    : text_(std::move(text))
    , parent_(parent)
{
}

TreeNode::~TreeNode()
{
    // Freed level by level rather than recursively, so no shape of tree can
    // exhaust the stack.
    std::vector<std::unique_ptr<TreeNode>> pending = std::move(children_);
    while (!pending.empty()) {
        std::unique_ptr<TreeNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children_)
            pending.push_back(std::move(child));
        node->children_.clear();
    }
}

int TreeNode::Level() const
{
    int level = 0;
    for (const TreeNode* p = parent_; p; p = p->parent_)
        ++level;
    return level;
}

TreeNode* TreeNode::FindChild(std::string_view text)
{
    if (!index_ && children_.size() >= IndexThreshold) {
        index_ = std::make_unique<ChildIndex>();
        index_->reserve(children_.size() * 2);
        for (const auto& child : children_)
            index_->emplace(child->text_, child.get());
    }
    if (index_) {
        const auto it = index_->find(text);
        return it == index_->end() ? nullptr : it->second;
    }
    for (const auto& child : children_) {
        if (child->text_ == text)
            return child.get();
    }
    return nullptr;
}

TreeNode* TreeNode::AppendChild(std::unique_ptr<TreeNode> child)
{
    TreeNode* added = child.get();
    children_.push_back(std::move(child));
    if (index_)
        index_->emplace(added->text_, added); // keeps an earlier equal child first
    return added;
}

DataTree::DataTree()
    : root_(std::string(), nullptr)
{
}

size_t DataTree::NodeCount() const
{
    size_t count = 0;
    std::vector<const TreeNode*> pending { &root_ };
    while (!pending.empty()) {
        const TreeNode* node = pending.back();
        pending.pop_back();
        count += node->children_.size();
        for (const auto& child : node->children_)
            pending.push_back(child.get());
    }
    return count;
}

TreeNode* DataTree::NodeExist(TreeNode* parent, std::string_view text, bool create, bool forceNew)
{
    TreeNode* found = forceNew ? nullptr : ParentOrRoot(parent).FindChild(text);
    if (found || !(create || forceNew))
        return found;
    return Append(parent, std::string(text));
}

TreeNode* DataTree::Append(TreeNode* parent, std::string text)
{
    return ParentOrRoot(parent).AppendChild(std::make_unique<TreeNode>(std::move(text), parent));
}

void DataTree::SortTopLevel(const QLocale& locale)
{
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseSensitive);
    // One collation key per node instead of converting both texts at every comparison.
    std::vector<std::pair<QCollatorSortKey, std::unique_ptr<TreeNode>>> keyed;
    keyed.reserve(root_.children_.size());
    for (auto& node : root_.children_) {
        QCollatorSortKey key = collator.sortKey(util::FromCp1250(node->text_));
        keyed.emplace_back(std::move(key), std::move(node));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
        [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i)
        root_.children_[i] = std::move(keyed[i].second);
    // "First with this text" may have changed.
    root_.index_.reset();
}

void DataTree::Clear()
{
    root_.index_.reset();
    root_.children_.clear();
}

void WriteTreeListing(const DataTree& tree, const std::function<void(std::string_view)>& write)
{
    std::string piece;
    // Depth first in tree order, without recursion.
    std::vector<std::pair<const TreeNode*, size_t>> pending;
    const auto& top = tree.TopLevel();
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        pending.emplace_back(it->get(), 0);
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
            pending.emplace_back(it->get(), level + 1);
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
