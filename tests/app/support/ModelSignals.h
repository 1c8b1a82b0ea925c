#pragma once

#include <QSignalSpy>

#include <utility>
#include <vector>

namespace kova::test {

// The first and last row of each rowsInserted or rowsRemoved a spy recorded, in order.
inline std::vector<std::pair<int, int>> rowRanges(const QSignalSpy& spy) {
    std::vector<std::pair<int, int>> out;
    for (const QList<QVariant>& signal : spy) out.emplace_back(signal.at(1).toInt(), signal.at(2).toInt());
    return out;
}

// The first and last row of each dataChanged a spy recorded, in order.
inline std::vector<std::pair<int, int>> changedRows(const QSignalSpy& spy) {
    std::vector<std::pair<int, int>> out;
    for (const QList<QVariant>& signal : spy)
        out.emplace_back(signal.at(0).toModelIndex().row(), signal.at(1).toModelIndex().row());
    return out;
}

}  // namespace kova::test
