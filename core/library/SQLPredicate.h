#pragma once

#include <string>
#include <vector>

#include "library/SQLiteDatabase.h"

namespace kova {

// A condition usable after WHERE on the tracks table (alias t), with "?" placeholders bound to
// `parameters` in order.
struct SQLPredicate {
    std::string sql;
    std::vector<SQLiteValue> parameters;

    friend bool operator==(const SQLPredicate&, const SQLPredicate&) = default;
};

}  // namespace kova
