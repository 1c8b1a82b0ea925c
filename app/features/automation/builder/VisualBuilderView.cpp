/*
 * Builds the two-pane screen on which a block graph is edited and its generated script is read,
 * checked, simulated and run. A widget's signal changes the builder state; the state then signals
 * back, and the matching handler here copies the new value into the widgets. The constructor
 * therefore builds both panes first, connects the state's signals next and runs the handlers once
 * by hand at the end. The graph menu is refilled lazily through a stale flag, and the toolbar is
 * fitted again when its width or the graph button's title changes. Runs and simulations go to the
 * studio state, notices and editor tabs to the application model.
 */
#include "features/automation/builder/VisualBuilderView.h"
#include "design/QtText.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include "design/Divider.h"
#include "design/HighlightedSource.h"
#include "design/NameField.h"
#include "design/SettlingScrollArea.h"
#include "design/ShortenedText.h"
#include "design/SegmentedPicker.h"
#include "design/SymbolText.h"
#include "design/UserText.h"
#include "files/ScriptTextCap.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/builder/VBBlockList.h"
#include "features/automation/builder/VBCard.h"
#include "features/automation/builder/VBHeaderEditors.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/common/TokenLabel.h"
#include "shell/AppModel.h"

#include <algorithm>
#include <array>

namespace kova {

namespace {

// Makes the plural by adding an "s", so it suits regular nouns only: 1 gives "1 error", while 0
// and 2 give "0 errors" and "2 errors".
std::string countedNoun(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A strip painted in one token colour (with an opacity), for the toolbar, the action bar and the
// import failure banner.
class Strip : public QWidget {
public:
    Strip(KOVA::Color color, double opacity, QWidget* parent)
        : QWidget(parent), color_(color), opacity_(opacity) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The token is resolved at every paint instead of being kept as a QColor, so a repaint
        // after an appearance change picks up the new colour.
        QColor fill = color_.current();
        // Replaces the alpha the colour came with rather than multiplying it: the opacity given to
        // the constructor is the final one.
        fill.setAlphaF(opacity_);
        p.fillRect(rect(), fill);
    }

private:
    KOVA::Color color_;
    double opacity_;
};

// The flow's content: the canvas shows through around the cards.
class FlowContent : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The diagnostics rows use this class as their backdrop too, so both scrolling areas sit on
    // the same colour.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), KOVA::Palette::canvas.current());
    }
};

// The position in this array is the segment's value in the start picker: 1 is the beat here and
// "on the next beat" there. graphChanged turns a graph's setting into an index and the picker's
// callback turns it back, so both lists must keep the same order and length.
constexpr std::array<StartQuantize, 3> quantizes = {StartQuantize::none, StartQuantize::beat,
                                                    StartQuantize::bar};


// A stored graph can carry a name of megabytes. The name field, the graph menu and the source
// pane show it shortened (the graph keeps it whole): one such line laid out holds the window.
constexpr qsizetype shownNameLength = 1000;
constexpr qsizetype shownLineLength = 2000;

QString shownName(const std::string& name) { return shortenedText(name, shownNameLength); }

// Two bounds apply here: one on each line and one, the compiler's own source limit, on the text as
// a whole.
QString shownSource(const std::string& source) {
    return shortenedLines(source, shownLineLength, CompileLimits::maxSourceBytes);
}

// Cut to a length of 200 first, so the font metrics never have to measure a name of megabytes, and
// only then elided to 360 pixels in the font that menus use.
QString menuEntry(const std::string& name) {
    const QString shown = UserText::name(shortenedText(name, 200));
    return menuText(QFontMetrics(QApplication::font("QMenu")).elidedText(shown, Qt::ElideRight, 360));
}

}  // namespace

// Errors outrank warnings: with 2 errors and 3 warnings the label reads "2 errors" and the
// warnings go unmentioned.
VisualBuilderView::Validity VisualBuilderView::validity(const CompileResult& result) {
    const std::size_t errors = result.errors().size();
    const std::size_t warnings = result.warnings().size();
    if (errors > 0) return {countedNoun(errors, "error"), "xmark.octagon.fill", KOVA::Palette::danger};
    if (warnings > 0)
        return {"Valid, " + countedNoun(warnings, "warning"), "exclamationmark.triangle.fill",
                KOVA::Palette::warning};
    return {"Valid", "checkmark.circle.fill", KOVA::Palette::success};
}

// Follows the same precedence as validity(), but in full sentences: a lone warning gives "The
// generated script is valid (1 warning)".
std::string VisualBuilderView::validateNotice(const CompileResult& result) {
    const std::size_t errors = result.errors().size();
    const std::size_t warnings = result.warnings().size();
    if (errors > 0) return countedNoun(errors, "error") + " in the generated script";
    if (warnings > 0) return "The generated script is valid (" + countedNoun(warnings, "warning") + ")";
    return "The generated script is valid";
}

std::string VisualBuilderView::diagnosticText(const Diagnostic& diagnostic) {
    return "Line " + std::to_string(diagnostic.location.line) + ": " + diagnostic.message + " [" +
           diagnostic.code + "]";
}

// The model, the studio and the studio's builder state are held by reference, so they must outlive
// this view.
VisualBuilderView::VisualBuilderView(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), studio_(studio), builder_(studio.builder()) {
    setObjectName("automation-builder");
    setAccessibleName("Visual Builder");
    // Shown while the library was checked, the saved graphs could not be listed: they are once
    // the check ends.
    connect(&model_, &AppModel::libraryCheckingChanged, this, [this] {
        // A hidden view can skip the reload, because showEvent does it when the view is next
        // shown.
        if (!model_.libraryChecking() && isVisible()) builder_.reloadSaved(model_);
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName("automation-builder-split");
    // Neither pane can be dragged shut; each stops at the minimum width its build function sets.
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    // Both panes must be built before the connections and handler calls below: the handlers use
    // widget pointers that have no initial value until these two functions set them.
    QWidget* flow = buildFlow();
    QWidget* pane = buildSourcePane();
    split_->addWidget(flow);
    split_->addWidget(pane);
    // When the window grows or shrinks, the flow takes up the difference and the source pane keeps
    // its width.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    // Only a provisional split, as the real width is not known yet; resizeEvent works out the
    // proper one.
    split_->setSizes({620, 340});
    layout->addWidget(split_);

    connect(&builder_, &VisualBuilderState::graphChanged, this, &VisualBuilderView::graphChanged);
    connect(&builder_, &VisualBuilderState::resultChanged, this, &VisualBuilderView::resultChanged);
    connect(&builder_, &VisualBuilderState::sourceChanged, this,
            [this] { source_->setSource(shownSource(builder_.source())); });
    connect(&builder_, &VisualBuilderState::importFailureChanged, this,
            &VisualBuilderView::importFailureChanged);
    // The menu is made again when it next opens: an item of it may be the one running now.
    connect(&builder_, &VisualBuilderState::savedChanged, this, [this] {
        menuStale_ = true;
        refreshGraphLabel();
    });
    connect(&builder_, &VisualBuilderState::storedJSONChanged, this, &VisualBuilderView::refreshGraphLabel);
    connect(&builder_, &VisualBuilderState::openingChanged, this, &VisualBuilderView::openingChanged);
    connect(&builder_, &VisualBuilderState::openedAsScript, this, [this] {
        if (studio_.mode() != StudioMode::editor) studio_.setMode(StudioMode::editor);
    });

    // The state can already hold a graph, a compile result or an import failure from before this
    // view was made, and those will not be signalled again. Running each handler once brings them
    // onto the screen.
    graphChanged();
    openingChanged();
    source_->setSource(shownSource(builder_.source()));
    resultChanged();
    importFailureChanged();
    // Comes after openingChanged, which has just set the stale flag that this clears.
    rebuildGraphMenu();
}

// Builds the left pane from top to bottom. Widgets that later updates reach for are kept as
// members; the others live on through Qt's parent ownership alone.
QWidget* VisualBuilderView::buildFlow() {
    auto* flow = new QWidget(this);
    flow->setMinimumWidth(360);
    auto* column = new QVBoxLayout(flow);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new Strip(KOVA::Palette::surface, 1, flow);
    toolbar_ = toolbar;
    // What decides whether the import title fits is the toolbar's own width. Dragging the splitter
    // changes that without resizing the view, so the toolbar's resize events are watched rather
    // than the view's.
    toolbar->installEventFilter(this);
    toolbar->setObjectName("automation-builder-toolbar");
    toolbar->setFixedHeight(38);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    name_ = new QLineEdit(toolbar);
    name_->setObjectName("automation-builder-name");
    NameField::guard(name_);
    name_->setAccessibleName("Automation name");
    name_->setPlaceholderText("Automation name");
    name_->setMinimumWidth(120);
    name_->setMaximumWidth(220);
    name_->setFont(KOVA::systemFont(11));
    row->addWidget(name_, 1, Qt::AlignVCenter);
    // Every keystroke renames, untrimmed; an equal name changes nothing.
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { builder_.rename(text.toStdString()); });

    graphButton_ = new VBPlainButton("square.stack.3d.up", "Graph", KOVA::systemFont(11, QFont::Medium),
                                     KOVA::Palette::textPrimary, toolbar);
    graphButton_->setObjectName("automation-builder-graph-menu");
    graphMenu_ = new QMenu(graphButton_);
    graphMenu_->setObjectName("automation-builder-graph-items");
    graphButton_->setMenu(graphMenu_);
    connect(graphMenu_, &QMenu::aboutToShow, this, [this] {
        if (menuStale_) rebuildGraphMenu();
    });
    row->addWidget(graphButton_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(4);
    import_ = new StudioIconButton("arrow.down.doc", "Import from Script", KOVA::Palette::textPrimary, true,
                                   toolbar);
    import_->setObjectName("automation-builder-import");
    import_->setToolTip(
        "Converts the script of the active editor tab to blocks when it only uses constructs the builder "
        "supports.");
    connect(import_, &QAbstractButton::clicked, this, [this] {
        // With no active document the click does nothing. If the conversion fails, the reason
        // arrives through importFailureChanged and not as a result here.
        if (const std::optional<ScriptDocument> document = model_.activeDocument())
            builder_.importScript(document->source, model_);
    });
    row->addWidget(import_, 0, Qt::AlignVCenter);
    column->addWidget(toolbar);
    column->addWidget(new Divider(Qt::Horizontal, flow));

    // Built once and then only shown or hidden by importFailureChanged. While hidden it takes no
    // room in the column, so the flow moves up to the toolbar.
    banner_ = new Strip(KOVA::Palette::warning, 0.12, flow);
    banner_->setObjectName("automation-builder-import-failure");
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(8, 8, 8, 8);
    bannerRow->setSpacing(6);
    auto* warning = new SymbolText(banner_);
    warning->setSymbol("exclamationmark.triangle.fill");
    warning->setColor(KOVA::Palette::warning);
    bannerRow->addWidget(warning, 0, Qt::AlignTop);
    // The application palette's window text is the primary text colour in both appearances.
    bannerText_ = new QLabel(banner_);
    bannerText_->setObjectName("automation-builder-import-failure-text");
    bannerText_->setFont(KOVA::systemFont(11));
    bannerText_->setWordWrap(true);
    // Keeps characters such as "<" in a message literal, where QLabel's automatic format could
    // take them for markup.
    bannerText_->setTextFormat(Qt::PlainText);
    bannerRow->addWidget(bannerText_, 1, Qt::AlignTop);
    auto* dismiss =
        new VBPlainButton({}, "Dismiss", KOVA::systemFont(11, QFont::Medium), KOVA::Palette::accent, banner_);
    dismiss->setObjectName("automation-builder-import-dismiss");
    // Only the state is told; the banner itself is hidden by importFailureChanged.
    connect(dismiss, &QAbstractButton::clicked, this, [this] { builder_.dismissImportFailure(); });
    bannerRow->addWidget(dismiss, 0, Qt::AlignTop);
    column->addWidget(banner_);

    flow_ = new SettlingScrollArea(flow);
    flow_->setObjectName("automation-builder-flow");
    flow_->setFrameShape(QFrame::NoFrame);
    flow_->setWidgetResizable(true);
    flow_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* content = new FlowContent(flow_);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(0);

    auto* startCard = new VBCard("play.circle.fill", "Trigger: start", KOVA::Palette::success, content);
    startCard->setObjectName("automation-builder-start-card");
    auto* startRow = new QHBoxLayout;
    startRow->setSpacing(8);
    startRow->addWidget(vbCaption("Starts", startCard), 0, Qt::AlignVCenter);
    start_ = new SegmentedPicker(
        "automation-builder-start", "Start",
        {{"now", 0, "now"}, {"on the next beat", 1, "beat"}, {"on the next bar", 2, "bar"}}, startCard);
    start_->onChoose = [this](int index) {
        // The clamp keeps the array access in range whatever index arrives: -1 would pick none and
        // 5 would pick bar.
        builder_.setQuantize(quantizes[static_cast<std::size_t>(std::clamp(index, 0, 2))]);
    };
    startRow->addWidget(start_, 0, Qt::AlignVCenter);
    startRow->addStretch(1);
    startCard->content()->addLayout(startRow);
    stack->addWidget(startCard, 0, Qt::AlignLeft);

    blocks_ = new VBBlockList(builder_, std::nullopt, VBSlot::body, true, content);
    stack->addWidget(blocks_, 0, Qt::AlignLeft);
    // Takes up the spare height, so the cards stay packed at the top when the graph is shorter
    // than the view.
    stack->addStretch(1);
    flow_->setWidget(content);
    column->addWidget(flow_, 1);
    return flow;
}

// Builds the right pane. The diagnostics column starts without rows and the validity label without
// text; resultChanged fills in both, which is why the constructor has to call it.
QWidget* VisualBuilderView::buildSourcePane() {
    auto* pane = new QWidget(this);
    pane->setObjectName("automation-builder-source-pane");
    pane->setMinimumWidth(280);
    pane->setMaximumWidth(420);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    validity_ = new StudioLabel({}, {}, KOVA::systemFont(11, QFont::Medium), KOVA::Palette::success, pane);
    validity_->setObjectName("automation-builder-validity");
    column->addWidget(new PaneHeader("Generated KOVA Script", validity_, pane));
    column->addWidget(new Divider(Qt::Horizontal, pane));

    source_ = new HighlightedSource(pane);
    source_->setObjectName("automation-builder-source");
    source_->setAccessibleName("Generated KOVA Script");
    source_->document()->setDocumentMargin(12);
    // A long generated script is lexed for its colours off the interface thread.
    source_->setBackground([&model = model_](QObject* guard, std::function<HighlightedSource::Coloured()> work,
                                             std::function<void(HighlightedSource::Coloured)> apply) {
        return model.runInBackground(guard, std::move(work), std::move(apply));
    });
    column->addWidget(source_, 1);

    diagnosticsPane_ = new QWidget(pane);
    diagnosticsPane_->setObjectName("automation-builder-diagnostics");
    auto* diagnostics = new QVBoxLayout(diagnosticsPane_);
    diagnostics->setContentsMargins(0, 0, 0, 0);
    diagnostics->setSpacing(0);
    diagnostics->addWidget(new Divider(Qt::Horizontal, diagnosticsPane_));
    diagnosticsScroll_ = new SettlingScrollArea(diagnosticsPane_);
    diagnosticsScroll_->setFrameShape(QFrame::NoFrame);
    diagnosticsScroll_->setWidgetResizable(true);
    diagnosticsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapped rows need no sideways scrolling, and past this height the list scrolls instead of
    // squeezing the script above it.
    diagnosticsScroll_->setMaximumHeight(110);
    diagnosticsColumn_ = new FlowContent(diagnosticsScroll_);
    auto* rows = new QVBoxLayout(diagnosticsColumn_);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(4);
    // This stretch has to stay the last item, because resultChanged inserts its rows in front of
    // it.
    rows->addStretch(1);
    diagnosticsScroll_->setWidget(diagnosticsColumn_);
    diagnostics->addWidget(diagnosticsScroll_);
    column->addWidget(diagnosticsPane_);
    column->addWidget(new Divider(Qt::Horizontal, pane));

    auto* bar = new Strip(KOVA::Palette::surface, 1, pane);
    bar->setObjectName("automation-builder-actions");
    auto* actions = new QVBoxLayout(bar);
    actions->setContentsMargins(8, 8, 8, 8);
    actions->setSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    const auto button = [&](const char* symbol, const char* title, KOVA::Color tint, const char* id) {
        auto* made = new StudioIconButton(symbol, title, tint, true, bar);
        made->setObjectName(id);
        return made;
    };
    StudioIconButton* validate =
        button("checkmark.seal", "Validate", KOVA::Palette::textPrimary, "automation-builder-validate");
    StudioIconButton* simulate =
        button("chart.xyaxis.line", "Simulate", KOVA::Palette::textPrimary, "automation-builder-simulate");
    // The one button of the four that is kept as a member, since resultChanged switches it on and
    // off.
    run_ = button("play.fill", "Run", KOVA::Palette::success, "automation-builder-run");
    StudioIconButton* open = button("arrow.up.forward.square", "Open as Script", KOVA::Palette::textPrimary,
                                    "automation-builder-open-script");
    buttons->addWidget(validate);
    buttons->addWidget(simulate);
    buttons->addWidget(run_);
    buttons->addStretch(1);
    actions->addLayout(buttons);
    actions->addWidget(open, 0, Qt::AlignLeft);
    column->addWidget(bar);

    connect(validate, &QAbstractButton::clicked, this, &VisualBuilderView::validate);
    connect(simulate, &QAbstractButton::clicked, this, &VisualBuilderView::simulate);
    connect(run_, &QAbstractButton::clicked, this, &VisualBuilderView::run);
    connect(open, &QAbstractButton::clicked, this, &VisualBuilderView::openAsScript);
    return pane;
}

void VisualBuilderView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Only a show from within the application, such as a change of mode, reads the saved
    // graphs again.
    if (!event->spontaneous()) builder_.reloadSaved(model_);
}

void VisualBuilderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The flow has the layout's priority: it takes its ideal 620 first, the source pane keeps at
    // least its 280 and grows to its ideal 340 from what is left; after that the user's divider
    // position stays.
    if (sized_ || width() <= 0) return;
    // Set once and not cleared again, so later resizes are left to the stretch factors and to the
    // user's own divider position.
    sized_ = true;
    const int available = width() - split_->handleWidth();
    // With 1000 available, 380 would be left over and the pane stops at 340, giving the flow 660.
    // With 920 the pane gets 300 and the flow its full 620. With 800 the pane holds its 280 and
    // the flow shrinks to 520.
    const int pane = std::clamp(available - 620, 280, 340);
    split_->setSizes({available - pane, pane});
}

bool VisualBuilderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == toolbar_ && event->type() == QEvent::Resize) fitToolbar();
    // The resize is only observed: the base class's answer lets the toolbar handle the event as
    // usual.
    return QWidget::eventFilter(watched, event);
}

// Asks the import button for its width with the title, not for its present width. The answer thus
// does not depend on whether the title is showing, and the button cannot flip to and fro at the
// threshold.
void VisualBuilderView::fitToolbar() {
    // Margins, the name field's usable width, the graph menu, the spacing and the import button.
    const int needed =
        12 + 160 + 8 + graphButton_->sizeHint().width() + 8 + 4 + 8 + import_->widthFor(true) + 12;
    // The fixed parts add up to 212. With a graph button of 70 and a titled import button of 130,
    // the title shows from a toolbar width of 412 upwards.
    import_->setShowsTitle(toolbar_->width() >= needed);
}

void VisualBuilderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::canvas.current());
}

void VisualBuilderView::graphChanged() {
    const VBGraph& graph = builder_.graph();
    // Writing the name back with setText does not emit textEdited, so this does not rename the
    // graph a second time.
    const QString name = shownName(graph.name);
    // An equal text is left alone, so the caret stays where the user is typing.
    if (name_->text() != name) name_->setText(name);
    // Looks up the picker's value by position: a graph that starts on the next bar selects 2.
    for (std::size_t i = 0; i < quantizes.size(); ++i)
        if (quantizes[i] == graph.quantize) start_->setSelectedValue(static_cast<int>(i));
    blocks_->setBlocks(graph.blocks);
    refreshGraphLabel();
}

void VisualBuilderView::resultChanged() {
    const CompileResult& result = builder_.result();
    const Validity shown = validity(result);
    validity_->set(shown.symbol, QString::fromStdString(shown.text), shown.color);
    // Run alone depends on a script that compiled; Validate, Simulate and Open as Script stay
    // available while there are errors.
    run_->setEnabled(result.succeeded());

    // Rows are kept by position; only their texts change.
    auto* rows = static_cast<QVBoxLayout*>(diagnosticsColumn_->layout());
    const std::vector<Diagnostic>& diagnostics = result.diagnostics;
    // Adds only the rows that are missing: with 2 rows made and 5 diagnostics, 3 more are built.
    // Going back to 2 diagnostics deletes nothing; the loop further down hides the surplus for
    // later use.
    while (diagnosticRows_.size() < diagnostics.size()) {
        auto* row = new QWidget(diagnosticsColumn_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* symbol = new SymbolText(row);
        line->addWidget(symbol, 0, Qt::AlignTop);
        auto* text = new QLabel(row);
        text->setFont(KOVA::systemFont(11));
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        line->addWidget(text, 1, Qt::AlignTop);
        // The number of rows made so far is also the layout index just behind them, which places
        // the new row before the trailing stretch.
        rows->insertWidget(static_cast<int>(diagnosticRows_.size()), row);
        diagnosticRows_.push_back({row, symbol, text});
    }
    for (std::size_t i = 0; i < diagnosticRows_.size(); ++i) {
        DiagnosticRow& row = diagnosticRows_[i];
        if (i >= diagnostics.size()) {
            row.row->hide();
            continue;
        }
        const Diagnostic& diagnostic = diagnostics[i];
        // Whatever is not an error gets the warning's symbol and colour, notes included.
        const bool error = diagnostic.severity == DiagnosticSeverity::error;
        row.symbol->setSymbol(error ? "xmark.octagon.fill" : "exclamationmark.triangle.fill");
        row.symbol->setColor(error ? KOVA::Palette::danger : KOVA::Palette::warning);
        row.text->setText(QString::fromStdString(diagnosticText(diagnostic)));
        row.row->show();
    }
    // Hides the divider along with the rows, so a script without diagnostics gets the full height.
    diagnosticsPane_->setVisible(!diagnostics.empty());
    refreshGraphLabel();
}

void VisualBuilderView::importFailureChanged() {
    // The reason is set between two finished sentences, so it has to be a whole sentence with its
    // own full stop. Without a failure the old text stays in the hidden label.
    const std::optional<std::string>& failure = builder_.importFailure();
    if (failure)
        bannerText_->setText(QString::fromStdString("Not imported. " + *failure + " Nothing was changed."));
    banner_->setVisible(failure.has_value());
}

void VisualBuilderView::openingChanged() {
    // The graph on screen is about to be replaced by the one opening: nothing typed or chosen on it
    // now would survive, so nothing is taken until it arrives. The flow still scrolls.
    const bool editable = !builder_.opening();
    name_->setEnabled(editable);
    // Disabling the content and not the scroll area around it is what keeps the scroll bars
    // working.
    flow_->widget()->setEnabled(editable);
    // Whether Save Graph is enabled depends on this state and is decided when the menu is filled,
    // so the menu has to be made again.
    menuStale_ = true;
}

void VisualBuilderView::refreshGraphLabel() {
    graphButton_->setTitle(builder_.hasUnsavedChanges() ? "Graph (edited)" : "Graph");
    // The button's title counts towards the width the toolbar needs: going from "Graph" to "Graph
    // (edited)" can cost the import button its title.
    if (toolbar_ != nullptr) fitToolbar();
}

// Refills the menu without asking the stale flag, so the caller sees current entries even if the
// menu was never opened. The QMenu object stays the same one.
QMenu* VisualBuilderView::graphMenu() {
    rebuildGraphMenu();
    return graphMenu_;
}

void VisualBuilderView::rebuildGraphMenu() {
    menuStale_ = false;
    graphMenu_->clear();
    // clear() removes the actions but not a submenu made by addMenu, which stays behind as a
    // child; without this loop one more would pile up at each rebuild. deleteLater leaves the
    // child list unchanged during the loop and spares a submenu whose item is still being handled.
    for (QObject* child : graphMenu_->children())
        if (qobject_cast<QMenu*>(child) != nullptr) child->deleteLater();
    QAction* fresh = graphMenu_->addAction("New Graph");
    fresh->setObjectName("automation-builder-new-graph");
    connect(fresh, &QAction::triggered, this, [this] { builder_.newGraph(); });
    QAction* save = graphMenu_->addAction("Save Graph");
    save->setObjectName("automation-builder-save-graph");
    save->setEnabled(!builder_.opening());
    connect(save, &QAction::triggered, this, [this] { builder_.save(model_); });
    graphMenu_->addSeparator();
    const std::vector<LibraryDocument>& saved = builder_.saved();
    if (saved.empty()) {
        QAction* none = graphMenu_->addAction("No saved graph");
        none->setEnabled(false);
        // Returns before the delete submenu is added, as it would have nothing to list.
        return;
    }
    for (const LibraryDocument& document : saved) {
        QAction* open = graphMenu_->addAction(menuEntry(document.name));
        // The document is captured by value: the saved list can be replaced while this entry still
        // exists, and a reference into it would then dangle.
        connect(open, &QAction::triggered, this, [this, document] { builder_.open(document, model_); });
    }
    graphMenu_->addSeparator();
    QMenu* remove = graphMenu_->addMenu("Delete Saved Graph");
    remove->setObjectName("automation-builder-delete-graph");
    UserText::markDestructive(remove->menuAction());
    for (const LibraryDocument& document : saved) {
        QAction* item = remove->addAction(menuEntry(document.name));
        UserText::markDestructive(item);
        connect(item, &QAction::triggered, this,
                [this, document] { builder_.deleteSaved(document, model_); });
    }
}

// Compiles nothing itself; it puts into words the result the state holds.
void VisualBuilderView::validate() {
    model_.showNotice(validateNotice(builder_.result()));
}

void VisualBuilderView::simulate() {
    studio_.simulate(builder_.source(), builder_.graph().name, std::nullopt, std::nullopt);
}

void VisualBuilderView::run() {
    PendingLiveRun pending;
    pending.source = builder_.source();
    pending.title = builder_.graph().name;
    pending.origin = "builder";
    bool playing = false;
    // One playing deck is enough to hold the run back as pending on the studio. With every deck
    // stopped, or no decks at all, it starts at once.
    for (const DeckStatus& deck : model_.decks()) playing = playing || deck.playing;
    if (playing)
        studio_.setPendingRun(pending);
    else
        studio_.start(pending, model_);
}

void VisualBuilderView::openAsScript() {
    const std::string source = builder_.source();
    // Checked before anything is opened, so a script over the limit leads to a notice while the
    // tabs and the mode stay as they are.
    if (const auto why = ScriptTextCap::breach(source)) {
        model_.showNotice(std::string(*why));
        return;
    }
    model_.openInEditor(builder_.graph().name, source, ScriptRecord::Origin::user);
    if (studio_.mode() != StudioMode::editor) studio_.setMode(StudioMode::editor);
}

std::vector<QString> VisualBuilderView::diagnosticRows() const {
    std::vector<QString> texts;
    // isHidden asks whether the row itself was hidden, so rows count even while the whole view is
    // off screen; isVisible would leave them out then.
    for (const DiagnosticRow& row : diagnosticRows_)
        if (!row.row->isHidden()) texts.push_back(row.text->text());
    return texts;
}

}  // namespace kova

#include "moc_VisualBuilderView.cpp"
