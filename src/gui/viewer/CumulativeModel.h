#pragma once

#include "viewer/Cumulative.h"

#include <QAbstractTableModel>

namespace ketra::gui {

// A patient's cumulative table as the table control shows it: one row per
// analyte (its name and unit in the row header, which stays in view), one
// column per examination time, oldest first, and the limits last. Values out
// of limits in the report's colours and flags.
class CumulativeModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CumulativeModel(QObject* parent);

    void SetTable(viewer::CumulativeTable table);
    const viewer::CumulativeTable& Table() const { return table_; }
    // The column of the limits; the newest examination is the one before it.
    int LimitsColumn() const { return static_cast<int>(table_.Columns.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    viewer::CumulativeTable table_;
};

} // namespace ketra::gui
