/*
 * Builds the studio's row of controls and passes their clicks on to the studio state, the model,
 * the automation host or the script file dialogs. Most handlers do not touch the row themselves:
 * the mode, the panel toggles and the run count come back through change signals, and the update
 * methods redraw the controls from the current state. The row has two variants, with and without
 * titles on four of its buttons, and picks one by comparing its width with the width the titled
 * row needs.
 */
#include "features/automation/StudioToolbar.h"

#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/SegmentedPicker.h"
#include "design/Symbols.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/explorer/ScriptFiles.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace kova {

namespace {

QFont controlFont(QFont::Weight weight) {
    return KOVA::systemFont(11, weight);
}

}  // namespace

StudioToolbar::StudioToolbar(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), studio_(studio) {
    setObjectName("automation-toolbar");
    setAccessibleName("Studio toolbar");
    setFixedHeight(38);
    // The row's own width hint is ignored, so the toolbar can be made narrower than its buttons
    // need. That is the case the compact variant answers.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(5);

    // Each call appends to the row, so the order of the calls below is the order on screen.
    const auto icon = [&](const char* symbol, const QString& title, const char* id,
                          KOVA::Color tint = KOVA::Palette::textPrimary, bool showsTitle = false) {
        auto* button = new StudioIconButton(symbol, title, tint, showsTitle, this);
        button->setObjectName(id);
        row->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    const auto separator = [&] {
        auto* divider = new Divider(Qt::Vertical, this);
        divider->setLength(18);
        row->addWidget(divider, 0, Qt::AlignVCenter);
    };
    // Buttons passed through here are enabled only in editor mode, by updateMode. The optional
    // help becomes the accessible description, for buttons whose title is too short to explain
    // them.
    const auto editorOnly = [&](StudioIconButton* button, const QString& help = {}) {
        if (!help.isEmpty()) button->setAccessibleDescription(help);
        editorOnly_.push_back(button);
        return button;
    };

    mode_ = new SegmentedPicker("automation-mode", "Mode",
                                {{"Editor", static_cast<int>(StudioMode::editor), "editor"},
                                 {"Presets", static_cast<int>(StudioMode::presets), "presets"},
                                 {"Visual Builder", static_cast<int>(StudioMode::builder), "builder"}},
                                this);
    // The choice goes to the studio state, and the picker is set again from there when the mode
    // changes, so a change made elsewhere shows here too.
    mode_->onChoose = [this](int value) { studio_.setMode(static_cast<StudioMode>(value)); };
    row->addWidget(mode_, 0, Qt::AlignVCenter);
    separator();

    connect(icon("plus", "New", "automation-new"), &QAbstractButton::clicked, this,
            &StudioToolbar::newScript);
    open_ = icon("sidebar.left", "Open (Script Explorer)", "automation-open");
    // The state is read at the moment of the click, so the toggle stays right when the explorer
    // was shown or hidden by other means. The tint follows through the changed signal.
    connect(open_, &QAbstractButton::clicked, this,
            [this] { studio_.setShowExplorer(!studio_.showExplorer()); });
    connect(editorOnly(icon("square.and.arrow.down.on.square", "Save (Ctrl+S)", "automation-save")),
            &QAbstractButton::clicked, this, [this] { studio_.perform(EditorCommand::save, model_); });
    connect(editorOnly(icon("square.and.arrow.down.on.square.fill",
                            QStringLiteral("Save As\u2026 (Ctrl+Shift+S)"), "automation-save-as")),
            &QAbstractButton::clicked, this, [this] { studio_.beginSaveAs(model_); });
    connect(editorOnly(icon("plus.square.on.square", "Duplicate", "automation-duplicate")),
            &QAbstractButton::clicked, this, [this] { studio_.duplicateActive(model_); });
    separator();
    // The last argument shows the title beside the symbol. Such a title stays one word, and the
    // shortcut moves into the description instead.
    auto* validate = editorOnly(
        icon("checkmark.seal", "Validate", "automation-validate", KOVA::Palette::textPrimary, true),
        "Validate (Ctrl+B)");
    connect(validate, &QAbstractButton::clicked, this, [this] { studio_.validateActive(model_); });
    connect(editorOnly(icon("text.alignleft", "Format (Ctrl+Alt+L)", "automation-format")),
            &QAbstractButton::clicked, this, [this] { studio_.formatActive(model_); });
    separator();
    auto* run = editorOnly(icon("play.fill", "Run", "automation-run", KOVA::Palette::success, true),
                           "Run on the live engine (Ctrl+R). Asks first when a deck is playing.");
    connect(run, &QAbstractButton::clicked, this, [this] { studio_.requestRunActive(model_); });

    // Not registered as editor-only, so running scripts can be stopped from the presets and the
    // builder as well.
    stop_ = new QToolButton(this);
    stop_->setObjectName("automation-stop");
    stop_->setText("Stop");
    stop_->setAccessibleName("Stop");
    stop_->setToolTip(
        "Stops the runs started from this script (Ctrl+.). When none is running, stops every automation.");
    stop_->setFont(controlFont(QFont::Medium));
    stop_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Splits the button in two: the main part emits clicked, and only the arrow opens the menu.
    stop_->setPopupMode(QToolButton::MenuButtonPopup);
    stop_->setFixedHeight(24);
    stop_->setIconSize(QSize(11, 11));
    // The colour is baked into the pixmap when it is drawn, so an appearance change needs a new
    // icon. The connection below has the button as its context and ends with it.
    const auto stopSymbol = [this] {
        stop_->setIcon(QIcon(Symbols::pixmap("stop.fill", 11, KOVA::Palette::textPrimary.current(), devicePixelRatioF())));
    };
    stopSymbol();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, stop_, stopSymbol);
    auto* stopMenu = new QMenu(stop_);
    stopMenu->setObjectName("automation-stop-menu");
    QAction* stopScript = stopMenu->addAction("Stop This Script's Runs");
    stopScript->setObjectName("automation-stop-script");
    QAction* stopEvery = stopMenu->addAction("Stop All Automations");
    stopEvery->setObjectName("automation-stop-all");
    connect(stopScript, &QAction::triggered, this, [this] { studio_.stopActiveScript(model_); });
    connect(stopEvery, &QAction::triggered, this, &StudioToolbar::stopAll);
    connect(stop_, &QToolButton::clicked, this, [this] { studio_.stopActiveScript(model_); });
    stop_->setMenu(stopMenu);
    // Press stops this script's runs, as a click does; ShowMenu opens the arrow's menu.
    setAccessibleMenu(*stop_, stopMenu);
    row->addWidget(stop_, 0, Qt::AlignVCenter);

    auto* debug = editorOnly(icon("ant", "Debug", "automation-debug", KOVA::Palette::textPrimary, true),
                             "Starts a debug session in the simulator. Live audio is never paused.");
    connect(debug, &QAbstractButton::clicked, this, [this] { studio_.debugActive(model_); });
    auto* simulate = editorOnly(
        icon("chart.xyaxis.line", "Simulate", "automation-simulate", KOVA::Palette::textPrimary, true),
        "Simulate in the simulated rig (Ctrl+D)");
    connect(simulate, &QAbstractButton::clicked, this, [this] { studio_.simulateActive(model_); });
    separator();
    connect(editorOnly(icon("square.and.arrow.up", QStringLiteral("Export\u2026"), "automation-export")),
            &QAbstractButton::clicked, this, [this] { ScriptFiles::exportActive(model_); });
    connect(icon("square.and.arrow.down", QStringLiteral("Import\u2026"), "automation-import"),
            &QAbstractButton::clicked, this, [this] {
                // The imported script opens in the editor, whether or not a file was chosen.
                ScriptFiles::importScripts(model_);
                studio_.setMode(StudioMode::editor);
            });
    // The stretch pushes what follows to the trailing edge. The fixed 4 after it keeps a gap when
    // the stretch has shrunk to nothing, and fullWidth counts it.
    row->addStretch(1);
    row->addSpacing(4);

    // Created without text; updateRunning fills it in, or hides it while nothing runs.
    running_ = new StudioLabel("waveform.path", {}, controlFont(QFont::Medium), KOVA::Palette::accent, this);
    running_->setObjectName("automation-running");
    row->addWidget(running_, 0, Qt::AlignVCenter);
    emergency_ = new StudioLabel("hand.raised.fill", "Emergency Stop", controlFont(QFont::DemiBold),
                                 KOVA::Palette::danger, this);
    emergency_->setObjectName("automation-emergency-stop");
    emergency_->setToolTip("Stops every automation and bypasses every effect. Decks keep playing.");
    emergency_->setOutlined(8);
    emergency_->setPressable(true);
    // Reachable with the Tab key, while a mouse click leaves the keyboard focus where it was.
    emergency_->setFocusPolicy(Qt::TabFocus);
    connect(emergency_, &QAbstractButton::clicked, this, &StudioToolbar::emergencyStop);
    row->addWidget(emergency_, 0, Qt::AlignVCenter);
    inspector_ = icon("sidebar.right", "Inspector", "automation-toggle-inspector");
    connect(inspector_, &QAbstractButton::clicked, this,
            [this] { studio_.setShowInspector(!studio_.showInspector()); });

    // Must be filled before the updates below: updateRunning can reach chooseVariant, which
    // measures and changes these buttons.
    titled_ = {validate, run, debug, simulate};

    connect(&studio_, &AutomationStudioState::modeChanged, this, &StudioToolbar::updateMode);
    connect(&studio_, &AutomationStudioState::showExplorerChanged, this, &StudioToolbar::updateToggles);
    connect(&studio_, &AutomationStudioState::showInspectorChanged, this, &StudioToolbar::updateToggles);
    connect(&model_, &AppModel::runsChanged, this, &StudioToolbar::updateRunning);
    // The signals tell only of later changes, so the first state is read here by hand.
    updateMode();
    updateToggles();
    updateRunning();
}

// The width the row needs with its titles shown, whichever variant is on screen now. If it
// measured the current variant, going compact would lower the need, and the row would switch back
// and forth.
int StudioToolbar::fullWidth() const {
    const auto* row = static_cast<QHBoxLayout*>(layout());
    int width = row->contentsMargins().left() + row->contentsMargins().right();
    int items = 0;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* widget = row->itemAt(i)->widget();
        // A spacer rather than a widget: the stretch adds 0 and the fixed gap adds 4.
        if (widget == nullptr) {
            width += row->itemAt(i)->sizeHint().width();
            continue;
        }
        // Hidden widgets take no room and no spacing, so the running label counts only while it is
        // shown.
        if (widget->isHidden()) continue;
        ++items;
        if (auto* button = qobject_cast<StudioIconButton*>(widget))
            width += button->widthFor(button->showsTitle() ||
                                      std::find(titled_.begin(), titled_.end(), button) != titled_.end());
        else
            width += widget->sizeHint().width();
    }
    // Spacing lies between neighbours: 3 visible widgets add 2 gaps of 5, which is 10. The lower
    // bound keeps an empty row from subtracting one.
    return width + std::max(0, items - 1) * row->spacing();
}

// Switches to the editor after creating the document, since New can also be pressed in the presets
// or the builder, where the document would not be seen.
void StudioToolbar::newScript() {
    model_.newDocument("Untitled", newScriptTemplate, ScriptRecord::Origin::user);
    studio_.setMode(StudioMode::editor);
}

// The model is refreshed after the host has acted, so that it does not pick up the state from
// before the stop.
void StudioToolbar::stopAll() {
    model_.session().host().stopAll();
    model_.refreshSlow();
}

// Acts at once, without a question, and the notice then tells the user what was done.
void StudioToolbar::emergencyStop() {
    model_.session().host().emergencyStop();
    model_.refreshSlow();
    model_.showNotice("Emergency stop: automations stopped, effects bypassed");
}

void StudioToolbar::updateMode() {
    mode_->setSelectedValue(static_cast<int>(studio_.mode()));
    const bool editing = studio_.mode() == StudioMode::editor;
    // Disabled rather than hidden, so a mode change leaves the needed width as it was and the
    // variant need not be chosen again.
    for (QWidget* widget : editorOnly_) widget->setEnabled(editing);
}

// The tint shows the state to the eye only; the accessible state beside it says the same to a
// screen reader, so the two must change together.
void StudioToolbar::updateToggles() {
    open_->setTint(studio_.showExplorer() ? KOVA::Palette::accent : KOVA::Palette::textPrimary);
    setAccessibleExpanded(*open_, studio_.showExplorer(), studio_.showExplorer() ? "shown" : "hidden");
    inspector_->setTint(studio_.showInspector() ? KOVA::Palette::accent : KOVA::Palette::textPrimary);
    setAccessibleExpanded(*inspector_, studio_.showInspector(), studio_.showInspector() ? "shown" : "hidden");
}

void StudioToolbar::updateRunning() {
    const std::size_t count = model_.runs().size();
    if (count > 0) running_->set("waveform.path", QString::number(count) + " running", KOVA::Palette::accent);
    // True exactly when the label's visibility is out of step with the count: hidden with 2 runs,
    // or shown with none. isHidden looks at the label's own flag, so this also works before the
    // toolbar is on screen, when isVisible would be false either way.
    if (running_->isHidden() == (count > 0)) {
        running_->setVisible(count > 0);
        // The label coming or going changes what the row needs, even though the toolbar's own
        // width stays the same.
        chooseVariant();
    }
}

void StudioToolbar::chooseVariant() {
    // If the titled row needs 900, a width of 900 keeps the titles and 899 drops them.
    const bool compact = width() < fullWidth();
    // Without this return, each step of a resize would lay the row out again for the same variant.
    if (compact == compact_) return;
    compact_ = compact;
    for (StudioIconButton* button : titled_) button->setShowsTitle(!compact);
    // The variant changes inside a resize, after the layout has placed the buttons for the old
    // one: place them again now, or they keep the old widths until something else moves.
    if (layout() != nullptr) {
        layout()->invalidate();
        layout()->activate();
    }
}

void StudioToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chooseVariant();
}

void StudioToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The colour is looked up at each paint, so after an appearance change a repaint is enough.
    p.fillRect(rect(), KOVA::Palette::surface.current());
}

}  // namespace kova

#include "moc_StudioToolbar.cpp"
