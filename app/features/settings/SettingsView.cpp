/*
 * Builds the settings window's content: a bar of tab buttons over a stack with one page for each
 * tab. The selection itself lives in SettingsNavigation; a button passes its page there, and
 * select brings the buttons and the stack into line with what is stored. A change made elsewhere
 * arrives through tabChanged and takes the same path, so bar and page stay in step. The buttons
 * draw themselves from palette colours read at each paint.
 */
#include "features/settings/SettingsView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "features/claude/ClaudeAccess.h"
#include "features/settings/AISettingsTab.h"
#include "features/settings/AboutSettingsTab.h"
#include "features/settings/AppearanceSettingsTab.h"
#include "features/settings/AudioSettingsTab.h"
#include "features/settings/AutomationSettingsTab.h"
#include "features/settings/LibrarySettingsTab.h"
#include "features/settings/MixerSettingsTab.h"
#include "shell/AppModel.h"
#include "shell/FileReveal.h"
#include "shell/ScreenRegistry.h"

namespace kova {

namespace {

QString settingsText(std::string_view text) {
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr int tabWidth = 84;
constexpr int tabHeight = 52;
// The tab height plus the bar's margins of 6 above and below: 52 + 12 = 64. Changing one of these
// means changing the others.
constexpr int barHeight = 64;

}  // namespace

SettingsTabButton::SettingsTabButton(SettingsTab tab, QWidget* parent)
    : QAbstractButton(parent), tab_(tab), symbol_(SettingsTabs::symbol(tab)) {
    setObjectName(QStringLiteral("settings-tab-") + settingsText(SettingsTabs::rawValue(tab)));
    setText(settingsText(SettingsTabs::title(tab)));
    setAccessibleName(text());
    setCheckable(true);
    // Reached with the Tab key only; a mouse click selects the page without moving focus to the
    // button.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize SettingsTabButton::sizeHint() const {
    return QSize(tabWidth, tabHeight);
}

void SettingsTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    if (on || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::Palette::surfaceRaised.current());
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), KOVA::Radius::control,
                          KOVA::Radius::control);
    }
    const QColor tint = on ? KOVA::Palette::accent.current() : KOVA::Palette::textSecondary.current();
    // Centres the 20-point symbol across the button: at a width of 84 it starts at 32. It ends at
    // 28 from the top, just above the title's band, which starts at 31.
    Symbols::draw(p, QRectF((width() - 20) / 2.0, 8, 20, 20), symbol_, tint);
    p.setFont(KOVA::systemFont(11, on ? QFont::DemiBold : QFont::Normal));
    p.setPen(on ? KOVA::Palette::textPrimary.current() : KOVA::Palette::textSecondary.current());
    p.drawText(QRect(0, 31, width(), 16), Qt::AlignHCenter | Qt::AlignVCenter, text());
    // The ring shows keyboard focus only, not the focus a window gives its first tab on opening.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        // The extra half point of inset puts the 1-point line on pixel centres at normal scale, so
        // it stays sharp and lies just within the edge of the raised fill.
        p.setPen(QPen(KOVA::Palette::accent.current(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), KOVA::Radius::control,
                          KOVA::Radius::control);
    }
}

SettingsView::SettingsView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), stack_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("settings-root"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("settings-tabs"));
    bar->setFixedHeight(barHeight);
    auto* tabs = new QHBoxLayout(bar);
    tabs->setContentsMargins(12, 6, 12, 6);
    tabs->setSpacing(2);
    tabs->addStretch(1);
    for (const SettingsTab tab : SettingsTabs::allCases) {
        auto* button = new SettingsTabButton(tab, bar);
        buttons_[tab] = button;
        tabs->addWidget(button);
        // A click toggles the button, and so does a screen reader's Toggle action, which clicks
        // nothing: either way the button turned on shows its page, and the page shown keeps its
        // button on (a click on it, or a Toggle, would turn it off).
        connect(button, &QAbstractButton::toggled, this, [this, tab] {
            // For a new page, setTab already runs select through tabChanged, and the call below
            // finds nothing left to do. For the page already shown, setTab returns without a
            // signal, and only the call below turns the button back on.
            SettingsNavigation::shared().setTab(tab);
            select(SettingsNavigation::shared().tab());
        });
    }
    tabs->addStretch(1);
    column->addWidget(bar);
    column->addWidget(stack_, 1);

    // All pages are built up front, before the first select, which looks them up in pages_ and
    // would throw on a missing one.
    for (const SettingsTab tab : SettingsTabs::allCases) {
        QWidget* page = nullptr;
        switch (tab) {
            case SettingsTab::audio:
                page = new AudioSettingsTab(model_);
                break;
            case SettingsTab::mixer:
                page = new MixerSettingsTab(model_);
                break;
            case SettingsTab::library:
                // The callback holds its own FileReveal, so it does not depend on a local of this
                // constructor.
                page = new LibrarySettingsTab(
                    model_, [reveal = FileReveal()](const std::filesystem::path& location) {
                        reveal.showItems({LibrarySettingsTab::revealTarget(location)});
                    });
                break;
            case SettingsTab::appearance:
                page = new AppearanceSettingsTab(model_);
                break;
            case SettingsTab::ai:
                page = new AISettingsTab(model_);
                break;
            case SettingsTab::automation:
                page = new AutomationSettingsTab(model_);
                break;
            case SettingsTab::about:
                page = new AboutSettingsTab;
                break;
        }
        pages_[tab] = page;
        // The stack becomes the parent of the page and deletes it; pages_ only refers to it.
        stack_->addWidget(page);
    }
    connect(&SettingsNavigation::shared(), &SettingsNavigation::tabChanged, this,
            [this] { select(SettingsNavigation::shared().tab()); });
    // The page may have been chosen before this view existed, as the launch option does before it
    // asks for the window, and no signal will repeat that.
    select(SettingsNavigation::shared().tab());
}

void SettingsView::registerScreen() {
    // Registers only a recipe: the view and its pages are built when the function is called, with
    // the model and parent given then.
    ScreenRegistry::shared().setSettings(
        [](AppModel& model, QWidget* parent) { return new SettingsView(model, parent); });
}

QWidget* SettingsView::page(SettingsTab tab) const {
    return pages_.at(tab);
}

void SettingsView::select(SettingsTab tab) {
    for (auto& [t, button] : buttons_) {
        if (button->isChecked() == (t == tab)) continue;
        // Without the blocker, turning off the old button would run its toggled handler and select
        // the old page again: going from audio to mixer would call setTab with audio.
        const QSignalBlocker blocker(button);
        button->setChecked(t == tab);
        button->update();
    }
    if (stack_->currentWidget() != pages_.at(tab)) stack_->setCurrentWidget(pages_.at(tab));
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The AI page finds the key service of this launch and the stored key state.
    ClaudeAccess::shared().configure(model_);
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::canvas.current());
    // The bar's lowest row, y = 63, directly above the stack.
    p.fillRect(QRect(0, barHeight - 1, width(), 1), KOVA::Palette::hairline.current());
}

}  // namespace kova

#include "moc_SettingsView.cpp"
