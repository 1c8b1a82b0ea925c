/*
 * Describes each sort key as a list of terms and derives from it both the ORDER BY text and the
 * conditions that resume a listing after a given row. keysetParts() splits the rest of the listing
 * by the leading group terms, has keysetCondition() place the pivot within its own group, and
 * writes each part's order with orderClause(). Pivot values must stand one per term in the terms'
 * order. Text and parameters are built in step, since placeholders are filled by position.
 */
#include "library/OrderTerm.h"

namespace kova {

// The closing id leaves no two rows tied, which a resumed page relies on to neither repeat nor
// skip one. SQLite reads an order from an index only where the expressions match, so changing a
// term's text can turn an index walk into a sort.
std::vector<OrderTerm> orderTerms(TrackQuery::SortKey key, bool ascending) {
    using Nulls = OrderTerm::Nulls;
    const char* d = ascending ? " ASC" : " DESC";
    const auto term = [&](std::string expression, Nulls nulls = Nulls::never) {
        return OrderTerm{std::move(expression), ascending, d, nulls, false};
    };
    // A term that always goes up, written without a direction.
    const auto up = [](std::string expression, bool group = false) {
        return OrderTerm{std::move(expression), true, "", Nulls::never, group};
    };
    using K = TrackQuery::SortKey;
    switch (key) {
    case K::title: return {term("t.title_f"), term("t.artist_f"), term("t.id")};
    case K::artist: return {term("t.artist_f"), term("t.album_f"), term("t.title_f"), term("t.id")};
    case K::album: return {term("t.album_f"), term("t.title_f"), term("t.id")};
    case K::genre: return {term("t.genre_f"), term("t.artist_f"), term("t.title_f"), term("t.id")};
    // The group term goes up in both directions, so tracks without a tempo come last even when
    // tempos go down.
    case K::bpm: return {up("t.bpm IS NULL", true), term("t.bpm", Nulls::outsideFirstGroup), term("t.id")};
    case K::key:
        // The two groups part tracks with a Camelot code (0, 0), those with only a key (0, 1) and
        // those with neither (1, 1). The cast sorts 2A before 10A, which text order would reverse;
        // the upper-case code then settles the letter.
        return {up("(t.camelot IS NULL OR t.camelot = '') AND (t.key IS NULL OR t.key = '')", true),
                up("(t.camelot IS NULL OR t.camelot = '')", true),
                term("CAST(t.camelot AS INTEGER)", Nulls::outsideFirstGroup),
                term("UPPER(t.camelot)", Nulls::outsideFirstGroup), term("t.key", Nulls::anywhere), term("t.id")};
    case K::duration: return {term("t.duration"), term("t.id")};
    // The title goes up even when ratings go down, so a descending page can be bounded on the
    // rating alone.
    case K::rating: return {term("t.rating"), up("t.title_f"), up("t.id")};
    case K::dateAdded: return {term("t.date_added"), term("t.id")};
    case K::lastPlayed:
        return {up("t.last_played IS NULL", true), term("t.last_played", Nulls::outsideFirstGroup), term("t.id")};
    case K::playCount: return {term("t.play_count"), up("t.title_f"), up("t.id")};
    }
    // A key that no case names gets the title order, going up whatever `ascending` says.
    return {up("t.title_f"), up("t.artist_f"), up("t.id")};
}

std::string orderClause(const std::vector<OrderTerm>& terms) {
    std::string text;
    for (const OrderTerm& term : terms) text += (text.empty() ? "" : ", ") + term.expression + term.written;
    return text;
}

std::string orderClause(TrackQuery::SortKey key, bool ascending) { return orderClause(orderTerms(key, ascending)); }

std::pair<std::string, std::vector<SQLiteValue>> keysetCondition(const std::vector<OrderTerm>& terms,
                                                                   const std::vector<SQLiteValue>& values,
                                                                   bool inFirstGroup, std::size_t& heldEqual) {
    const auto nullable = [&](std::size_t i) {
        return terms[i].nulls == OrderTerm::Nulls::anywhere ||
               (terms[i].nulls == OrderTerm::Nulls::outsideFirstGroup && !inFirstGroup);
    };
    const auto isNull = [&](std::size_t i) { return std::holds_alternative<SQLiteValue::Null>(values[i].value); };
    // How many leading terms a single comparison can bound: one direction, a pivot value, and
    // no NULL a descending sort would put after it (going up, a NULL sorts before the pivot,
    // where a comparison with NULL leaves it).
    std::size_t bounded = 0;
    while (bounded < terms.size() && terms[bounded].ascending == terms.front().ascending && !isNull(bounded) &&
           (terms[bounded].ascending || !nullable(bounded)))
        ++bounded;
    // "t.title_f" is a plain column; "t.bpm IS NULL" and "UPPER(t.camelot)" are not, by their
    // space or bracket.
    const auto isColumn = [&](std::size_t i) { return terms[i].expression.find_first_of(" (") == std::string::npos; };
    // An expression stands in brackets, so that "IS NULL" or "AND" in it binds before the
    // comparison around it.
    const auto operand = [&](std::size_t i) {
        return isColumn(i) ? terms[i].expression : "(" + terms[i].expression + ")";
    };
    bool plainColumns = true;
    for (std::size_t i = 0; i < bounded; ++i) plainColumns = plainColumns && isColumn(i);
    const auto tuple = [&](std::size_t count) {
        std::string left = "(", right = "(";
        for (std::size_t i = 0; i < count; ++i) {
            left += (i ? ", " : "") + terms[i].expression;
            right += i ? ", ?" : "?";
        }
        return std::pair{left + ")", right + ")"};
    };
    std::vector<SQLiteValue> parameters;
    heldEqual = 0;
    if (bounded == terms.size() && plainColumns) {
        // The whole order in one comparison of row values, which SQLite seeks to directly.
        const auto [left, right] = tuple(bounded);
        parameters.assign(values.begin(), values.end());
        return {left + (terms.front().ascending ? " > " : " < ") + right, std::move(parameters)};
    }
    std::string bound;
    if (bounded >= 2 && plainColumns) {
        const auto [left, right] = tuple(bounded);
        // The bound includes ties, because a row equal on these terms may still come after the
        // pivot on a later one; the exact condition below drops the rest.
        bound = left + (terms.front().ascending ? " >= " : " <= ") + right;
        parameters.insert(parameters.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(bounded));
    } else if (bounded >= 1) {
        bound = operand(0) + (terms.front().ascending ? " >= ?" : " <= ?");
        parameters.push_back(values.front());
    }
    // Equal on every term before the i-th and after the pivot on the i-th, for some i.
    std::string exact;
    heldEqual = 0;
    // For ratings going down from (4, "x", 9) this writes: rating below 4, or rating 4 and title
    // above "x", or both equal and id above 9. IS is used for equality since it also matches NULL
    // with NULL.
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const OrderTerm& term = terms[i];
        std::string after;
        std::vector<SQLiteValue> afterParameters;
        if (isNull(i)) {
            // Nothing sorts after a NULL going down: every row after the pivot then ties with it
            // on this term, as on any before it that did the same.
            if (!term.ascending) {
                // Only an unbroken run from the first term counts. Going down by key from a track
                // whose Camelot code is NULL, the number and the code are both held, so the order
                // starts at t.key.
                if (heldEqual == i) heldEqual = i + 1;
                continue;
            }
            // Going up, NULLs come first, so whatever has a value follows the pivot.
            after = operand(i) + " IS NOT NULL";
        } else if (term.ascending) {
            after = operand(i) + " > ?";
            afterParameters.push_back(values[i]);
        } else {
            after = nullable(i) ? "(" + operand(i) + " < ? OR " + operand(i) + " IS NULL)" : operand(i) + " < ?";
            afterParameters.push_back(values[i]);
        }
        std::string alternative;
        // These values go in before the comparison's own, which were kept apart because their
        // placeholder stands last.
        for (std::size_t k = 0; k < i; ++k) {
            alternative += operand(k) + " IS ? AND ";
            parameters.push_back(values[k]);
        }
        exact += (exact.empty() ? "" : " OR ") + ("(" + alternative + after + ")");
        parameters.insert(parameters.end(), afterParameters.begin(), afterParameters.end());
    }
    // No alternative means that nothing can follow the pivot, so the condition admits no row.
    if (exact.empty()) exact = "0";
    return {(bound.empty() ? "" : bound + " AND ") + "(" + exact + ")", std::move(parameters)};
}

std::vector<KeysetPart> keysetParts(const std::vector<OrderTerm>& terms, const std::vector<SQLiteValue>& pivot) {
    std::size_t groups = 0;
    while (groups < terms.size() && terms[groups].group) ++groups;
    bool inFirstGroup = true;
    for (std::size_t k = 0; k < groups; ++k)
        inFirstGroup = inFirstGroup && pivot[k] == SQLiteValue::integer(0);
    const auto operand = [&](std::size_t k) { return "(" + terms[k].expression + ")"; };
    std::vector<KeysetPart> parts;
    // Levels run from the pivot's own group outwards, down to 0 inclusive. For a key pivot in
    // groups (0, 1) the parts are: the rest of (0, 1), then first 0 with second above 1, then
    // first above 0. Group terms go up, so the parts in this order keep the listing's order. An
    // order without groups yields one part.
    for (std::size_t level = groups + 1; level-- > 0;) {
        KeysetPart part;
        for (std::size_t k = 0; k < level && k < groups; ++k) {
            part.condition += operand(k) + " = ? AND ";
            part.parameters.push_back(pivot[k]);
        }
        if (level == groups) {
            const std::vector<OrderTerm> rest(terms.begin() + static_cast<std::ptrdiff_t>(groups), terms.end());
            const std::vector<SQLiteValue> values(pivot.begin() + static_cast<std::ptrdiff_t>(groups), pivot.end());
            std::size_t heldEqual = 0;
            auto [condition, parameters] = keysetCondition(rest, values, inFirstGroup, heldEqual);
            part.condition += "(" + condition + ")";
            part.parameters.insert(part.parameters.end(), parameters.begin(), parameters.end());
            part.order = orderClause(std::vector<OrderTerm>(rest.begin() + static_cast<std::ptrdiff_t>(heldEqual), rest.end()));
        } else {
            // Group terms are never NULL, so a plain comparison is enough; above a pivot of 1 it
            // simply finds nothing.
            part.condition += operand(level) + " > ?";
            part.parameters.push_back(pivot[level]);
            part.order = orderClause(std::vector<OrderTerm>(terms.begin() + static_cast<std::ptrdiff_t>(level), terms.end()));
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace kova
