#include "library/LibraryStore.h"

namespace kova {

#if !__has_include("LibraryStoreSmartCrates.cpp")
// Stand-in until the smart crates land beside this file: no smart crate exists yet.
std::optional<SQLPredicate> LibraryStore::smartCratePredicate(SQLiteDatabase&, std::int64_t,
                                                              LibraryDate) {
    return std::nullopt;
}
#endif

}  // namespace kova
