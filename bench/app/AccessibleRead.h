#pragma once

#include <QAccessible>

#include <cstddef>

namespace kova::bench {

// Reads an element's children as a screen reader fetching them does: each child's name and
// description and, with `depth` 2, those of the elements each child holds. Returns the characters
// read, for the benchmark to keep.
inline std::size_t readChildren(QAccessibleInterface* parent, int depth = 1) {
    std::size_t characters = 0;
    const int count = parent->childCount();
    for (int i = 0; i < count; ++i) {
        QAccessibleInterface* child = parent->child(i);
        characters += child->text(QAccessible::Name).size() + child->text(QAccessible::Description).size();
        if (depth > 1) characters += readChildren(child, depth - 1);
    }
    return characters;
}

}  // namespace kova::bench
