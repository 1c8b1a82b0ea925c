/*
 * Turns the rules of smart crates into SQL conditions on a tracks row `t` with bound parameters,
 * and reads and writes rules and crates as JSON. A crate asks each rule for its predicate and
 * joins the results; the rule goes through translate, where the field decides how operands are
 * parsed and which comparisons are accepted. A bad operand or comparison leaves translate as a
 * RuleFault, which SmartRule::predicate turns into a LibraryError with the rule's names. Two name
 * tables feed the lists of fields and comparisons, the text conversions and the JSON.
 */
#include "library/SmartCrateRules.h"

#include "files/AsciiText.h"
#include "library/LibraryError.h"
#include "library/LibraryText.h"
#include "library/LibraryJSON.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace kova {

namespace {

using Field = SmartRule::Field;
using Comparison = SmartRule::Comparison;

enum class Kind { numeric, folded, boolean, tags, date };

constexpr double secondsPerDay = 86400.0;
const std::string unitSeparator = "\x1F";

Kind kindOf(Field field) {
    switch (field) {
        case Field::bpm:
        case Field::rating:
        case Field::year:
        case Field::duration:
        case Field::playCount: return Kind::numeric;
        case Field::key:
        case Field::camelot:
        case Field::genre:
        case Field::artist:
        case Field::title:
        case Field::album:
        case Field::format: return Kind::folded;
        case Field::favorite:
        case Field::analysed: return Kind::boolean;
        case Field::tag: return Kind::tags;
        case Field::dateAdded: return Kind::date;
    }
    return Kind::numeric;
}

// The SQL operand of numeric and folded fields, and the fixed condition of boolean ones.
const char* operandOf(Field field) {
    // Text columns must come out in the form that foldedOperand gives the other side, hence LOWER
    // on those read without an _f column. IFNULL makes a missing key an empty text, so "key
    // notEquals am" keeps tracks without a key, which a NULL would drop.
    switch (field) {
        case Field::bpm: return "t.bpm";
        case Field::key: return "LOWER(IFNULL(t.key, ''))";
        case Field::camelot: return "LOWER(IFNULL(t.camelot, ''))";
        case Field::genre: return "t.genre_f";
        case Field::artist: return "t.artist_f";
        case Field::title: return "t.title_f";
        case Field::album: return "t.album_f";
        case Field::rating: return "t.rating";
        case Field::favorite: return "t.favorite = 1";
        case Field::tag: return "t.tags_index";
        case Field::year: return "t.year";
        case Field::duration: return "t.duration";
        case Field::dateAdded: return "t.date_added";
        case Field::playCount: return "t.play_count";
        case Field::analysed: return "t.analysis_version > 0";
        case Field::format: return "LOWER(t.format)";
    }
    return "";
}

// Rule problems are reported through one exception so that the caller adds the rule's names.
struct RuleFault {
    std::string message;
};

std::string trimSpacesAndTabs(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string foldedOperand(std::string_view text) { return LibraryText::fold(trimSpacesAndTabs(text)); }

// Takes an optional so that one parser serves both operands. A rule's value is a plain string and
// never absent, which is why a missing operand can be reported as the upper one.
double numberOperand(const std::optional<std::string>& operand) {
    if (!operand) throw RuleFault{"an upper value is required"};
    std::string text = trimSpacesAndTabs(*operand);
    // A decimal comma counts as a point, so "127,5" reads as 127.5. It is no thousands separator:
    // "1,234" reads as 1.234.
    std::replace(text.begin(), text.end(), ',', '.');
    // The rule syntax allows a plus sign, and one sign only.
    const std::optional<double> value = AsciiText::wholeNumber<double>(text, std::chars_format::general);
    // The syntax of std::from_chars also admits infinities and NaN, which would break the rounding
    // and the min and max of the ranges. The message quotes the operand as typed, before the comma
    // was replaced.
    if (!value || !std::isfinite(*value)) throw RuleFault{"\"" + *operand + "\" is not a number"};
    return *value;
}

bool flagOperand(const std::string& operand) {
    const std::string text = AsciiText::lowercased(trimSpacesAndTabs(operand));
    if (text == "true" || text == "yes" || text == "1" || text == "on") return true;
    if (text == "false" || text == "no" || text == "0" || text == "off") return false;
    throw RuleFault{"\"" + operand + "\" is not a boolean"};
}

SQLiteValue text(std::string value) { return SQLiteValue::text(std::move(value)); }
SQLiteValue real(double value) { return SQLiteValue::real(value); }

// A tempo is compared as the library shows it, to a tenth of a BPM: the operands are read at that
// step, and each shown value stands for the stored tempos that round to it, the half-open stretch
// from half a step below it to half a step above. A track shown as 120.0 (stored 119.9999) is then
// in "between 120 and 128" and one shown as 128.1 (stored 128.06) is not. The bounds stay plain
// comparisons of the column, so the indexes that lead with the tempo still read a range.
SQLPredicate shownTempo(Comparison cmp, double n, const std::optional<std::string>& upper) {
    constexpr double steps = 10.0;
    // Operands are rounded to a tenth first: 120 gives 1200 steps and so the bounds 119.95 and
    // 120.05, and 127.96 is taken as 128.0, with 127.95 and 128.05.
    const auto below = [](double value) { return real((std::round(value * steps) - 0.5) / steps); };
    const auto above = [](double value) { return real((std::round(value * steps) + 0.5) / steps); };
    switch (cmp) {
        case Comparison::equals: return {"t.bpm >= ? AND t.bpm < ?", {below(n), above(n)}};
        // A comparison with NULL is not true in SQL, so tracks without a tempo have to be let in
        // by name.
        case Comparison::notEquals: return {"t.bpm IS NULL OR t.bpm < ? OR t.bpm >= ?", {below(n), above(n)}};
        // Starts where the equals stretch ends: "greater than 120" begins at 120.05, the first
        // tempo shown as 120.1. Likewise "less than 120" stops short of 119.95, so the three never
        // overlap.
        case Comparison::greaterThan: return {"t.bpm >= ?", {above(n)}};
        case Comparison::lessThan: return {"t.bpm < ?", {below(n)}};
        case Comparison::between: {
            const double m = numberOperand(upper);
            // Both ends are included and may come in either order: 128 and 120 also give 119.95 up
            // to 128.05.
            return {"t.bpm >= ? AND t.bpm < ?", {below(std::min(n, m)), above(std::max(n, m))}};
        }
        case Comparison::contains: break;
    }
    throw RuleFault{"unsupported rule"};
}

// Returns the bare condition, and some contain a top-level OR, so whoever joins it with others
// must put it in parentheses. Parameters stand in the order of the question marks. `now` is in
// seconds and matters to dates alone.
SQLPredicate translate(const SmartRule& rule, double now) {
    const std::string c = operandOf(rule.field);
    const Comparison cmp = rule.comparison;
    switch (kindOf(rule.field)) {
        case Kind::numeric: {
            if (cmp == Comparison::contains) throw RuleFault{"\"contains\" needs a text field"};
            const double n = numberOperand(rule.value);
            if (rule.field == Field::bpm) return shownTempo(cmp, n, rule.upperValue);
            switch (cmp) {
                case Comparison::equals:
                    // Equality allows for the inexact steps of floating point: a duration of
                    // 215.304 equals 215.3, one of 215.31 does not.
                    return {c + " IS NOT NULL AND ABS(" + c + " - ?) < 0.005", {real(n)}};
                case Comparison::notEquals:
                    // Exact opposite of equals, with NULL named because ABS of NULL would drop the
                    // track.
                    return {c + " IS NULL OR ABS(" + c + " - ?) >= 0.005", {real(n)}};
                case Comparison::greaterThan: return {c + " > ?", {real(n)}};
                case Comparison::lessThan: return {c + " < ?", {real(n)}};
                case Comparison::between: {
                    const double m = numberOperand(rule.upperValue);
                    // SQL's BETWEEN is empty when the first bound is the larger, so the operands
                    // are sorted: 10 and 5 select 5 to 10, ends included.
                    return {c + " BETWEEN ? AND ?", {real(std::min(n, m)), real(std::max(n, m))}};
                }
                case Comparison::contains: break;
            }
            break;
        }
        case Kind::folded: {
            const std::string v = foldedOperand(rule.value);
            switch (cmp) {
                case Comparison::equals: return {c + " = ?", {text(v)}};
                case Comparison::notEquals: return {c + " <> ?", {text(v)}};
                case Comparison::contains:
                    // Wildcards in the operand must count as plain characters, so the escape
                    // character named here has to be the one likeEscaped puts in. An operand that
                    // ends up empty gives "%%", which matches every value except NULL.
                    return {c + " LIKE ? ESCAPE '\\'", {text("%" + LibraryText::likeEscaped(v) + "%")}};
                // These compare text and not numbers: camelot "10a" comes before "8a", since "1"
                // sorts before "8".
                case Comparison::greaterThan: return {c + " > ?", {text(v)}};
                case Comparison::lessThan: return {c + " < ?", {text(v)}};
                case Comparison::between: {
                    if (!rule.upperValue) throw RuleFault{"an upper value is required"};
                    // std::string compares unsigned bytes, the same order as SQLite's default
                    // collation, so min and max agree with the query. The range "a" to "b"
                    // includes "b" but not "bass".
                    const std::string u = foldedOperand(*rule.upperValue);
                    // Byte order of UTF-8 is the order of Unicode scalar values.
                    return {c + " BETWEEN ? AND ?", {text(std::min(v, u)), text(std::max(v, u))}};
                }
            }
            break;
        }
        case Kind::boolean: {
            const bool b = flagOperand(rule.value);
            const std::string negated = "NOT (" + c + ")";
            switch (cmp) {
                case Comparison::equals: return {b ? c : negated, {}};
                case Comparison::notEquals: return {b ? negated : c, {}};
                case Comparison::contains:
                case Comparison::greaterThan:
                case Comparison::lessThan:
                case Comparison::between:
                    throw RuleFault{"boolean fields support equals and notEquals only"};
            }
            break;
        }
        case Kind::tags: {
            switch (cmp) {
                case Comparison::equals:
                case Comparison::notEquals: {
                    // Equals on tags means that the track has this whole tag among its others.
                    // With a separator on each side, "house" does not match inside "deep house",
                    // as plain contains would.
                    const std::string pattern = "%" + unitSeparator +
                        LibraryText::likeEscaped(foldedOperand(rule.value)) + unitSeparator + "%";
                    const char* op = cmp == Comparison::equals ? " LIKE" : " NOT LIKE";
                    return {std::string("t.tags_index") + op + " ? ESCAPE '\\'", {text(pattern)}};
                }
                case Comparison::contains:
                    return {"t.tags_index LIKE ? ESCAPE '\\'",
                            {text("%" + LibraryText::likeEscaped(foldedOperand(rule.value)) + "%")}};
                case Comparison::greaterThan:
                case Comparison::lessThan:
                case Comparison::between:
                    throw RuleFault{"tags support equals, notEquals and contains only"};
            }
            break;
        }
        case Kind::date: {
            if (cmp == Comparison::contains) throw RuleFault{"\"contains\" needs a text field"};
            // The operand is an age in days counted back from `now`, not a date.
            const double n = numberOperand(rule.value);
            // Open at the early end and closed at the late one, so that windows of neighbouring
            // days meet without sharing a moment.
            const std::string window = "t.date_added > ? AND t.date_added <= ?";
            switch (cmp) {
                case Comparison::equals:
                case Comparison::notEquals: {
                    // Age in whole days: 1 and 1.9 both mean from 24 hours ago back to, but not
                    // including, 48. With `now` at 1000000 the bounds are 827200 and 913600,
                    // earlier first to fit the window's question marks.
                    const double d = std::floor(n);
                    std::vector<SQLiteValue> bounds{real(now - (d + 1) * secondsPerDay),
                                                    real(now - d * secondsPerDay)};
                    if (cmp == Comparison::equals) return {window, std::move(bounds)};
                    return {"NOT (" + window + ")", std::move(bounds)};
                }
                // A greater age is an earlier date, so the comparison turns round: more than 30
                // days means added before `now` minus 2592000 seconds.
                case Comparison::greaterThan:
                    return {"t.date_added < ?", {real(now - n * secondsPerDay)}};
                case Comparison::lessThan:
                    return {"t.date_added > ?", {real(now - n * secondsPerDay)}};
                case Comparison::between: {
                    const double m = numberOperand(rule.upperValue);
                    // The larger age gives the earlier date and therefore goes first; 7 and 30
                    // select from 30 to 7 days ago, ends included.
                    return {"t.date_added BETWEEN ? AND ?",
                            {real(now - std::max(n, m) * secondsPerDay),
                             real(now - std::min(n, m) * secondsPerDay)}};
                }
                case Comparison::contains: break;
            }
            break;
        }
    }
    throw RuleFault{"unsupported rule"};
}

struct FieldName {
    Field field;
    const char* raw;
};
// The JSON holds these texts, so changing one makes rules already written with it unreadable. A
// field left out would have an empty name and be absent from allFields, whose order is this one.
constexpr FieldName fieldNames[] = {
    {Field::bpm, "bpm"},           {Field::key, "key"},
    {Field::camelot, "camelot"},   {Field::genre, "genre"},
    {Field::artist, "artist"},     {Field::title, "title"},
    {Field::album, "album"},       {Field::rating, "rating"},
    {Field::favorite, "favorite"}, {Field::tag, "tag"},
    {Field::year, "year"},         {Field::duration, "duration"},
    {Field::dateAdded, "dateAdded"}, {Field::playCount, "playCount"},
    {Field::analysed, "analysed"}, {Field::format, "format"},
};

struct ComparisonName {
    Comparison comparison;
    const char* raw;
};
constexpr ComparisonName comparisonNames[] = {
    {Comparison::equals, "equals"},           {Comparison::notEquals, "notEquals"},
    {Comparison::contains, "contains"},       {Comparison::greaterThan, "greaterThan"},
    {Comparison::lessThan, "lessThan"},       {Comparison::between, "between"},
};

}  // namespace

const std::vector<SmartRule::Field>& SmartRule::allFields() {
    static const std::vector<Field> fields = [] {
        std::vector<Field> v;
        for (const auto& f : fieldNames) v.push_back(f.field);
        return v;
    }();
    return fields;
}

const std::vector<SmartRule::Comparison>& SmartRule::allComparisons() {
    static const std::vector<Comparison> comparisons = [] {
        std::vector<Comparison> v;
        for (const auto& c : comparisonNames) v.push_back(c.comparison);
        return v;
    }();
    return comparisons;
}

std::string SmartRule::toString(Field field) {
    for (const auto& f : fieldNames)
        if (f.field == field) return f.raw;
    return "";
}

std::string SmartRule::toString(Comparison comparison) {
    for (const auto& c : comparisonNames)
        if (c.comparison == comparison) return c.raw;
    return "";
}

std::optional<SmartRule::Field> SmartRule::fieldFromString(std::string_view raw) {
    for (const auto& f : fieldNames)
        if (raw == f.raw) return f.field;
    return std::nullopt;
}

std::optional<SmartRule::Comparison> SmartRule::comparisonFromString(std::string_view raw) {
    for (const auto& c : comparisonNames)
        if (raw == c.raw) return c.comparison;
    return std::nullopt;
}

SmartRule::SmartRule(Field field, Comparison comparison, std::string value,
                     std::optional<std::string> upperValue)
    : field(field), comparison(comparison), value(std::move(value)), upperValue(std::move(upperValue)) {}

SmartRule::SmartRule(Field field, Comparison comparison, double number, std::optional<double> upper)
    : field(field), comparison(comparison), value(format(number)) {
    if (upper) upperValue = format(*upper);
}

SmartRule::SmartRule(Field field, bool is)
    : field(field), comparison(Comparison::equals), value(is ? "true" : "false") {}

std::string SmartRule::format(double number) {
    // Room enough for both branches, which is why the error code is not looked at: below 1e15 an
    // integer takes at most 16 characters with its sign, and the shortest form of a double at most
    // 24.
    char buffer[64];
    // The magnitude test also keeps the cast within long long. 128.0 becomes "128", while 127.5
    // takes the other branch.
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15) {
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer,
                                          static_cast<long long>(number));
        return std::string(buffer, end);
    }
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, end);
}

// Operands are first parsed here, so a rule with a bad number can be built and loaded and fails
// only when its predicate is asked for.
SQLPredicate SmartRule::predicate(LibraryDate now) const {
    try {
        return translate(*this, now.secondsSinceReference);
    } catch (const RuleFault& fault) {
        throw LibraryError::invalidArgument("Smart rule " + toString(field) + " " +
                                            toString(comparison) + ": " + fault.message);
    }
}

std::string SmartCrate::toString(Match match) {
    switch (match) {
        case Match::all: return "all";
        case Match::any: return "any";
    }
    return "all";
}

SmartCrate::SmartCrate(std::int64_t id, std::string name, int sortIndex, Match match,
                       std::vector<SmartRule> rules)
    : id(id), name(std::move(name)), sortIndex(sortIndex), match(match), rules(std::move(rules)) {}

SQLPredicate SmartCrate::predicate(LibraryDate now) const {
    // Has to come before the test for no rules: a crate whose rules could not be read may have an
    // empty list, and would then select every track.
    if (rulesError)
        throw LibraryError::invalidArgument("smart crate " + std::to_string(id) +
                                            " has rules that cannot be read: " + *rulesError);
    if (rules.empty()) return {"1", {}};
    SQLPredicate result;
    const char* joiner = match == Match::all ? " AND " : " OR ";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SQLPredicate one = rules[i].predicate(now);
        if (i > 0) result.sql += joiner;
        // AND binds tighter than OR, so without parentheses a condition such as "t.bpm IS NULL OR
        // ..." would come apart when joined to its neighbours.
        result.sql += "(" + one.sql + ")";
        // Question marks are filled by position, so the parameters follow in the order of the
        // rules' SQL.
        for (auto& p : one.parameters) result.parameters.push_back(std::move(p));
    }
    return result;
}

bool SmartCrate::limitsToRange(SmartRule::Field field) const {
    // With several rules joined by OR a track can match through another rule, so no single range
    // holds for the crate. One rule alone behaves the same under either match.
    if (match != Match::all && rules.size() != 1) return false;
    return std::any_of(rules.begin(), rules.end(), [&](const SmartRule& rule) {
        using C = SmartRule::Comparison;
        if (rule.field != field) return false;
        return rule.comparison == C::greaterThan || rule.comparison == C::lessThan || rule.comparison == C::between ||
               (rule.comparison == C::equals && field == SmartRule::Field::dateAdded);
    });
}

void to_json(nlohmann::json& j, const SmartRule& rule) {
    j = nlohmann::json{{"field", SmartRule::toString(rule.field)},
                       {"comparison", SmartRule::toString(rule.comparison)},
                       {"value", rule.value}};
    if (rule.upperValue) j["upperValue"] = *rule.upperValue;
}

void from_json(const nlohmann::json& j, SmartRule& rule) {
    using namespace libraryjson;
    // Filled aside and moved in at the end, so a throw part-way leaves the caller's rule as it
    // was.
    SmartRule r;
    const std::string field = get<std::string>(j, "field");
    const std::string comparison = get<std::string>(j, "comparison");
    auto f = SmartRule::fieldFromString(field);
    if (!f) throw std::invalid_argument("unknown field \"" + field + "\"");
    auto c = SmartRule::comparisonFromString(comparison);
    if (!c) throw std::invalid_argument("unknown comparison \"" + comparison + "\"");
    r.field = *f;
    r.comparison = *c;
    r.value = get<std::string>(j, "value");
    auto upper = j.find("upperValue");
    // Null counts as absent. A `between` without its upper value is accepted here and fails in
    // predicate.
    if (upper != j.end() && !upper->is_null()) {
        if (!upper->is_string()) throw std::invalid_argument("key \"upperValue\" must be a string");
        r.upperValue = upper->get<std::string>();
    }
    rule = std::move(r);
}

void to_json(nlohmann::json& j, const SmartCrate& crate) {
    j = nlohmann::json{{"id", crate.id}, {"name", crate.name}, {"sortIndex", crate.sortIndex},
                       {"match", SmartCrate::toString(crate.match)}, {"rules", crate.rules}};
    if (crate.rulesError) j["rulesError"] = *crate.rulesError;
}

void from_json(const nlohmann::json& j, SmartCrate& crate) {
    using namespace libraryjson;
    SmartCrate c;
    c.id = get<std::int64_t>(j, "id");
    c.name = get<std::string>(j, "name");
    c.sortIndex = get<int>(j, "sortIndex");
    const std::string match = get<std::string>(j, "match");
    if (match == "all") c.match = SmartCrate::Match::all;
    else if (match == "any") c.match = SmartCrate::Match::any;
    else throw std::invalid_argument("unknown match \"" + match + "\"");
    const auto& rules = require(j, "rules");
    if (!rules.is_array()) throw std::invalid_argument("key \"rules\" must be an array");
    // One unreadable rule fails the whole crate; dropping it would silently widen or narrow the
    // selection.
    for (const auto& r : rules) c.rules.push_back(r.get<SmartRule>());
    auto error = j.find("rulesError");
    if (error != j.end() && error->is_string()) c.rulesError = error->get<std::string>();
    crate = std::move(c);
}

std::string encodeSmartRules(const std::vector<SmartRule>& rules) {
    if (rules.empty()) return "[]";
    return libraryjson::dump(nlohmann::json(rules));
}

std::vector<SmartRule> decodeSmartRules(const std::string& text) {
    // An empty text means no rules, just as "[]" does, and is not a failure.
    if (text.empty() || text == "[]") return {};
    nlohmann::json j;
    try {
        j = libraryjson::parse(text);
    } catch (const std::exception& e) {
        throw std::invalid_argument(e.what());
    }
    if (!j.is_array()) throw std::invalid_argument("the rules text is not a list");
    std::vector<SmartRule> rules;
    for (const auto& r : j) rules.push_back(r.get<SmartRule>());
    return rules;
}

}  // namespace kova
