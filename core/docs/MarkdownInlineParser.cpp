/*
 * Turns one text's characters into a sequence of inline values: text, code, emphasis, links and
 * line breaks. The constructor builds the tables that hold for the whole text; the recursive
 * parse() then moves left to right, gathering plain characters until a construct is recognised and
 * asking find(), link() and closingBackticks() where it ends. Tables that depend on a span's limit
 * live in a Span local to one parse() call and are filled on first need. A construct without a
 * proper end is not an error: its characters stay as text.
 */
#include "docs/MarkdownInlineParser.h"

#include <algorithm>

namespace kova {

using DocsText::isHorizontalSpace;
using DocsText::isLetter;
using DocsText::isNumber;
using DocsText::isPunctuation;
using DocsText::isSymbol;
using DocsText::isWhiteSpace;

namespace {

// Follows the order of Span::closers: "*" is 0, "**" is 1, "_" is 2 and "__" is 3.
constexpr std::size_t delimiterIndex(char32_t delimiter, std::size_t count) {
    return (delimiter == U'*' ? 0 : 2) + (count == 2 ? 1 : 0);
}

}  // namespace

// Keeps a reference, so the characters must outlive the parser. Run lengths are filled from the
// back, each from its right neighbour: for "***" the entries are 3, 2, 1.
MarkdownInlineParser::MarkdownInlineParser(const DocsText::Characters& characters)
    : chars_(characters), size_(characters.size()) {
    runs_.assign(size_, 1);
    bool anyGreater = false;
    for (std::size_t x = size_; x-- > 0;) {
        const char32_t c = chars_.at(x);
        if (c == U'>') anyGreater = true;
        if ((c == U'`' || c == U'*' || c == U'_') && x + 1 < size_ && chars_.at(x + 1) == c) runs_[x] = runs_[x + 1] + 1;
    }
    // Records just the first position of each backtick run. Since x rises, every list comes out
    // sorted, which the binary search in closingBackticks() depends on.
    for (std::size_t x = 0; x < size_; ++x) {
        if (chars_.at(x) == U'`' && (x == 0 || chars_.at(x - 1) != U'`'))
            backtickRuns_[runs_[x]].push_back(static_cast<std::uint32_t>(x));
    }
    // Without a ">" no autolink can close, so both tables stay empty and parse() takes that as the
    // sign to skip the test. The extra last entry makes a lookup at p + 1 valid when "<" is the
    // last character.
    if (anyGreater) {
        nextGreater_.assign(size_ + 1, static_cast<std::uint32_t>(size_));
        nextSpace_.assign(size_ + 1, static_cast<std::uint32_t>(size_));
        for (std::size_t x = size_; x-- > 0;) {
            nextGreater_[x] = chars_.at(x) == U'>' ? static_cast<std::uint32_t>(x) : nextGreater_[x + 1];
            nextSpace_[x] = chars_.at(x) == U' ' ? static_cast<std::uint32_t>(x) : nextSpace_[x + 1];
        }
    }
}

std::vector<MDInline> MarkdownInlineParser::parse() { return parse(0, size_, 0); }

// A closing run of exactly `run` backticks starting in [from, limit). The scan from `from` only
// ever meets whole runs (it starts right after one), so the candidates are the whole runs.
std::int32_t MarkdownInlineParser::closingBackticks(std::size_t run, std::size_t from, std::size_t limit) const {
    if (from >= limit) return none;
    const auto found = backtickRuns_.find(static_cast<std::uint32_t>(run));
    if (found == backtickRuns_.end()) return none;
    const auto& starts = found->second;
    const auto it = std::lower_bound(starts.begin(), starts.end(), static_cast<std::uint32_t>(from));
    if (it == starts.end() || *it >= limit) return none;
    return static_cast<std::int32_t>(*it);
}

// For "`a`" at 0 the run is 1 and the closer is at 2, so the scan resumes at 3. Delimiters and
// brackets inside a code span are thereby passed over unseen.
std::size_t MarkdownInlineParser::pastCodeSpan(std::size_t x, std::size_t limit) const {
    const std::size_t run = runs_[x];
    const std::int32_t close = closingBackticks(run, x + run, limit);
    return close == none ? x + run : static_cast<std::size_t>(close) + run;
}

// The subtraction is unsigned, so callers must pass from <= to.
bool MarkdownInlineParser::startsWith(std::size_t from, std::size_t to, std::string_view ascii) const {
    if (to - from < ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
        if (chars_.at(from + i) != static_cast<char32_t>(ascii[i])) return false;
    return true;
}

// A closer must follow something other than white space. A single delimiter also must not be
// followed by its own kind, and an underscore closer must not be followed by a letter or number,
// so the one inside "a_b" does not close. The follower is tested against the whole text, not the
// span, so characters past the limit still count.
bool MarkdownInlineParser::isCloser(char32_t delimiter, std::size_t count, std::size_t x) const {
    const bool afterText = x > 0 && !isWhiteSpace(chars_.first(x - 1));
    if (!afterText) return false;
    const bool hasFollower = x + count < size_;
    const char32_t follower = hasFollower ? chars_.at(x + count) : 0;
    const char32_t followerFirst = hasFollower ? chars_.first(x + count) : 0;
    if (delimiter == U'*') return count == 2 || !hasFollower || follower != U'*';
    if (count == 1 && hasFollower && follower == U'_') return false;
    return !hasFollower || !(isLetter(followerFirst) || isNumber(followerFirst));
}

// The first closer of `count` copies of `delimiter` on the scan from `from` within the span.
// Scans from different starts merge once they meet a common position, so the answer for every
// position of the span comes from one pass from its limit backwards.
std::int32_t MarkdownInlineParser::find(Span& span, char32_t delimiter, std::size_t count, std::size_t from) {
    const std::size_t limit = span.limit;
    // Besides ruling out closers that cannot fit, this keeps the final table index in range, as
    // count is at least 1.
    if (from + count > limit) return none;
    auto& table = span.closers[delimiterIndex(delimiter, count)];
    if (table.empty()) {
        table.assign(limit - span.start, none);
        const auto at = [&](std::size_t y) { return y + count > limit ? none : table[y - span.start]; };
        // Going backwards works because next is greater than x in each branch, so the entry it
        // refers to is already final.
        for (std::size_t x = limit; x-- > span.start;) {
            if (x + count > limit) continue;
            const char32_t c = chars_.at(x);
            std::size_t next = x + 1;
            if (c == U'\\') {
                next = x + 2;
            } else if (c == U'`') {
                next = pastCodeSpan(x, limit);
            } else if (c == delimiter && (count == 1 || chars_.at(x + 1) == delimiter)) {
                if (isCloser(delimiter, count, x)) {
                    table[x - span.start] = static_cast<std::int32_t>(x);
                    continue;
                }
                // A single-delimiter scan steps over a pair as a whole. In "*a **b** c*" the scan
                // from 1 passes the pairs at 3 and 6 and closes at 10; going one by one, it would
                // stop at 7, the second half of a pair.
                if (count == 1 && x + 1 < size_ && chars_.at(x + 1) == delimiter) next = x + 2;
            }
            table[x - span.start] = at(next);
        }
    }
    return table[from - span.start];
}

// Fills match and returns true just when a label, a directly following "(" and its closing ")" all
// lie within the span. On false, match is left untouched and the caller treats the bracket as
// text.
bool MarkdownInlineParser::link(Span& span, std::size_t bracket, LinkMatch& match) {
    const std::size_t limit = span.limit;
    const std::size_t n = limit - span.start;
    if (span.labelEnds.empty()) {
        // The first "]" not matched by a "[" on the scan from each position.
        span.labelEnds.assign(n, none);
        const auto at = [&](std::size_t y) { return y >= limit ? none : span.labelEnds[y - span.start]; };
        for (std::size_t x = limit; x-- > span.start;) {
            const char32_t c = chars_.at(x);
            std::int32_t result = none;
            if (c == U']') {
                result = static_cast<std::int32_t>(x);
            } else if (c == U'[') {
                // A nested "[" first finds its own "]" and then goes on after it. In "[a[b]c]" the
                // scan from 1 meets "[" at 2, whose partner is at 4, and resumes at 5 to end at 6.
                const std::int32_t inner = at(x + 1);
                result = inner == none ? none : at(static_cast<std::size_t>(inner) + 1);
            } else if (c == U'\\') {
                result = at(x + 2);
            } else if (c == U'`') {
                result = at(pastCodeSpan(x, limit));
            } else {
                result = at(x + 1);
            }
            span.labelEnds[x - span.start] = result;
        }
    }
    const std::int32_t labelEnd = bracket + 1 >= limit ? none : span.labelEnds[bracket + 1 - span.start];
    if (labelEnd == none) return false;
    const auto open = static_cast<std::size_t>(labelEnd) + 1;
    if (open >= limit || chars_.at(open) != U'(') return false;
    if (span.parenEnds.empty()) {
        span.parenEnds.assign(n, none);
        const auto at = [&](std::size_t y) { return y >= limit ? none : span.parenEnds[y - span.start]; };
        // Same nesting scheme as for labels, so a destination may hold balanced parentheses. Here
        // backslashes and backticks have no special effect.
        for (std::size_t x = limit; x-- > span.start;) {
            const char32_t c = chars_.at(x);
            std::int32_t result = none;
            if (c == U')') {
                result = static_cast<std::int32_t>(x);
            } else if (c == U'(') {
                const std::int32_t inner = at(x + 1);
                result = inner == none ? none : at(static_cast<std::size_t>(inner) + 1);
            } else {
                result = at(x + 1);
            }
            span.parenEnds[x - span.start] = result;
        }
    }
    const std::int32_t close = open + 1 >= limit ? none : span.parenEnds[open + 1 - span.start];
    if (close == none) return false;
    // Trimmed, cut at the first space (a title goes), then unwrapped from angle brackets.
    std::size_t from = open + 1;
    std::size_t to = static_cast<std::size_t>(close);
    while (from < to && isHorizontalSpace(chars_.first(from))) ++from;
    while (to > from && isHorizontalSpace(chars_.first(to - 1))) --to;
    // The cut comes before the unwrapping: `<u> "t"` is first shortened to "<u>" and then gives
    // "u".
    for (std::size_t y = from; y < to; ++y) {
        if (chars_.at(y) == U' ') {
            to = y;
            break;
        }
    }
    if (to - from >= 2 && chars_.at(from) == U'<' && chars_.at(to - 1) == U'>') {
        ++from;
        --to;
    }
    match.labelEnd = static_cast<std::size_t>(labelEnd);
    match.destination = std::string(chars_.slice(from, to));
    match.end = static_cast<std::size_t>(close) + 1;
    return true;
}

std::vector<MDInline> MarkdownInlineParser::parse(std::size_t start, std::size_t limit, int depth) {
    std::vector<MDInline> out;
    std::string pending;
    // Must run before any other inline is pushed, or the plain text gathered before it would land
    // after it.
    const auto flush = [&] {
        if (!pending.empty()) {
            out.push_back(MDInline::makeText(std::move(pending)));
            pending.clear();
        }
    };
    Span span;
    span.start = start;
    span.limit = limit;
    std::size_t p = start;
    while (p < limit) {
        const char32_t c = chars_.at(p);
        // "\*" yields a plain "*" that cannot open anything. A backslash before a letter or a
        // space matches no branch below and stays in the text.
        if (c == U'\\' && p + 1 < limit && (isPunctuation(chars_.first(p + 1)) || isSymbol(chars_.first(p + 1)))) {
            pending += chars_.character(p + 1);
            p += 2;
            continue;
        }
        // U+2028 is what MarkdownParser puts between paragraph lines that end in a hard break.
        if (c == U'\u2028') {
            flush();
            out.push_back(MDInline::makeLineBreak());
            ++p;
            continue;
        }
        if (c == U'`') {
            const std::size_t run = runs_[p];
            const std::int32_t close = closingBackticks(run, p + run, limit);
            if (close == none) {
                // The run may reach past the limit; only the span's own characters are its text.
                pending += chars_.slice(p, std::min(p + run, limit));
                p += run;
                continue;
            }
            flush();
            std::size_t from = p + run;
            std::size_t to = static_cast<std::size_t>(close);
            bool allSpaces = true;
            // One space is taken off both ends, so "`` ` ``" gives a lone backtick. Content made
            // up of spaces alone is kept as it is.
            for (std::size_t y = from; y < to && allSpaces; ++y) allSpaces = chars_.at(y) == U' ';
            if (to - from >= 2 && chars_.at(from) == U' ' && chars_.at(to - 1) == U' ' && !allSpaces) {
                ++from;
                --to;
            }
            out.push_back(MDInline::makeCode(std::string(chars_.slice(from, to))));
            p = static_cast<std::size_t>(close) + run;
            continue;
        }
        // Emphasis and links open at depths 0 to 7, which bounds the recursion. One level deeper
        // their delimiters are plain text, while escapes, code spans and autolinks still work.
        if (depth <= 7) {
            if (c == U'*' || c == U'_') {
                const std::size_t run = runs_[p];
                // A run of three or more opens as strong with its first two characters; the rest
                // belong to the content.
                const std::size_t count = std::min<std::size_t>(run, 2);
                const std::size_t after = p + count;
                bool canOpen = after < limit && !isWhiteSpace(chars_.first(after));
                // An underscore after a letter or number cannot open, so "a_b_c" stays text.
                // Asterisks have no such limit.
                if (canOpen && c == U'_' && p > 0) canOpen = !(isLetter(chars_.first(p - 1)) || isNumber(chars_.first(p - 1)));
                const std::int32_t close = canOpen ? find(span, c, count, after) : none;
                // A closer right at the start would mean empty content, so "****" stays four
                // characters of text.
                if (close == none || static_cast<std::size_t>(close) == after) {
                    pending += chars_.slice(p, std::min(after, limit));
                    p = after;
                    continue;
                }
                flush();
                auto content = parse(after, static_cast<std::size_t>(close), depth + 1);
                out.push_back(run >= 2 ? MDInline::makeStrong(std::move(content))
                                       : MDInline::makeEmphasis(std::move(content)));
                p = static_cast<std::size_t>(close) + count;
                continue;
            }
            // An image has no inline kind of its own: its label becomes emphasis and its
            // destination is dropped.
            const bool image = c == U'!' && p + 1 < limit && chars_.at(p + 1) == U'[';
            if (c == U'[' || image) {
                LinkMatch match;
                const std::size_t bracket = image ? p + 1 : p;
                if (link(span, bracket, match)) {
                    flush();
                    auto label = parse(bracket + 1, match.labelEnd, depth + 1);
                    out.push_back(image ? MDInline::makeEmphasis(std::move(label))
                                        : MDInline::makeLink(std::move(label), std::move(match.destination)));
                    p = match.end;
                    continue;
                }
            }
        }
        // An autolink needs a nonempty inside, no space before the ">", and one of the three
        // lower-case prefixes. The inside then serves as both label and destination. Otherwise "<"
        // falls through to plain text.
        if (c == U'<' && !nextGreater_.empty()) {
            const std::size_t close = nextGreater_[p + 1];
            if (close < limit && close > p + 1 && nextSpace_[p + 1] >= close) {
                if (startsWith(p + 1, close, "http://") || startsWith(p + 1, close, "https://") ||
                    startsWith(p + 1, close, "mailto:")) {
                    const std::string_view inside = chars_.slice(p + 1, close);
                    flush();
                    out.push_back(MDInline::makeLink({MDInline::makeText(std::string(inside))}, std::string(inside)));
                    p = close + 1;
                    continue;
                }
            }
        }
        pending += chars_.character(p);
        ++p;
    }
    flush();
    return out;
}

}  // namespace kova
