/*
 * Turns inline Markdown into a tree of spans by recursive descent over one array of characters. A
 * single index moves forward; at an opening mark the code scans ahead for the matching end, and if
 * there is one, parses the range between them with a recursive call and jumps past it. Otherwise
 * the mark becomes plain text. Ranges are half-open indexes into the same array, and the limit
 * handed down keeps nested content from looking for its end outside the enclosing span.
 */
#pragma once

// A direct transcription of the inline rules, scanning forward at every look-ahead exactly as
// they read. Quadratic on hostile text, so only for small inputs: the fuzzer and the property
// test compare the table-driven parser with it.

#include "docs/DocsText.h"
#include "docs/Markdown.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kova::reference {

class InlineParser {
public:
    explicit InlineParser(const DocsText::Characters& c) : c_(c), n_(c.size()) {}

    std::vector<MDInline> parse() { return parse(0, n_, 0); }

private:
    bool ws(std::size_t k) const { return DocsText::isWhiteSpace(c_.first(k)); }
    // Decides whether an underscore touches a word, which keeps names like snake_case_name free of
    // emphasis.
    bool letterOrNumber(std::size_t k) const {
        return DocsText::isLetter(c_.first(k)) || DocsText::isNumber(c_.first(k));
    }
    // Counts to the end of the array and not to a span's limit, so the run may reach past the
    // range being parsed. p must be below n_; the result is then at least 1.
    std::size_t runAt(std::size_t p) const {
        std::size_t e = p;
        while (e < n_ && c_.at(e) == c_.at(p)) ++e;
        return e - p;
    }

    // Only a run of exactly r backticks closes. In "``x`" the single one at the end does not match
    // the opening two.
    std::optional<std::size_t> closingBackticks(std::size_t r, std::size_t s, std::size_t L) const {
        if (s >= L) return std::nullopt;
        std::size_t x = s;
        while (x < L) {
            if (c_.at(x) == U'`') {
                const std::size_t run = runAt(x);
                if (run == r) return x;
                // Skips the whole run, so that the tail of a longer run is not taken for a shorter
                // one.
                x += run;
            } else {
                ++x;
            }
        }
        return std::nullopt;
    }

    // Finds where a closing run of n characters d starts, searching from s and staying below L.
    // Each pass of the loop begins with x + n <= L, which is what makes reading at(x) and at(x +
    // 1) valid.
    std::optional<std::size_t> find(char32_t d, std::size_t n, std::size_t s, std::size_t L) const {
        if (s + n > L) return std::nullopt;
        std::size_t x = s;
        for (;;) {
            if (c_.at(x) == U'\\') {
                // An escaped character cannot close a span. This may step past L; the check at the
                // end of the loop catches that.
                x += 2;
            } else if (c_.at(x) == U'`') {
                const std::size_t r = runAt(x);
                const auto close = closingBackticks(r, x + r, L);
                // Delimiters inside a code span are invisible here. A run without a partner is
                // ordinary text and is only stepped over.
                x = close ? *close + r : x + r;
            } else if (c_.at(x) == d && (n == 1 || c_.at(x + 1) == d)) {
                const bool afterText = x > 0 && !ws(x - 1);
                // Compared with n_ and not with L, so a character just beyond the enclosing span
                // still counts as the follower.
                const bool hasFollower = x + n < n_;
                const char32_t follower = hasFollower ? c_.at(x + n) : 0;
                bool closer = false;
                std::size_t step = 1;
                if (d == U'*' && n == 1) {
                    closer = afterText && (!hasFollower || follower != U'*');
                    // Steps over both stars so that the second is not tried as a closer. In
                    // "*a**b*" the pair at 2 is passed, the star at 5 closes, and the content is
                    // "a**b".
                    if (hasFollower && follower == U'*') step = 2;
                } else if (d == U'*') {
                    closer = afterText;
                } else if (n == 1) {
                    // An underscore inside a word does not close: in "_a_b_" the one at 2 is
                    // followed by "b", so the one at 4 ends the span.
                    closer = afterText && (!hasFollower || !(follower == U'_' || letterOrNumber(x + n)));
                    if (hasFollower && follower == U'_') step = 2;
                } else {
                    closer = afterText && (!hasFollower || !letterOrNumber(x + n));
                }
                if (closer) return x;
                x += step;
            } else {
                ++x;
            }
            if (x + n > L) return std::nullopt;
        }
    }

    // labelEnd is the index of the "]", and end is one past the ")", where parsing goes on.
    struct Link {
        std::size_t labelEnd;
        std::string destination;
        std::size_t end;
    };

    // b must be the index of the "[". The result is empty if the label is not closed, if "(" does
    // not follow directly, or if the parentheses do not balance before L.
    std::optional<Link> link(std::size_t b, std::size_t L) const {
        std::size_t x = b;
        int count = 0;
        std::optional<std::size_t> labelEnd;
        while (x < L) {
            const char32_t ch = c_.at(x);
            if (ch == U'\\') {
                x += 2;
            } else if (ch == U'`') {
                const std::size_t r = runAt(x);
                const auto close = closingBackticks(r, x + r, L);
                x = close ? *close + r : x + r;
            } else if (ch == U'[') {
                ++count;
                ++x;
            } else if (ch == U']') {
                // The opening bracket itself brought the count to 1, so inner pairs such as "[b]"
                // in "[a [b] c]" are passed and only the outer "]" matches.
                if (count == 1) {
                    labelEnd = x;
                    break;
                }
                --count;
                ++x;
            } else {
                ++x;
            }
        }
        if (!labelEnd) return std::nullopt;
        const std::size_t open = *labelEnd + 1;
        if (open >= L || c_.at(open) != U'(') return std::nullopt;
        count = 0;
        std::optional<std::size_t> close;
        // Unlike the label, the destination knows no escapes or code spans: a ")" after a
        // backslash counts like any other.
        for (x = open; x < L; ++x) {
            if (c_.at(x) == U'(') ++count;
            if (c_.at(x) == U')') {
                if (count == 1) {
                    close = x;
                    break;
                }
                --count;
            }
        }
        if (!close) return std::nullopt;
        std::vector<std::size_t> dest;
        for (std::size_t y = open + 1; y < *close; ++y) dest.push_back(y);
        while (!dest.empty() && DocsText::isHorizontalSpace(c_.first(dest.front()))) dest.erase(dest.begin());
        while (!dest.empty() && DocsText::isHorizontalSpace(c_.first(dest.back()))) dest.pop_back();
        // The order matters: outer spaces are trimmed first, then the text is cut at the first
        // space, then angle brackets are removed. "( <y> )" gives "y", but "<a b>" has lost its
        // ">" by then and gives "<a".
        const auto space = std::find_if(dest.begin(), dest.end(), [&](std::size_t y) { return c_.at(y) == U' '; });
        dest.erase(space, dest.end());
        if (dest.size() >= 2 && c_.at(dest.front()) == U'<' && c_.at(dest.back()) == U'>') {
            dest.erase(dest.begin());
            dest.pop_back();
        }
        std::string text;
        for (std::size_t y : dest) text += c_.character(y);
        return Link{*labelEnd, text, *close + 1};
    }

    // Escapes, line breaks, code spans and "<...>" links work at every depth, emphasis, links and
    // images only at depths 0 to 7. That allows eight nested levels.
    std::vector<MDInline> parse(std::size_t start, std::size_t limit, int depth) const {
        std::vector<MDInline> out;
        std::string pending;
        // Text is gathered until another span is due, so two text spans never stand side by side
        // and none is empty. Comparing results with == relies on this.
        const auto flush = [&] {
            if (!pending.empty()) out.push_back(MDInline::makeText(pending));
            pending.clear();
        };
        // Characters past the limit never join a span's text (a run counted to the end of the
        // array may reach past it).
        const auto take = [&](std::size_t from, std::size_t to) { pending += c_.slice(from, std::min(to, limit)); };
        std::size_t p = start;
        while (p < limit) {
            const char32_t ch = c_.at(p);
            // Only punctuation and symbols can be escaped; in "a\b" the backslash stays in the
            // text.
            if (ch == U'\\' && p + 1 < limit &&
                (DocsText::isPunctuation(c_.first(p + 1)) || DocsText::isSymbol(c_.first(p + 1)))) {
                pending += c_.character(p + 1);
                p += 2;
                continue;
            }
            if (ch == U'\u2028') {
                flush();
                out.push_back(MDInline::makeLineBreak());
                ++p;
                continue;
            }
            if (ch == U'`') {
                const std::size_t r = runAt(p);
                const auto q = closingBackticks(r, p + r, limit);
                if (!q) {
                    take(p, p + r);
                    // Passes the whole run at once. Going on one by one would let the second
                    // backtick of "``x`" open a code span.
                    p += r;
                    continue;
                }
                flush();
                std::vector<std::size_t> content;
                for (std::size_t y = p + r; y < *q; ++y) content.push_back(y);
                const bool allSpaces =
                    std::all_of(content.begin(), content.end(), [&](std::size_t y) { return c_.at(y) == U' '; });
                // Takes one space off each end, which allows content that begins or ends with a
                // backtick. Content made only of spaces is kept whole.
                if (!content.empty() && c_.at(content.front()) == U' ' && c_.at(content.back()) == U' ' && !allSpaces) {
                    content.erase(content.begin());
                    content.pop_back();
                }
                std::string text;
                for (std::size_t y : content) text += c_.character(y);
                out.push_back(MDInline::makeCode(text));
                p = *q + r;
                continue;
            }
            if (depth <= 7) {
                if (ch == U'*' || ch == U'_') {
                    const std::size_t r = runAt(p);
                    const std::size_t n = std::min<std::size_t>(r, 2);
                    const std::size_t a = p + n;
                    bool canOpen = a < limit && !ws(a);
                    if (ch == U'_' && p > 0 && letterOrNumber(p - 1)) canOpen = false;
                    const auto e = canOpen ? find(ch, n, a, limit) : std::nullopt;
                    // Empty content is refused as well, so "****" stays text.
                    if (!e || *e == a) {
                        take(p, a);
                        // Only the n characters tried become text, and the rest of the run gets
                        // its own chance: "***a*" gives the text "**" and then an emphasised "a".
                        p = a;
                        continue;
                    }
                    flush();
                    auto content = parse(a, *e, depth + 1);
                    out.push_back(r >= 2 ? MDInline::makeStrong(content) : MDInline::makeEmphasis(content));
                    p = *e + n;
                    continue;
                }
                const bool image = ch == U'!' && p + 1 < limit && c_.at(p + 1) == U'[';
                if (ch == U'[' || image) {
                    const std::size_t b = image ? p + 1 : p;
                    // If no link fits, control falls through to the end of the loop, which adds
                    // the bracket or "!" as text.
                    if (const auto l = link(b, limit)) {
                        flush();
                        auto label = parse(b + 1, l->labelEnd, depth + 1);
                        // An image keeps only its label, shown as emphasis; its destination is
                        // dropped.
                        out.push_back(image ? MDInline::makeEmphasis(label) : MDInline::makeLink(label, l->destination));
                        p = l->end;
                        continue;
                    }
                }
            }
            if (ch == U'<') {
                std::optional<std::size_t> e;
                for (std::size_t y = p + 1; y < limit; ++y) {
                    if (c_.at(y) == U'>') {
                        e = y;
                        break;
                    }
                }
                if (e && *e > p + 1) {
                    std::string inner;
                    bool space = false;
                    std::vector<char32_t> scalars;
                    for (std::size_t y = p + 1; y < *e; ++y) {
                        inner += c_.character(y);
                        space = space || c_.at(y) == U' ';
                        scalars.push_back(c_.at(y));
                    }
                    const auto prefixed = [&](std::u32string_view prefix) {
                        return scalars.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), scalars.begin());
                    };
                    if (!space && (prefixed(U"http://") || prefixed(U"https://") || prefixed(U"mailto:"))) {
                        flush();
                        out.push_back(MDInline::makeLink({MDInline::makeText(inner)}, inner));
                        p = *e + 1;
                        continue;
                    }
                }
            }
            pending += c_.character(p);
            ++p;
        }
        flush();
        return out;
    }

    // Held by reference, so the characters must outlive the parser; parseInlines therefore keeps
    // them in a local variable.
    const DocsText::Characters& c_;
    std::size_t n_;
};

inline std::vector<MDInline> parseInlines(const std::string& text) {
    const DocsText::Characters chars(DocsText::validUTF8(text));
    return InlineParser(chars).parse();
}

}  // namespace kova::reference
