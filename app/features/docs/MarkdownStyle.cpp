/*
 * Turns parsed inline Markdown into styled text for Qt documents. A recursive walk carries bold,
 * italic and the link target down the tree and gives each leaf one character format. It writes
 * either separate runs, which insert() puts at a cursor, or format ranges over text joined
 * beforehand. The joined form takes two passes: joinedText() builds the text and records where
 * each piece ends, then the walk matches formats to those ends by order alone, so both passes must
 * visit the tree identically. Link destinations become web or mail URLs, or internal chapter
 * links.
 */
#include "features/docs/MarkdownStyle.h"

#include "docs/DocsContents.h"

#include <QTextCursor>

#include <algorithm>

namespace kova {

namespace {

// One pass over an inline tree with a fixed size, weight and colour. Either out is set, or joined
// and ends are set together; a null out selects the second mode.
struct Walk {
    const MarkdownStyle& style;
    double size;
    QFont::Weight weight;
    KOVA::Color color;
    // Either output: runs, or format ranges over the text joined already.
    std::vector<MarkdownRun>* out;
    FormattedRuns* joined;
    // Formats made so far: an answer of thousands of emphasised runs uses a handful of formats,
    // and making each one (fonts and all) costs far more than copying it.
    struct Made {
        // The first four fields are the lookup key. Size, weight and colour are left out because
        // they stay the same for the whole walk.
        MDInline::Kind kind;
        bool bold;
        bool italic;
        std::optional<QUrl> target;
        QTextCharFormat format;
    };
    std::vector<Made> made;
    // Where each piece of the joined text ends, the next piece and where it starts.
    const std::vector<int>* ends = nullptr;
    // piece indexes the next unread entry of ends, and at is the offset where that piece starts,
    // so its range is at up to ends[piece].
    std::size_t piece = 0;
    int at = 0;

    // The returned reference points into made and holds only until the next call, which may grow
    // the vector; callers copy the format at once.
    const QTextCharFormat& format(MDInline::Kind kind, bool bold, bool italic, const std::optional<QUrl>& target) {
        for (const Made& m : made)
            if (m.kind == kind && m.bold == bold && m.italic == italic && m.target == target) return m.format;
        QTextCharFormat format;
        if (kind == MDInline::Kind::code) {
            // The half point comes off before scaling: size 13 at scale 2 gives 25. The walk's
            // weight is not used here, so code in a heavier paragraph stays Normal unless it is
            // inside strong.
            format.setFont(KOVA::systemFont((size - 0.5) * style.scale, bold ? QFont::DemiBold : QFont::Normal, true));
            format.setFontItalic(false);
            format.setForeground(target ? KOVA::Palette::accent.current() : KOVA::Palette::textPrimary.current());
            format.setBackground(KOVA::Palette::surfaceRaised.current());
        } else {
            QFont font = KOVA::systemFont(size * style.scale, bold ? QFont::DemiBold : weight);
            font.setItalic(italic);
            format.setFont(font);
            format.setForeground(target ? KOVA::Palette::accent.current() : color.current());
        }
        link(format, target);
        made.push_back({kind, bold, italic, target, format});
        return made.back().format;
    }

    void runs(const std::vector<MDInline>& items, bool bold, bool italic, const std::optional<QUrl>& target) {
        for (const auto& item : items) {
            switch (item.kind) {
            case MDInline::Kind::text:
                add(item.text, format(item.kind, bold, italic, target));
                break;
            case MDInline::Kind::code:
                // Italic is passed as false so that code inside and outside emphasis shares one
                // cached format.
                add(item.text, format(item.kind, bold, false, target));
                break;
            case MDInline::Kind::strong:
                runs(item.children, true, italic, target);
                break;
            case MDInline::Kind::emphasis:
                runs(item.children, bold, true, target);
                break;
            case MDInline::Kind::link: {
                // A destination that gives no URL keeps the enclosing link's target, if there is
                // one, and its children are still shown.
                const auto own = style.linkTarget(item.text);
                runs(item.children, bold, italic, own ? own : target);
                break;
            }
            case MDInline::Kind::lineBreak:
                // In joined mode the separator is already in the text, so its piece is consumed
                // without a format range. Skipping this step would shift every later range.
                if (out != nullptr) out->push_back({QStringLiteral("\n"), QTextCharFormat()});
                else at = (*ends)[piece++];
                break;
            }
        }
    }

    void add(const std::string& text, const QTextCharFormat& format) {
        if (out != nullptr) {
            out->push_back({QString::fromStdString(text), format});
            return;
        }
        // Ends of 2, 3, 4 and 5 for "ab", "c", a break and "d" give the ranges (0, 2), (2, 1) and
        // (4, 1).
        const int end = (*ends)[piece++];
        joined->formats.push_back({at, end - at, format});
        at = end;
    }

    static void link(QTextCharFormat& format, const std::optional<QUrl>& target) {
        if (!target) return;
        format.setAnchor(true);
        format.setAnchorHref(target->toString(QUrl::FullyEncoded));
        format.setFontUnderline(true);
    }
};

// Must record one end for each text, code and line break, and none for containers, in the order
// Walk::runs() consumes them. Empty text still records an end, equal to the one before it.
void join(const std::vector<MDInline>& items, JoinedText& joined) {
    for (const auto& item : items) {
        switch (item.kind) {
        case MDInline::Kind::text:
        case MDInline::Kind::code: {
            const std::string& text = item.text;
            const bool ascii =
                std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            // ASCII bytes mean the same in Latin-1 and UTF-8, so they can be appended without
            // decoding into a temporary string.
            if (ascii) joined.text += QLatin1StringView(text.data(), static_cast<qsizetype>(text.size()));
            else joined.text += QString::fromStdString(text);
            // Ends count QString's UTF-16 units, not the bytes of the source: "é" is two bytes but
            // moves the end by one.
            joined.ends.push_back(static_cast<int>(joined.text.size()));
            break;
        }
        case MDInline::Kind::strong:
        case MDInline::Kind::emphasis:
        case MDInline::Kind::link:
            join(item.children, joined);
            break;
        case MDInline::Kind::lineBreak:
            joined.text += QChar::LineSeparator;
            joined.ends.push_back(static_cast<int>(joined.text.size()));
            break;
        }
    }
}

bool startsWithLower(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<MarkdownRun> MarkdownStyle::attributed(const std::vector<MDInline>& runs, double size, QFont::Weight weight,
                                                   KOVA::Color color) const {
    std::vector<MarkdownRun> out;
    Walk{*this, size, weight, color, &out, nullptr, {}, nullptr}.runs(runs, false, false, std::nullopt);
    return out;
}

JoinedText joinedText(const std::vector<MDInline>& runs) {
    JoinedText joined;
    join(runs, joined);
    // Swaps one character for one, so the recorded ends stay valid.
    joined.text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return joined;
}

FormattedRuns MarkdownStyle::formatted(const std::vector<MDInline>& runs, double size, QFont::Weight weight,
                                       KOVA::Color color) const {
    return formatted(runs, joinedText(runs), size, weight, color);
}

// joined must come from the same runs, since its ends are read without a bounds check. It does not
// depend on style, so one result can serve several sizes or colours.
FormattedRuns MarkdownStyle::formatted(const std::vector<MDInline>& runs, const JoinedText& joined, double size,
                                       QFont::Weight weight, KOVA::Color color) const {
    FormattedRuns out;
    out.text = joined.text;
    Walk walk{*this, size, weight, color, nullptr, &out, {}, &joined.ends};
    walk.runs(runs, false, false, std::nullopt);
    return out;
}

void MarkdownStyle::insert(QTextCursor& cursor, const std::vector<MDInline>& runs, double size, QFont::Weight weight,
                           KOVA::Color color) const {
    for (const auto& run : attributed(runs, size, weight, color)) {
        if (run.text == QLatin1String("\n")) {
            // A line separator breaks the line within the current block, whereas a newline passed
            // to insertText() would start a new block.
            cursor.insertText(QString(QChar::LineSeparator));
        } else {
            cursor.insertText(run.text, run.format);
        }
    }
}

std::optional<QUrl> MarkdownStyle::linkTarget(const std::string& destination) const {
    if (startsWithLower(destination, "http://") || startsWithLower(destination, "https://") ||
        startsWithLower(destination, "mailto:")) {
        const QUrl url(QString::fromStdString(destination));
        if (!url.isValid()) return std::nullopt;
        return url;
    }
    // Other destinations are resolved against the current chapter, so without one they give no
    // link.
    if (!file) return std::nullopt;
    const auto target = DocsContents::resolve(destination, *file);
    const QUrl url = docsLink(target.file, target.anchor);
    if (!url.isValid()) return std::nullopt;
    return url;
}

QUrl docsLink(const std::string& file, const std::optional<std::string>& anchor) {
    QUrl url;
    url.setScheme(QStringLiteral("kovadoc"));
    url.setHost(QStringLiteral("chapter"));
    url.setPath(QStringLiteral("/") + QString::fromStdString(file), QUrl::DecodedMode);
    if (anchor && !anchor->empty()) url.setFragment(QString::fromStdString(*anchor), QUrl::DecodedMode);
    return url;
}

}  // namespace kova
