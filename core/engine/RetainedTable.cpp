/*
 * Counts loans per object address: lend adds one, handBack and release each take one off, and the
 * entry goes at zero.
 */
#include "engine/RetainedTable.h"

namespace kova {

void* RetainedTable::lend(std::shared_ptr<void> object) {
    if (!object) return nullptr;
    void* address = object.get();
    Entry& e = entries_[address];
    // Later lends of the same address only raise the count; one stored reference covers them all.
    if (!e.object) e.object = std::move(object);
    e.lends += 1;
    return address;
}

bool RetainedTable::handBack(const void* address) {
    if (!address) return false;
    auto it = entries_.find(address);
    if (it == entries_.end()) return false;
    if (--it->second.lends <= 0) entries_.erase(it);
    return true;
}

std::shared_ptr<void> RetainedTable::release(const void* address) {
    if (!address) return nullptr;
    auto it = entries_.find(address);
    if (it == entries_.end()) return nullptr;
    if (--it->second.lends > 0) return nullptr;
    // Moved out first, so erasing the entry cannot free the object.
    std::shared_ptr<void> object = std::move(it->second.object);
    entries_.erase(it);
    return object;
}

std::int64_t RetainedTable::lends(const void* address) const {
    auto it = entries_.find(address);
    // Uses find because operator[] would insert an empty entry.
    return it == entries_.end() ? 0 : it->second.lends;
}

}  // namespace kova
