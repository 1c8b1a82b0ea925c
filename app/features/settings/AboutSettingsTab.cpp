/*
 * Builds a page of icon, identity texts, privacy notes and script version once, in the
 * constructor, and keeps no members for later updates. The constructor without a table forwards
 * the built-in one to the other, so both give the same layout. The static helpers look values up
 * in the table and compose the strings, which the constructor converts for display. The icon
 * widget paints the window icon or, without one, a drawn tile.
 */
#include "features/settings/AboutSettingsTab.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "AppInfo.h"
#include "script/values/ScriptLanguage.h"

namespace kova {

namespace {

// The application's icon at 84 points.
class AppIcon : public QWidget {
public:
    explicit AppIcon(QWidget* parent) : QWidget(parent) { setFixedSize(84, 84); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // windowIcon() searches the parent widgets and then the application, so this widget needs
        // no icon of its own.
        const QIcon icon = windowIcon();
        if (!icon.isNull()) {
            icon.paint(&p, rect());
            return;
        }
        // No window icon set (tests, a build without the desktop entry): the accent tile with
        // the waveform symbol.
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::Palette::accent.current());
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 18, 18);
        QSvgRenderer svg(QStringLiteral(":/icons/waveform.svg"));
        // The mask is sized in device pixels, so the symbol stays sharp on a scaled screen: at
        // ratio 2 it holds 96 by 96 pixels. Setting the same ratio on the image lets the code
        // below keep using 48 by 48 logical units.
        QImage mask(QSize(48, 48) * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        mask.setDevicePixelRatio(devicePixelRatioF());
        mask.fill(Qt::transparent);
        {
            QPainter m(&mask);
            svg.render(&m, QRectF(0, 0, 48, 48));
            // SourceIn keeps the alpha already in the mask and replaces its colour, so the fill
            // tints the symbol's shape and leaves the rest transparent.
            m.setCompositionMode(QPainter::CompositionMode_SourceIn);
            m.fillRect(QRectF(0, 0, 48, 48), KOVA::Palette::onTint.current());
        }
        // Offset 18 centres the 48 point symbol: 18 + 48 + 18 = 84.
        p.drawImage(QPointF(18, 18), mask);
    }
};

// The length is passed along because a string_view need not end in a null character.
QString view(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Scans in table order, so the first entry wins if a key appears twice.
std::string AboutSettingsTab::info(InfoTable table, std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return std::string(v);
    return {};
}

// An empty display name counts as missing and also falls back to the name.
std::string AboutSettingsTab::title(InfoTable table) {
    std::string name = info(table, "displayName");
    return name.empty() ? info(table, "name") : name;
}

std::string AboutSettingsTab::versionLine(InfoTable table) {
    return "Version " + info(table, "shortVersion") + " (build " + info(table, "build") + ")";
}

AboutSettingsTab::AboutSettingsTab(QWidget* parent) : AboutSettingsTab(AppInfo::entries, parent) {}

// The table is read during construction and the page stores no span of it.
AboutSettingsTab::AboutSettingsTab(InfoTable table, QWidget* parent)
    : SettingsPage(QStringLiteral("settings-about"), parent) {
    auto* header = new QWidget(content());
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 4);
    row->setSpacing(16);
    auto* icon = new AppIcon(header);
    row->addWidget(icon);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    // These texts get no parent here; adding the column to the header's row layout makes the
    // header their parent.
    auto* name = new TokenText(qtext(title(table)), KOVA::systemFont(26, QFont::Bold),
                               KOVA::Palette::textPrimary, false);
    name->setObjectName(QStringLiteral("settings-about-name"));
    auto* version = new TokenText(qtext(versionLine(table)), KOVA::Typeface::value(),
                                  KOVA::Palette::textSecondary, false);
    version->setObjectName(QStringLiteral("settings-about-version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* copyright = new TokenText(qtext(info(table, "copyright")), KOVA::systemFont(11.5),
                                    KOVA::Palette::textTertiary, false);
    copyright->setObjectName(QStringLiteral("settings-about-copyright"));
    column->addWidget(name);
    column->addWidget(version);
    column->addWidget(copyright);
    row->addLayout(column);
    row->addStretch(1);
    addWidget(header);

    auto* privacy = new SettingsCard(QStringLiteral("Privacy"), content());
    privacy->addWidget(
        new SettingsNote(QStringLiteral("All audio processing happens on this computer. KOVA DJ needs no "
                                        "account and sends no audio anywhere."),
                         "lock.shield", KOVA::Palette::textSecondary));
    privacy->addWidget(settingsSeparator());
    privacy->addWidget(
        new SettingsNote(QStringLiteral("The only network feature is Claude Studio, which is optional and "
                                        "uses your own Anthropic API key."),
                         "sparkles", KOVA::Palette::textSecondary));
    addWidget(privacy);

    auto* components = new SettingsCard(QStringLiteral("Components"), content());
    auto* language = new TokenText(view(KOVAScriptLanguage::version), KOVA::Typeface::value(),
                                   KOVA::Palette::textSecondary, false);
    components->addWidget(new SettingsRow(QStringLiteral("KOVA Script"),
                                          QStringLiteral("The automation language built into KOVA DJ."),
                                          false, language));
    addWidget(components);
}

}  // namespace kova

#include "moc_AboutSettingsTab.cpp"
