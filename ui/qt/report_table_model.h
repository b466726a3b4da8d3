#pragma once
// A virtual table over a report list model: Qt asks for the rows it draws, so a list of a
// million rows costs no widget item per row.
#include <QAbstractTableModel>
#include <QFont>
#include <functional>

#include "app/model/controls.h"

namespace tarvo::qt {

class ReportTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using IconLookup = std::function<QVariant(int32_t icon)>;
    ReportTableModel(const model::ReportList& list, IconLookup icons, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Brings the view in step with the list's last change.
    void apply(const model::ListChange& change);

private:
    const model::ReportList& list_;
    IconLookup icons_;
    int rows_ = 0;
    int columns_ = 0;
};

}  // namespace tarvo::qt
