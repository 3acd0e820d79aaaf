/*
 * Lets a Qt view walk the data tree in place: an item's internal pointer is the address of its
 * node, so nodes must stay where they are outside a reading. BeginReading opens a model reset that
 * EndReading closes, and in between reading_ makes the queries return nothing. The filter concerns
 * the top level only, where shown_ leads from a row to the tree position and shownRows_ from a
 * node to its row; deeper rows equal the position among the siblings, which RowOf caches in rows_.
 */
#include "viewer/DataTreeModel.h"

#include "util/CodePage.h"

namespace ketra::gui {

DataTreeModel::DataTreeModel(const viewer::DataTree& tree, QObject* parent)
    : QAbstractItemModel(parent)
    , tree_(tree)
{
}

void DataTreeModel::BeginReading()
{
    beginResetModel();
    reading_ = true;
    // The keys are node addresses, which may no longer be valid once the tree changes.
    rows_.clear();
}

void DataTreeModel::EndReading()
{
    // Rows are noted as they are first asked for: a large tree's subtrees are
    // loaded only when shown.
    rows_.clear();
    // Has to come before endResetModel, at which views ask for rows again: the old positions in
    // shown_ belong to the previous top level.
    ApplyFilter();
    reading_ = false;
    endResetModel();
}

void DataTreeModel::SetFilter(const viewer::PatientMatch& match)
{
    // rows_ may stay: it holds positions in the tree, which no filter changes.
    beginResetModel();
    filter_ = match;
    ApplyFilter();
    endResetModel();
}

void DataTreeModel::ApplyFilter()
{
    shown_.clear();
    shownRows_.clear();
    if (filter_.MatchesAll())
        return;
    const auto& patients = tree_.TopLevel();
    for (size_t i = 0; i < patients.size(); ++i) {
        if (filter_.Matches(patients[i]->Text().View())) {
            // If patients 1 and 4 of five match, shown_ becomes {1, 4} and patient 4 gets row 1.
            shownRows_.emplace(patients[i], static_cast<int>(shown_.size()));
            shown_.push_back(i);
        }
    }
}

const viewer::TreeNode* DataTreeModel::Node(const QModelIndex& index) const
{
    // An item of another model, such as a proxy, carries a different internal pointer that must
    // not be cast to a node.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<const viewer::TreeNode*>(index.constInternalPointer());
}

QModelIndex DataTreeModel::IndexOf(const viewer::TreeNode& node) const
{
    if (reading_)
        return {};
    const int row = RowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, &node);
}

int DataTreeModel::RowOf(const viewer::TreeNode& node) const
{
    if (!node.Parent() && !filter_.MatchesAll()) {
        const auto shown = shownRows_.find(&node);
        // A hidden patient has no row; IndexOf turns the -1 into an invalid index.
        return shown == shownRows_.end() ? -1 : shown->second;
    }
    if (const auto found = rows_.find(&node); found != rows_.end())
        return found->second;
    // All the siblings at once, so that each list is gone through once.
    const auto& siblings = node.Parent() ? node.Parent()->Children() : tree_.TopLevel();
    int row = -1;
    for (size_t i = 0; i < siblings.size(); ++i) {
        rows_.emplace(siblings[i], static_cast<int>(i));
        if (siblings[i] == &node)
            row = static_cast<int>(i);
    }
    return row;
}

const viewer::TreeNodes& DataTreeModel::ChildrenOf(const QModelIndex& parent) const
{
    const viewer::TreeNode* node = Node(parent);
    return node ? node->Children() : tree_.TopLevel();
}

QModelIndex DataTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (reading_ || column != 0 || row < 0)
        return {};
    if (!parent.isValid() && !filter_.MatchesAll()) {
        if (static_cast<size_t>(row) >= shown_.size())
            return {};
        return createIndex(row, 0, tree_.TopLevel()[shown_[static_cast<size_t>(row)]]);
    }
    const auto& children = ChildrenOf(parent);
    if (static_cast<size_t>(row) >= children.size())
        return {};
    return createIndex(row, 0, children[static_cast<size_t>(row)]);
}

QModelIndex DataTreeModel::parent(const QModelIndex& child) const
{
    const viewer::TreeNode* node = Node(child);
    if (reading_ || !node || !node->Parent())
        return {};
    const viewer::TreeNode* up = node->Parent();
    // The row must be the one index() would give, for a filtered patient the row among those
    // shown, because Qt compares indexes by row as well as by pointer.
    return createIndex(RowOf(*up), 0, up);
}

int DataTreeModel::rowCount(const QModelIndex& parent) const
{
    // Children hang on column 0 only, as Qt's tree models expect.
    if (reading_ || parent.column() > 0)
        return 0;
    if (!parent.isValid() && !filter_.MatchesAll())
        return static_cast<int>(shown_.size());
    return static_cast<int>(ChildrenOf(parent).size());
}

int DataTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool DataTreeModel::hasChildren(const QModelIndex& parent) const
{
    // The view asks this of every top-level row when it lays them out: a node
    // whose children are still to be loaded has some, and stays unloaded.
    if (const viewer::TreeNode* node = Node(parent); node && !reading_ && tree_.IsPending(*node))
        return true;
    return rowCount(parent) > 0;
}

QVariant DataTreeModel::data(const QModelIndex& index, int role) const
{
    const viewer::TreeNode* node = Node(index);
    if (reading_ || !node || role != Qt::DisplayRole)
        return {};
    return util::FromCp1250(node->Text().View());
}

} // namespace ketra::gui
