/*
 * Keeps a grid of text as one list of rows, with the fixed header rows first, and presents it as a
 * Qt table model whose rows are only the data rows, so grid row r is model row r minus fixedRows_.
 * Every change to which rows exist or where they stand goes through changeStructure. It raises the
 * version and wraps the model's own begin/end notifications in structureAboutToChange and
 * structureChanged. Cell writes report a header row as a header change and a data row as a data
 * change.
 */
#include "schedule/StringGridModel.h"

#include <algorithm>

namespace cantrel {

namespace {

// Returns inside unchanged so a caller can test and give up in one expression; the assertion stops
// only debug builds.
bool inGrid(bool inside, [[maybe_unused]] const char* where) {
    Q_ASSERT_X(inside, where, "cell outside the grid");
    return inside;
}

} // namespace

StringGridModel::StringGridModel(int colCount, int rowCount, int fixedRows, QObject* parent)
    : QAbstractTableModel(parent), colCount_(colCount), fixedRows_(fixedRows) {
    rows_.reserve(rowCount);
    for (int r = 0; r < rowCount; ++r)
        rows_.append(blankRow());
}

QStringList StringGridModel::blankRow() const {
    QStringList row;
    row.reserve(colCount_);
    for (int c = 0; c < colCount_; ++c)
        row.append(QString());
    return row;
}

template <class Change> void StringGridModel::changeStructure(Change change) {
    // The version rises before anyone is told, so a slot on structureAboutToChange already reads
    // the new value.
    ++structureVersion_;
    emit structureAboutToChange();
    change();
    emit structureChanged();
}

void StringGridModel::setGridRowCount(int count) {
    changeStructure([&] {
        // Header rows are never removed: a count below fixedRows_ is raised to it. With one fixed
        // row, going from 5 grid rows to 8 inserts model rows 4 to 6, and going from 5 to 3
        // removes model rows 2 to 3.
        count = std::max(count, fixedRows_);
        const int now = gridRowCount();
        if (count > now) {
            beginInsertRows({}, now - fixedRows_, count - fixedRows_ - 1);
            for (int r = now; r < count; ++r)
                rows_.append(blankRow());
            endInsertRows();
        } else if (count < now) {
            beginRemoveRows({}, count - fixedRows_, now - fixedRows_ - 1);
            rows_.resize(count);
            endRemoveRows();
        }
    });
}

const QString& StringGridModel::cell(int col, int row) const {
    // A static empty string, so a read outside the grid still returns a reference that stays valid
    // after the call.
    static const QString none;
    return inGrid(hasCell(col, row), "StringGridModel::cell") ? rows_[row][col] : none;
}

const QStringList& StringGridModel::rowCells(int row) const {
    static const QStringList none;
    return inGrid(hasCell(0, row), "StringGridModel::rowCells") ? rows_[row] : none;
}

void StringGridModel::setCell(int col, int row, const QString& text) {
    if (!inGrid(hasCell(col, row), "StringGridModel::setCell") || rows_[row][col] == text)
        return;
    rows_[row][col] = text;
    // Header rows are not model rows, so views learn of them as a header change; other rows map to
    // model row row - fixedRows_.
    if (row < fixedRows_) {
        emit headerDataChanged(Qt::Horizontal, col, col);
    } else {
        const QModelIndex at = index(row - fixedRows_, col);
        emit dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole});
    }
}

void StringGridModel::setRowCells(int row, QStringList cells) {
    if (!inGrid(hasCell(0, row), "StringGridModel::setRowCells"))
        return;
    // Padded with empty strings or cut to exactly colCount_ cells, so every row keeps the grid's
    // width; appendRow and replaceDataRows do the same.
    cells.resize(colCount_);
    rows_[row] = std::move(cells);
    if (row < fixedRows_)
        emit headerDataChanged(Qt::Horizontal, 0, colCount_ - 1);
    else
        emit dataChanged(index(row - fixedRows_, 0), index(row - fixedRows_, colCount_ - 1));
}

void StringGridModel::replaceDataRows(QList<QStringList> rows) {
    changeStructure([&] {
        // A reset rather than row inserts and removals, since every data row may change at once;
        // the fixed rows are kept as they are.
        beginResetModel();
        rows_.resize(fixedRows_);
        rows_.reserve(fixedRows_ + rows.size());
        for (QStringList& r : rows) {
            if (r.size() != colCount_)
                r.resize(colCount_);
            rows_.append(std::move(r));
        }
        endResetModel();
    });
}

void StringGridModel::appendRow(QStringList cells) {
    changeStructure([&] {
        cells.resize(colCount_);
        const int at = gridRowCount() - fixedRows_;
        beginInsertRows({}, at, at);
        rows_.append(std::move(cells));
        endInsertRows();
    });
}

void StringGridModel::removeGridRow(int row) {
    // Only grid rows from fixedRows_ up are accepted, so a header row cannot be removed this way.
    if (!inGrid(row >= fixedRows_ && row < gridRowCount(), "StringGridModel::removeGridRow"))
        return;
    changeStructure([&] {
        beginRemoveRows({}, row - fixedRows_, row - fixedRows_);
        rows_.removeAt(row);
        endRemoveRows();
    });
}

void StringGridModel::permuteDataRows(const std::vector<int>& order) {
    changeStructure([&] {
        // With order {2, 0, 1}, data row 0 receives the old row 2, row 1 the old 0 and row 2 the
        // old 1. The rows are moved out first, so none is overwritten before it is read; only the
        // first order.size() data rows are rewritten.
        QList<QStringList> moved;
        moved.reserve(qsizetype(order.size()));
        for (int from : order)
            moved.append(std::move(rows_[fixedRows_ + from]));
        for (qsizetype k = 0; k < moved.size(); ++k)
            rows_[fixedRows_ + k] = std::move(moved[k]);
        // The row count does not change, so the move is reported as changed contents of the
        // rewritten rows.
        if (!order.empty())
            emit dataChanged(index(0, 0), index(int(order.size()) - 1, colCount_ - 1));
    });
}

int StringGridModel::rowCount(const QModelIndex& parent) const {
    // Only the data rows are model rows; a table has no children, so a valid parent has none.
    return parent.isValid() ? 0 : gridRowCount() - fixedRows_;
}

int StringGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount_;
}

QVariant StringGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return rows_[fixedRows_ + index.row()][index.column()];
}

bool StringGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const int row = fixedRows_ + index.row();
    const QString text = value.toString();
    // An unchanged value is still accepted, without any signal.
    if (rows_[row][index.column()] == text)
        return true;
    rows_[row][index.column()] = text;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    // cellEdited carries the grid row, header rows included, not the model row.
    emit cellEdited(index.column(), row);
    return true;
}

QVariant StringGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Column titles come from the first grid row, and only when there is a fixed row.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && fixedRows_ > 0 &&
        section < colCount_)
        return rows_[0][section];
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section < headerTips_.size())
        return headerTips_[section];
    return {};
}

Qt::ItemFlags StringGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // One setting covers every cell; setData does not check it.
    if (editable_)
        f |= Qt::ItemIsEditable;
    return f;
}

} // namespace cantrel
