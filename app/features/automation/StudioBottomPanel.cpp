/*
 * Shows a bar of tabs over a single panel, whose kind follows the tab held in the studio state. A
 * click only changes that state; its tabChanged signal then leads to showTab, which marks the
 * button and swaps the panel, so a tab chosen elsewhere takes the same path. Badges are worked out
 * afresh from the studio and the application model when one of the connected signals arrives.
 * Panels are made on demand, and the old one is destroyed on a switch.
 */
#include "features/automation/StudioBottomPanel.h"

#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/Symbols.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/panels/ConsolePanel.h"
#include "features/automation/panels/DebuggerPanel.h"
#include "features/automation/panels/LogPanel.h"
#include "features/automation/panels/MonitorPanel.h"
#include "features/automation/panels/ProblemsPanel.h"
#include "features/automation/panels/SimulatorPanel.h"
#include "features/common/TokenLabel.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kova {

namespace {

// The order here is the order in the bar. A new tab needs an entry here as well as its cases in
// title, symbol and makePanel.
constexpr std::array<StudioTab, 6> allTabs{StudioTab::console,  StudioTab::simulator, StudioTab::debugger,
                                           StudioTab::problems, StudioTab::log,       StudioTab::monitor};

// A small icon that lets the mouse through to the tab button beneath it. It keeps the symbol's
// pointer without copying the text, so the name must outlive it, as the literals returned by
// StudioBottomPanel::symbol do.
class TabSymbol : public QWidget {
public:
    TabSymbol(const char* symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) {
        setFixedSize(11, 11);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(KOVA::Color color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The colour is resolved at each paint, not when it is set.
        Symbols::draw(p, QRectF(rect()), symbol_, color_.current());
    }

private:
    const char* symbol_;
    KOVA::Color color_ = KOVA::Palette::textSecondary;
};

}  // namespace

StudioPanelTab::StudioPanelTab(StudioTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    // The tab's string form ends the object names of both the button and its badge, so changing
    // toString changes what lookups by name find.
    const QString raw = QString::fromStdString(toString(tab));
    setObjectName("automation-tab-" + raw);
    setAccessibleName(StudioBottomPanel::title(tab));
    setAccessibleSelected(*this, false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(26);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 0, 9, 0);
    row->setSpacing(5);
    symbol_ = new TabSymbol(StudioBottomPanel::symbol(tab), this);
    title_ = new TokenLabel(StudioBottomPanel::title(tab), KOVA::systemFont(11.5),
                            KOVA::Palette::textSecondary, this);
    // Labels inside the button ignore the mouse too, so a click on the text or the badge still
    // reaches the button.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_ = new TokenLabel({}, KOVA::systemFont(9, QFont::Bold), KOVA::Palette::textPrimary, this);
    badge_->setObjectName("automation-badge-" + raw);
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setCapsule(KOVA::Palette::hairline, 4);
    badge_->setMinimumSize(14, 14);
    badge_->hide();
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
}

void StudioPanelTab::setSelected(bool selected) {
    // showTab calls this for every button, so this check limits the work to the buttons whose
    // state changes.
    if (selected == selected_) return;
    selected_ = selected;
    title_->setFont(KOVA::systemFont(11.5, selected ? QFont::DemiBold : QFont::Normal));
    const KOVA::Color ink = selected ? KOVA::Palette::textPrimary : KOVA::Palette::textSecondary;
    title_->setColor(ink);
    // The cast is unchecked and relies on the constructor having made symbol_ as a TabSymbol.
    static_cast<TabSymbol*>(symbol_)->setColor(ink);
    setAccessibleSelected(*this, selected);
    // The selected title is heavier and may need another width. The size policy is fixed, so the
    // layout has to ask for the size hint again.
    updateGeometry();
    update();
}

void StudioPanelTab::setBadge(const std::optional<QString>& text) {
    if (text) badge_->setText(*text);
    // isHidden tells whether the badge itself was hidden, even while the whole panel is off
    // screen, where isVisible would be false regardless. The two sides are equal exactly when a
    // change is due: hidden with a text to show, or shown with none. A new text on a badge already
    // showing skips this branch.
    if (badge_->isHidden() == text.has_value()) {
        badge_->setVisible(text.has_value());
        updateGeometry();
    }
}

void StudioPanelTab::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter p(this);
    // The selected tab gets a 2-pixel underline; at the fixed height of 26 it starts at 24.
    p.fillRect(QRect(0, height() - 2, width(), 2), KOVA::Palette::accent.current());
}

QString StudioBottomPanel::title(StudioTab tab) {
    switch (tab) {
        case StudioTab::console:
            return "Console";
        case StudioTab::simulator:
            return "Simulator";
        case StudioTab::debugger:
            return "Debugger";
        case StudioTab::problems:
            return "Problems";
        case StudioTab::log:
            return "Log";
        case StudioTab::monitor:
            return "Monitor";
    }
    // Reached only by a value outside the listed tabs.
    return {};
}

const char* StudioBottomPanel::symbol(StudioTab tab) {
    switch (tab) {
        case StudioTab::console:
            return "terminal";
        case StudioTab::simulator:
            return "chart.xyaxis.line";
        case StudioTab::debugger:
            return "ant";
        case StudioTab::problems:
            return "exclamationmark.triangle";
        case StudioTab::log:
            return "list.bullet.rectangle";
        case StudioTab::monitor:
            return "gauge.with.dots.needle.67percent";
    }
    return "";
}

StudioBottomPanel::StudioBottomPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), studio_(studio) {
    setObjectName("automation-bottom-panel");
    setAccessibleName("Studio panels");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName("automation-bottom-tabs");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(2);
    for (std::size_t i = 0; i < allTabs.size(); ++i) {
        auto* tab = new StudioPanelTab(allTabs[i], bar);
        const StudioTab value = allTabs[i];
        // The tab is captured by value because the handler runs long after the loop has ended.
        connect(tab, &QAbstractButton::clicked, this, [this, value] {
            if (studio_.tab() != value) studio_.setTab(value);
        });
        row->addWidget(tab, 0, Qt::AlignVCenter);
        tabs_[i] = tab;
    }
    row->addStretch(1);
    column->addWidget(bar);
    column->addWidget(new Divider(Qt::Horizontal, this));
    auto* host = new QWidget(this);
    panelHost_ = new QVBoxLayout(host);
    panelHost_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(host, 1);

    connect(&studio_, &AutomationStudioState::tabChanged, this, &StudioBottomPanel::showTab);
    // A braced list needs members of one type, so the signals of the studio and of the model are
    // connected in separate loops.
    for (auto signal : {&AutomationStudioState::debugChanged, &AutomationStudioState::validationsChanged})
        connect(&studio_, signal, this, &StudioBottomPanel::updateBadges);
    for (auto signal :
         {&AppModel::runsChanged, &AppModel::activeDocumentIDChanged, &AppModel::documentsChanged})
        connect(&model_, signal, this, &StudioBottomPanel::updateBadges);
    // The connections report only later changes, so the first panel and the first badges are set
    // up directly.
    showTab();
    updateBadges();
}

// Gives the text of a tab's badge, or nothing when there is none to show. The debugger says
// "paused" only while its snapshot has a paused line; problems and monitor show counts, and a
// count of zero gives no badge: three diagnostics in the active document read "3".
std::optional<QString> StudioBottomPanel::badge(StudioTab tab) const {
    switch (tab) {
        case StudioTab::debugger:
            if (studio_.debug() && studio_.debug()->snapshot.pausedLine) return QString("paused");
            return std::nullopt;
        case StudioTab::problems: {
            const std::size_t count = studio_.diagnostics(model_.activeDocument()).size();
            if (count > 0) return QString::number(count);
            return std::nullopt;
        }
        case StudioTab::monitor:
            if (!model_.runs().empty()) return QString::number(model_.runs().size());
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void StudioBottomPanel::showTab() {
    const StudioTab tab = studio_.tab();
    for (StudioPanelTab* button : tabs_) button->setSelected(button->tab() == tab);
    // Showing the same tab again keeps the existing panel, along with whatever state its widgets
    // hold.
    if (shown_ == tab) return;
    shown_ = tab;
    // The old panel goes before the new one is made, so two never share the host. What must
    // survive a switch has to live in the studio or the model, not in a panel.
    delete panel_;
    panel_ = makePanel(tab);
    ++panelsMade_;
    panelHost_->addWidget(panel_);
}

// The panel is first parented to this widget; adding it to the host's layout then moves it under
// the host.
QWidget* StudioBottomPanel::makePanel(StudioTab tab) {
    switch (tab) {
        case StudioTab::simulator:
            return new SimulatorPanel(model_, studio_, this);
        case StudioTab::problems:
            return new ProblemsPanel(model_, studio_, this);
        case StudioTab::debugger:
            return new DebuggerPanel(model_, studio_, this);
        case StudioTab::console:
            return new ConsolePanel(model_, this);
        case StudioTab::log:
            return new LogPanel(model_, studio_, this);
        case StudioTab::monitor:
            return new MonitorPanel(model_, this);
    }
    return nullptr;
}

void StudioBottomPanel::updateBadges() {
    // Every badge is recomputed whichever signal came, so no signal needs mapping to a tab.
    // setBadge asks for a new layout only when a badge appears or disappears.
    for (StudioPanelTab* button : tabs_) button->setBadge(badge(button->tab()));
}

void StudioBottomPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::surface.current());
    QColor raised = KOVA::Palette::surfaceRaised.current();
    raised.setAlphaF(0.6);
    // The tint is 60 percent opaque and goes over the surface colour, so the full fill must come
    // first. The bar is found by the object name set in the constructor, and both must stay the
    // same. As it is a direct child, its geometry is already in this widget's coordinates.
    if (QWidget* bar = findChild<QWidget*>("automation-bottom-tabs")) p.fillRect(bar->geometry(), raised);
}

}  // namespace kova

#include "moc_StudioBottomPanel.cpp"
