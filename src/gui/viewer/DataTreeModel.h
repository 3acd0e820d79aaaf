#pragma once

#include "viewer/Cumulative.h"
#include "viewer/DataTree.h"

#include <QAbstractItemModel>

#include <unordered_map>

namespace ketra::gui {

// The received-data tree as the tree control sees it, without a copy: each item
// stands for one node, and a node's text is converted for display only when the
// control draws it. Between BeginReading and EndReading the tree may change and
// the model shows nothing.
class DataTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    DataTreeModel(const viewer::DataTree& tree, QObject* parent);

    void BeginReading();
    void EndReading();

    // Shows only the patients the match keeps (all for an empty text); kept
    // across readings. Patients who are hidden have no item.
    void SetFilter(const viewer::PatientMatch& match);

    // The node of an item; none for the invalid index.
    const viewer::TreeNode* Node(const QModelIndex& index) const;
    // The item of a node.
    QModelIndex IndexOf(const viewer::TreeNode& node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const viewer::TreeNodes& ChildrenOf(const QModelIndex& parent) const;
    int RowOf(const viewer::TreeNode& node) const;

    void ApplyFilter();

    const viewer::DataTree& tree_;
    bool reading_ = false;
    viewer::PatientMatch filter_ { std::string_view() };
    // With a filter: the shown patients' positions in the tree's top level,
    // and each shown patient's row.
    std::vector<size_t> shown_;
    std::unordered_map<const viewer::TreeNode*, int> shownRows_;
    // Row of every node whose row or a sibling's was asked for, so that finding
    // an item's parent walks a long list of siblings once.
    mutable std::unordered_map<const viewer::TreeNode*, int> rows_;
};

} // namespace ketra::gui
