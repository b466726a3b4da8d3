/*
 * Presents a report list model to a QTableView, answering cell text, icon, text colour and
 * alignment only for the cells the view asks about. The model keeps its own row and column counts,
 * which are what the view believes. After each list change, apply moves those counts to the list's
 * new ones. It does this by announcing inserted rows or changed rows when the change fits the
 * counts, and by a full reset otherwise.
 */
#include "ui/qt/report_table_model.h"

#include <QColor>

namespace tarvo::qt {

ReportTableModel::ReportTableModel(const model::ReportList& list, IconLookup icons, QObject* parent)
    : QAbstractTableModel(parent),
      list_(list),
      icons_(std::move(icons)),
      rows_(static_cast<int>(list.rowCount())),
      columns_(static_cast<int>(list.columns().size())) {}

int ReportTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int ReportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QVariant ReportTableModel::data(const QModelIndex& index, int role) const {
    // The second check covers a list that has shrunk before apply has brought the cached row count
    // down.
    if (!index.isValid() || index.row() >= rows_ ||
        static_cast<size_t>(index.row()) >= list_.rowCount())
        return {};
    const model::ListRow& row = list_.row(static_cast<size_t>(index.row()));
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(list_.cell(index.row(), index.column()));
        case Qt::DecorationRole:
            // Icons appear only in the first column; handle 0 and a missing lookup both give no
            // icon.
            if (index.column() == 0 && row.icon != 0 && icons_) return icons_(row.icon);
            return {};
        case Qt::ForegroundRole:
            // A colour of 0 leaves the view's default text colour.
            if (row.color != 0) return QColor::fromRgba(row.color);
            return {};
        case Qt::TextAlignmentRole:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant ReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const auto& cols = list_.columns();
    if (section < 0 || static_cast<size_t>(section) >= cols.size()) return {};
    return QString::fromStdString(cols[section].title);
}

void ReportTableModel::apply(const model::ListChange& change) {
    int rows = static_cast<int>(list_.rowCount());
    int columns = static_cast<int>(list_.columns().size());
    switch (change.kind) {
        case model::ListChange::RowsInserted:
            // An insertion is announced only when it extends the cached rows exactly: for example,
            // 10 cached rows, first 10, count 5 and a list now of 15 rows give beginInsertRows for
            // rows 10 to 14.
            if (columns == columns_ && change.first == rows_ && rows == rows_ + change.count) {
                beginInsertRows({}, rows_, rows - 1);
                rows_ = rows;
                endInsertRows();
                return;
            }
            break;
        case model::ListChange::RowChanged:
            if (rows == rows_ && columns == columns_ && change.first >= 0 && change.first < rows_ &&
                columns_ > 0) {
                // Marks rows first through first+count-1 across every column: first 3 with count 2
                // refreshes rows 3 and 4.
                emit dataChanged(index(change.first, 0),
                                 index(change.first + change.count - 1, columns_ - 1));
                return;
            }
            break;
        case model::ListChange::Selection:
            // A selection change moves no data when the shape is unchanged; the table's selection
            // itself is set by the caller.
            if (rows == rows_ && columns == columns_) return;
            break;
        default:
            break;
    }
    // Any other kind, or a change whose numbers disagree with the cached counts, resets the whole
    // model so the view re-reads everything.
    beginResetModel();
    rows_ = rows;
    columns_ = columns;
    endResetModel();
}

}  // namespace tarvo::qt
