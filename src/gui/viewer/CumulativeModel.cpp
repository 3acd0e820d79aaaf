/*
 * Answers a table view's questions from one cumulative table, which SetTable replaces as a whole
 * inside a model reset. Columns below LimitsColumn() are examination times and that last one is
 * computed from the row's limits, so data and headerData both treat it apart. Texts stay in
 * Windows-1250 in the table and are converted at each request.
 */
#include "viewer/CumulativeModel.h"

#include "util/CodePage.h"
#include "util/Text.h"
#include "util/common.h"

#include <QBrush>
#include <QColor>
#include <QFont>

namespace ketra::gui {

CumulativeModel::CumulativeModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void CumulativeModel::SetTable(viewer::CumulativeTable table)
{
    beginResetModel();
    table_ = std::move(table);
    endResetModel();
}

int CumulativeModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.Rows.size());
}

int CumulativeModel::columnCount(const QModelIndex& parent) const
{
    // Without rows there are no columns either, so an empty table does not show a lone limits
    // column. Three examination times give four columns.
    return parent.isValid() || table_.Rows.empty() ? 0 : LimitsColumn() + 1;
}

QVariant CumulativeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || static_cast<size_t>(index.row()) >= table_.Rows.size())
        return {};
    const viewer::CumulativeRow& row = table_.Rows[static_cast<size_t>(index.row())];
    if (index.column() == LimitsColumn())
        return role == Qt::DisplayRole ? util::FromCp1250(viewer::LimitsText(row.Lower, row.Upper))
                                       : QVariant();
    // Cells holds, for each time column, an index into the row's Results; a negative one means no
    // result at that time, and the cell stays blank. A row with fewer cells than there are time
    // columns makes at() throw.
    const int cell = row.Cells.at(static_cast<size_t>(index.column()));
    if (cell < 0)
        return {};
    const viewer::SeriesResult& result = row.Results[static_cast<size_t>(cell)];
    switch (role) {
    case Qt::DisplayRole:
        return util::FromCp1250(viewer::FlaggedValue(result));
    case Qt::ForegroundRole: {
        const viewer::RunColour c = viewer::FlagColour(result.Flag);
        return QBrush(QColor(c.r, c.g, c.b));
    }
    // Each cell with a result is bold, whatever its flag; the flag decides the colour.
    case Qt::FontRole: {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    default:
        return {};
    }
}

QVariant CumulativeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole && orientation == Qt::Vertical)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Vertical) {
        if (static_cast<size_t>(section) >= table_.Rows.size())
            return {};
        const viewer::CumulativeRow& row = table_.Rows[static_cast<size_t>(section)];
        QString text = util::FromCp1250(row.Name);
        if (!row.Unit.empty())
            text += QStringLiteral(" [%1]").arg(util::FromCp1250(row.Unit));
        return text;
    }
    if (section == LimitsColumn())
        return QStringLiteral("Meze");
    if (static_cast<size_t>(section) >= table_.Columns.size())
        return {};
    const std::string& time = table_.Columns[static_cast<size_t>(section)];
    // Positions count from 1: of "202403150930" the first eight characters go to the date and the
    // rest gives "09:30" on the header's second line.
    QString text = util::FromCp1250(util::DateRRRRMMDD(util::Copy(time, 1, 8)) + "\n"
        + std::string(util::Copy(time, 9, 2)) + ":" + std::string(util::Copy(time, 11, 2)));
    // The same examination read from more copies of one file: one column, marked.
    const int copies = static_cast<size_t>(section) < table_.Copies.size()
        ? table_.Copies[static_cast<size_t>(section)]
        : 1;
    // A column without an entry in Copies counts as one copy and gets no mark; two copies add "
    // (2×)".
    if (copies > 1)
        text += QStringLiteral(" (%1×)").arg(copies);
    return text;
}

} // namespace ketra::gui
