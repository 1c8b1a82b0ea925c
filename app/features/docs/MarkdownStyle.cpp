#include "features/docs/MarkdownStyle.h"

#include "docs/DocsContents.h"

#include <QTextCursor>

namespace kova {

namespace {

struct Walk {
    const MarkdownStyle& style;
    double size;
    QFont::Weight weight;
    KOVA::Color color;
    std::vector<MarkdownRun>& out;

    void runs(const std::vector<MDInline>& items, bool bold, bool italic, const std::optional<QUrl>& target) {
        for (const auto& item : items) {
            switch (item.kind) {
            case MDInline::Kind::text: {
                QTextCharFormat format;
                QFont font = KOVA::systemFont(size * style.scale, bold ? QFont::DemiBold : weight);
                font.setItalic(italic);
                format.setFont(font);
                format.setForeground(target ? KOVA::Palette::accent.current() : color.current());
                link(format, target);
                out.push_back({QString::fromStdString(item.text), format});
                break;
            }
            case MDInline::Kind::code: {
                QTextCharFormat format;
                format.setFont(KOVA::systemFont((size - 0.5) * style.scale, bold ? QFont::DemiBold : QFont::Normal, true));
                format.setFontItalic(false);
                format.setForeground(target ? KOVA::Palette::accent.current() : KOVA::Palette::textPrimary.current());
                format.setBackground(KOVA::Palette::surfaceRaised.current());
                link(format, target);
                out.push_back({QString::fromStdString(item.text), format});
                break;
            }
            case MDInline::Kind::strong:
                runs(item.children, true, italic, target);
                break;
            case MDInline::Kind::emphasis:
                runs(item.children, bold, true, target);
                break;
            case MDInline::Kind::link: {
                const auto own = style.linkTarget(item.text);
                runs(item.children, bold, italic, own ? own : target);
                break;
            }
            case MDInline::Kind::lineBreak:
                out.push_back({QStringLiteral("\n"), QTextCharFormat()});
                break;
            }
        }
    }

    static void link(QTextCharFormat& format, const std::optional<QUrl>& target) {
        if (!target) return;
        format.setAnchor(true);
        format.setAnchorHref(target->toString(QUrl::FullyEncoded));
        format.setFontUnderline(true);
    }
};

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
    Walk{*this, size, weight, color, out}.runs(runs, false, false, std::nullopt);
    return out;
}

void MarkdownStyle::insert(QTextCursor& cursor, const std::vector<MDInline>& runs, double size, QFont::Weight weight,
                           KOVA::Color color) const {
    for (const auto& run : attributed(runs, size, weight, color)) {
        if (run.text == QLatin1String("\n")) {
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
