#pragma once

#include "library/LibraryDate.h"
#include "library/SQLPredicate.h"
#include "library/SQLiteDatabase.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova {

// One condition of a smart crate. Its translation to SQL takes every operand as a bound
// parameter; the SQL text is assembled only from fixed fragments chosen by field and comparison.
struct SmartRule {
    enum class Field {
        bpm, key, camelot, genre, artist, title, album, rating, favorite, tag, year, duration,
        dateAdded, playCount, analysed, format
    };
    enum class Comparison { equals, notEquals, contains, greaterThan, lessThan, between };

    static const std::vector<Field>& allFields();
    static const std::vector<Comparison>& allComparisons();
    static std::string toString(Field field);
    static std::string toString(Comparison comparison);
    static std::optional<Field> fieldFromString(std::string_view raw);
    static std::optional<Comparison> comparisonFromString(std::string_view raw);

    Field field = Field::bpm;
    Comparison comparison = Comparison::equals;
    std::string value;                      // the operand as the user typed it
    std::optional<std::string> upperValue;  // second operand, read only by `between`

    SmartRule() = default;
    SmartRule(Field field, Comparison comparison, std::string value,
              std::optional<std::string> upperValue = std::nullopt);
    // Numeric operands written with `format`.
    SmartRule(Field field, Comparison comparison, double number, std::optional<double> upper);
    // `field` equals true or false.
    SmartRule(Field field, bool is);

    // An integral number below 1e15 in magnitude as a plain integer, anything else in the
    // shortest text that reads back to the same double.
    static std::string format(double number);

    // Throws LibraryError::invalidArgument "Smart rule {field} {comparison}: {message}".
    SQLPredicate predicate(LibraryDate now) const;

    bool operator==(const SmartRule&) const = default;
};

struct SmartCrate {
    enum class Match { all, any };
    static std::string toString(Match match);

    std::int64_t id = 0;
    std::string name;
    int sortIndex = 0;
    Match match = Match::all;
    std::vector<SmartRule> rules;
    // Set when the stored rules text could not be read. Such a crate matches nothing: its
    // predicate throws this error instead of quietly selecting the whole library, and an update
    // that leaves it set keeps the stored text for the user to repair.
    std::optional<std::string> rulesError;

    SmartCrate() = default;
    SmartCrate(std::int64_t id, std::string name, int sortIndex, Match match,
               std::vector<SmartRule> rules);

    // No rules: "1" (every track). Rules are joined in order with AND or OR, each in parentheses.
    SQLPredicate predicate(LibraryDate now) const;

    // Whether every track the crate matches has `field` inside a range that one of its rules
    // sets as comparisons an index can seek to (greater than, less than, between; for the date
    // added also equals, a day's window): the crate needs all its rules, or has only that one.
    bool limitsToRange(SmartRule::Field field) const;

    bool operator==(const SmartCrate&) const = default;
};

void to_json(nlohmann::json& j, const SmartRule& rule);
void from_json(const nlohmann::json& j, SmartRule& rule);
void to_json(nlohmann::json& j, const SmartCrate& crate);
void from_json(const nlohmann::json& j, SmartCrate& crate);

// The rules column: a JSON array of rule objects. Unlike the lenient list columns, reading
// reports a text that is not such an array instead of returning no rules.
std::string encodeSmartRules(const std::vector<SmartRule>& rules);
// Throws an exception whose what() gives the reason when the text is not such an array.
std::vector<SmartRule> decodeSmartRules(const std::string& text);

}  // namespace kova
