/*
 * Shows one turn of the Claude conversation as widgets: the request, a fold-out of what was sent,
 * and an outcome that is an error, a script card or a MIDI card, with any explanation below the
 * card. The view keeps the turn's id and looks the turn up in the studio model whenever it needs
 * it; buttons pass that id back to the model. A refresh replaces the outcome but carries over the
 * script block, diff and explanation, which are reused while their texts are unchanged. The diff
 * widget supplies its own accessibility tree, one element per line.
 */
#include "features/claude/ClaudeTurnView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QTimer>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <map>

#include "design/Buttons.h"
#include "design/DisclosureHeader.h"
#include "design/Divider.h"
#include "design/FocusChain.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/ScriptHighlighter.h"
#include "design/ScriptOutcomeViews.h"
#include "design/ShapeTokens.h"
#include "design/SymbolText.h"
#include "design/UserText.h"
#include "docs/MarkdownParser.h"
#include "features/claude/ClaudeParts.h"
#include "features/claude/ClaudeStudioModel.h"
#include "features/claude/ClaudeStudioText.h"
#include "features/docs/MarkdownView.h"
#include "script/compiler/ScriptCompiler.h"
#include "midi/MIDIMapping.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Past this many bytes an explanation is parsed on the task pool: parsing a long answer takes
// longer than a frame.
constexpr std::size_t backgroundParse = 32 * 1024;

// A card region: padded 14 × 10, a section label over its content.
QWidget* section(const QString& title, QWidget* parent, QVBoxLayout** content) {
    // Returns the box and hands its column back through the out parameter, so the caller adds rows
    // under the label. Callers may pass the same variable again for the next section, which
    // overwrites it; code that runs later has to keep its own copy.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);
    column->addWidget(new SectionLabel(title, box));
    *content = column;
    return box;
}

// Takes over content that was made with another parent: it moves into this box and is deleted with
// it. The closing stretch takes up spare height, so the label and content stay together at the
// top.
QWidget* fact(const QString& title, QWidget* content, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(new SectionLabel(title, box));
    content->setParent(box);
    column->addWidget(content);
    column->addStretch(1);
    return box;
}

// A label with a leading symbol whose text wraps (risks, issues, notes).
QWidget* symbolRow(const std::string& symbol, KOVA::Color symbolColor, const QString& text, double size,
                   KOVA::Color textColor, QWidget* parent, bool selectable = false) {
    // The icon is aligned to the top so that it stays beside the first line when the text wraps.
    // The label has the stretch, so it gets the width the icon leaves.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new SymbolText(row);
    icon->setSymbol(symbol);
    icon->setColor(symbolColor);
    icon->setFont(KOVA::systemFont(size));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(plainLabel(text, KOVA::systemFont(size), textColor, row, true, selectable), 1);
    return row;
}

// The capsule badge of the card header.
class ValidityBadge : public RoundedFill {
public:
    // The radius of 11 is half the fixed height of 22, which makes the ends full half circles;
    // change the two together. Border, symbol and text share one colour chosen here, so a badge
    // stands for one verdict and a rebuilt card makes a new one.
    ValidityBadge(bool valid, QWidget* parent) : RoundedFill(KOVA::Palette::surface, 0, 11, parent) {
        const KOVA::Color color = valid ? KOVA::Palette::success : KOVA::Palette::danger;
        setBorder(color);
        setFixedHeight(22);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(9, 0, 9, 0);
        auto* label = new SymbolText(this);
        label->setSymbol(valid ? "checkmark.seal.fill" : "xmark.seal.fill");
        label->setText(valid ? QStringLiteral("Validated") : QStringLiteral("Not valid"));
        label->setFont(KOVA::systemFont(11.5, QFont::DemiBold));
        label->setColor(color);
        layout->addWidget(label);
        setObjectName(QStringLiteral("claude-proposal-validity"));
        setAccessibleName(label->text());
    }
};

}  // namespace

// ---- Diff

namespace {

// One diff row for assistive technology: labelled by its kind, the line as its value.
class DiffRowAccessible : public QAccessibleInterface {
public:
    DiffRowAccessible(ClaudeDiffView* view, int row) : view_(view), row_(row) {}
    // The methods that read the view check this first. It fails once the view is gone or when the
    // row lies past the end of the diff, so an interface a screen reader still holds answers with
    // empty values instead of reading a missing line.
    bool isValid() const override { return view_ && row_ < static_cast<int>(view_->rows().size()); }
    // A row is drawn inside the shared rows widget and has no QObject of its own. Qt therefore
    // cannot tie the interface's life to an object, and DiffAccessible has to delete it by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const DiffLine& line = view_->rows()[static_cast<std::size_t>(row_)];
        if (t == QAccessible::Name) return ClaudeDiffView::kindLabel(line.kind);
        // The description too: the bridge to Linux screen readers passes it on, not the value.
        if (t == QAccessible::Value || t == QAccessible::Description) return toQString(line.text);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        CodeRows* lines = view_->lines();
        // The row rectangle is in the coordinates of the rows widget, while accessibility clients
        // expect screen coordinates. Only the corner needs mapping; the size is the same in both.
        const QRect row = lines->rowRect(row_);
        return QRect(lines->mapToGlobal(row.topLeft()), row.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override { return {}; }

private:
    // Becomes null when the view is destroyed, which is what isValid() tests.
    QPointer<ClaudeDiffView> view_;
    int row_;
};

// The diff: its summary, then one element per row, each made when first asked for.
class DiffAccessible : public QAccessibleWidget {
public:
    explicit DiffAccessible(ClaudeDiffView* view) : QAccessibleWidget(view, QAccessible::List) {}
    // Registered interfaces belong to Qt's accessibility cache, which drops them by itself only
    // when their object is destroyed. The rows return no object, so without this loop they would
    // stay registered after the diff is gone.
    ~DiffAccessible() override {
        for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
    }
    // Child 0 is the summary label and child n + 1 is diff row n. A diff of 3 lines has 4
    // children, and child 3 is row 2. child() and indexOfChild() must keep to the same shift.
    int childCount() const override { return 1 + static_cast<int>(diff()->rows().size()); }
    QAccessibleInterface* child(int index) const override {
        // Found by the object name that the ClaudeDiffView constructor gives the label. Renaming
        // it in one place alone leaves the first child empty.
        if (index == 0) return QAccessible::queryAccessibleInterface(diff()->findChild<QWidget*>("claude-diff-summary"));
        if (index < 0 || index >= childCount()) return nullptr;
        // Each row's interface is registered on the first request and found by its id afterwards,
        // so asking again gives the same pointer. indexOfChild() compares pointers and depends on
        // that.
        auto found = rows_.find(index - 1);
        if (found == rows_.end())
            found = rows_.emplace(index - 1, QAccessible::registerAccessibleInterface(
                                                  new DiffRowAccessible(diff(), index - 1)))
                        .first;
        return QAccessible::accessibleInterface(found->second);
    }
    // Searches only the rows handed out so far, which is enough because a caller can hold no other
    // row interface. A stored row number is turned back into a child index by adding 1, and -1
    // means the interface is not a child of this diff.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == this->child(0)) return 0;
        for (const auto& [row, id] : rows_)
            if (QAccessible::accessibleInterface(id) == child) return row + 1;
        return -1;
    }

private:
    // The cast holds because the constructor accepts nothing but a ClaudeDiffView.
    ClaudeDiffView* diff() const { return static_cast<ClaudeDiffView*>(widget()); }
    // Row number to accessibility id. It is mutable because child() is const in Qt's interface but
    // fills the map as rows are asked for.
    mutable std::map<int, QAccessible::Id> rows_;
};

// Qt offers class names to each installed factory, and null means that this one does not handle
// the class. The name has to match the meta-object's, namespace included, since the cast relies on
// that comparison; renaming the class or its namespace means changing the string.
QAccessibleInterface* diffFactory(const QString& className, QObject* object) {
    return className == QLatin1String("kova::ClaudeDiffView") ? new DiffAccessible(static_cast<ClaudeDiffView*>(object))
                                                              : nullptr;
}

}  // namespace

// The text doubles as the accessible name of a row. The switch has no default, so a compiler can
// warn when a kind is added; an unchanged line leaves the switch and takes the final return.
QString ClaudeDiffView::kindLabel(DiffLine::Kind kind) {
    switch (kind) {
        case DiffLine::Kind::added: return QStringLiteral("Added");
        case DiffLine::Kind::removed: return QStringLiteral("Removed");
        case DiffLine::Kind::same: break;
    }
    return QStringLiteral("Unchanged");
}

ClaudeDiffView::ClaudeDiffView(const std::string& oldText, const std::string& newText, QWidget* parent)
    : QWidget(parent), diff_(ClaudeStudioText::diff(oldText, newText)) {
    // A static local runs its initializer once per process, when the first diff view is built.
    // That puts the factory in place before anything can ask for this view's accessibility
    // interface.
    static const bool accessible = [] {
        QAccessible::installFactory(diffFactory);
        return true;
    }();
    (void)accessible;
    setObjectName(QStringLiteral("claude-diff"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Counted before the summary label is made, because its text is fixed from these two totals.
    // Unchanged lines count towards neither.
    for (const DiffLine& line : diff_) {
        if (line.kind == DiffLine::Kind::added) ++added_;
        if (line.kind == DiffLine::Kind::removed) ++removed_;
    }
    QLabel* summary = plainLabel(toQString(ClaudeStudioText::diffSummary(std::size_t(added_), std::size_t(removed_))),
                                 KOVA::Typeface::caption(), KOVA::Palette::textSecondary, this);
    summary->setObjectName(QStringLiteral("claude-diff-summary"));
    column->addWidget(summary);
    auto* well = new RoundedFill(KOVA::Palette::well, 0.55, KOVA::Radius::control, this);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(0, 0, 0, 0);
    CodeRows::Geometry geometry;
    // Rows padded 6 × 1, the marker centred in a 12-point frame 8 points before the text; the
    // well's rounded corners keep 4 points clear above the first row and below the last.
    geometry.padding = QMarginsF(6, 4, 6, 4);
    geometry.rowPadding = 1;
    geometry.markerFrame = 12;
    geometry.markerGap = 8;
    geometry.minimumRowWidth = 560;
    lines_ = new CodeRows(geometry, well);
    lines_->setObjectName(QStringLiteral("claude-diff-lines"));
    wellLayout->addWidget(lines_);
    column->addWidget(well);
    // Fills the rows now and again at each appearance change, since a row stores plain colours
    // resolved at fill time and would otherwise keep those of the old appearance. The connection
    // has this view as its context and ends with it.
    fill();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &ClaudeDiffView::fill);
}

// Builds all rows anew from the stored diff, so a change of appearance costs no new comparison of
// the two texts. Row n here is line n of the diff, the numbering the accessibility rows use for
// their rectangles.
void ClaudeDiffView::fill() {
    QTextCharFormat textFormat;
    textFormat.setFont(KOVA::systemFont(12, QFont::Normal, true));
    std::vector<CodeRows::Row> rows;
    rows.reserve(diff_.size());
    for (const DiffLine& line : diff_) {
        CodeRows::Row row;
        KOVA::Color color = KOVA::Palette::textSecondary;
        row.marker = QStringLiteral(" ");
        if (line.kind != DiffLine::Kind::same) {
            const KOVA::Color tint = line.kind == DiffLine::Kind::added ? KOVA::Palette::success : KOVA::Palette::danger;
            // The background is the line's own tint at 12 percent opacity, while text and marker
            // use it at full strength. Unchanged lines skip this block: they keep the secondary
            // colour, a blank marker and no background.
            row.background = tint.current();
            row.background.setAlphaF(0.12f);
            color = tint;
            // 0x2212 is the typographic minus sign, not the ASCII hyphen.
            row.marker = line.kind == DiffLine::Kind::added ? QStringLiteral("+") : QString(QChar(0x2212));
        }
        row.markerColor = color.current();
        row.text = toQString(line.text);
        textFormat.setForeground(color.current());
        // One format covers the whole row. Its length comes from the converted QString, counted in
        // UTF-16 units, not from the UTF-8 source: \"é\" is two bytes there but a length of 1
        // here.
        row.formats.push_back({0, static_cast<int>(row.text.size()), textFormat});
        rows.push_back(std::move(row));
    }
    lines_->setRows(std::move(rows));
}

// ---- Turn view

ClaudeTurnView::ClaudeTurnView(ClaudeStudioModel& studio, const QUuid& id, QWidget* parent)
    : QWidget(parent), studio_(studio), id_(id) {
    setObjectName(QStringLiteral("claude-turn"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    // If the model no longer has the turn, the constructor stops with an empty column and no
    // outcome. The pieces added below read the turn once, so the header and the sent text do not
    // change on a refresh.
    const ClaudeTurn* current = turn();
    if (current == nullptr) return;
    column_->addWidget(new ClaudeRequestHeader(current->task, current->prompt, this));

    auto* sent = new QWidget(this);
    sent->setObjectName(QStringLiteral("claude-turn-sent"));
    auto* sentColumn = new QVBoxLayout(sent);
    sentColumn->setContentsMargins(0, 0, 0, 0);
    sentColumn->setSpacing(6);
    auto* disclosure = new DisclosureHeader(QStringLiteral("What was sent"), sent);
    disclosure->setObjectName(QStringLiteral("claude-turn-sent-toggle"));
    disclosure->setFont(KOVA::systemFont(11));
    sentColumn->addWidget(disclosure, 0, Qt::AlignLeft);
    auto* sentText = new TextWell(toQString(current->sentText), 10.5, KOVA::Palette::textSecondary, 8, sent);
    sentText->setObjectName(QStringLiteral("claude-turn-sent-text"));
    sentText->setVisible(false);
    sentColumn->addWidget(sentText);
    // The fold-out sits in the outer column, not in the outcome, so it stays open or closed across
    // a refresh. Its text is built at once and merely shown or hidden here.
    connect(disclosure, &QAbstractButton::toggled, this, [this, sentText](bool open) {
        showSent_ = open;
        sentText->setVisible(open);
    });
    column_->addWidget(sent);
    buildOutcome();
}

// Null when the model does not know the id. The pointer leads into the model's own list, so use it
// within the current call and look it up again in anything that runs later, as the button handlers
// do.
const ClaudeTurn* ClaudeTurnView::turn() const {
    const int index = studio_.turnIndex(id_);
    return index < 0 ? nullptr : &studio_.turns()[std::size_t(index)];
}

// Swaps the outcome for a new one built from the turn's present state. The reusable parts must
// leave the old outcome before it is scheduled for deletion, or they would be destroyed with it. A
// part the new outcome has no use for, such as the script when the turn now shows an error, stays
// behind as a hidden child of this view and can be taken up by a later refresh.
void ClaudeTurnView::refresh() {
    if (outcome_ != nullptr) {
        // The script, the diff and the explanation move to the new outcome.
        for (QWidget* kept : {scriptWell_.data(), static_cast<QWidget*>(diff_.data()), explanation_.data()})
            if (kept != nullptr && outcome_->isAncestorOf(kept)) kept->setParent(this);
        // Later, not now: the button that asked for this may still be inside its click.
        column_->removeWidget(outcome_);
        // deleteLater() acts only when control returns to the event loop. Hidden and out of the
        // layout, the old outcome cannot show through the new one until then.
        outcome_->hide();
        outcome_->deleteLater();
        outcome_ = nullptr;
    }
    buildOutcome();
    // New widgets join Qt's focus chain in the order they are made, while the reused ones come
    // from an earlier build. The order is therefore settled again once the new outcome is
    // complete.
    keepTabOrder(*this);
}

// Picks what the turn shows: an error first, otherwise the proposal. With neither, an empty
// outcome is still added, so the next refresh has something to replace. If the turn is gone
// nothing is built and outcome_ stays null, which refresh() allows for.
void ClaudeTurnView::buildOutcome() {
    const ClaudeTurn* current = turn();
    if (current == nullptr) return;
    outcome_ = new QWidget(this);
    auto* column = new QVBoxLayout(outcome_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (current->error) {
        // The error wins over anything else the turn holds.
        auto* block = new RoundedFill(KOVA::Palette::danger, 0.1, KOVA::Radius::control, outcome_);
        block->setBorder(KOVA::Palette::danger, 0.5);
        block->setObjectName(QStringLiteral("claude-turn-error"));
        auto* blockLayout = new QHBoxLayout(block);
        blockLayout->setContentsMargins(10, 10, 10, 10);
        blockLayout->addWidget(symbolRow("exclamationmark.triangle.fill", KOVA::Palette::danger, toQString(*current->error), 12.5,
                                         KOVA::Palette::danger, block, true));
        column->addWidget(block);
        if (!current->answer.empty()) {
            column->addWidget(plainLabel(QStringLiteral("Partial answer received before the request ended (not validated):"),
                                         KOVA::systemFont(11), KOVA::Palette::textTertiary, outcome_, true));
            // A text view rather than a label: a label lays a long answer out again at every
            // size it is asked about.
            auto* partial = new TextWell(toQString(current->answer), 12, KOVA::Palette::textSecondary, 0, outcome_);
            partial->setFill(KOVA::Palette::well, 0);
            partial->setObjectName(QStringLiteral("claude-turn-partial"));
            column->addWidget(partial);
        }
    } else if (current->proposal) {
        const AssistantProposal& proposal = *current->proposal;
        // A script takes precedence over a mapping. The MIDI card is also used when there are
        // issues but no profile, so an answer whose entries were all rejected still says why.
        if (proposal.script) column->addWidget(scriptCard(*current, proposal));
        else if (proposal.midiProfile || !proposal.midiIssues.empty()) column->addWidget(midiCard(*current, proposal));
        if (!proposal.explanation.empty()) column->addWidget(explanation(proposal));
        // Explain and plan requests are answered in prose, so a missing script is worth a note
        // only for the other tasks. An improve request answered with text alone shows the
        // explanation and then this note; the same answer to an explain request shows the
        // explanation only.
        const bool noContent = !proposal.script && !proposal.midiProfile && proposal.midiIssues.empty();
        if (noContent && current->task != AssistantTask::explain && current->task != AssistantTask::plan) {
            auto* note = symbolRow("info.circle", KOVA::Palette::textSecondary,
                                   QStringLiteral("This answer contains no script to validate."), 11.5,
                                   KOVA::Palette::textSecondary, outcome_);
            note->setObjectName(QStringLiteral("claude-turn-no-script"));
            column->addWidget(note);
        }
    }
    column_->addWidget(outcome_);
}

// Returns a widget the caller places in the outcome. The view from the last build is reused if its
// text is identical. It needs show() because setParent() hides a widget, even one that was visible
// before.
QWidget* ClaudeTurnView::explanation(const AssistantProposal& proposal) {
    if (explanation_ != nullptr && explanationText_ && *explanationText_ == proposal.explanation) {
        explanation_->setParent(outcome_);
        explanation_->show();
        return explanation_;
    }
    // Reached when there is no earlier view or its text differs. Deleting a null pointer does
    // nothing, so the first build needs no check.
    delete explanation_.data();
    // The lines as the parser takes them, made where the parse is made: for a long answer, on the
    // task pool.
    const auto prepare = [](const std::string& explanation) {
        // Joins the lines with a line feed between them and none at the end: \"a\" and \"b\"
        // become \"a\\nb\". The lambda captures nothing, so a background task can carry a copy
        // without touching this view.
        std::string prepared;
        prepared.reserve(explanation.size());
        const std::vector<std::string> lines = ClaudeStudioText::markdownLines(explanation);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) prepared += '\n';
            prepared += lines[i];
        }
        return prepared;
    };
    MarkdownStyle style;
    style.scriptActions = true;
    AppModel& model = studio_.appModel();
    QWidget* view = nullptr;
    // One copy of the text, shared by the parse and the check on a rebuild, made with the proposal
    // where the turn has it: an answer may hold megabytes, and each copy of them costs the
    // interface thread.
    const ClaudeTurn* current = turn();
    auto text = current != nullptr && current->explanation && *current->explanation == proposal.explanation
                    ? current->explanation
                    : std::make_shared<const std::string>(proposal.explanation);
    // The limit is in bytes and is itself still parsed here: 32768 bytes stay on this thread,
    // 32769 go to the pool. A holder with a placeholder label stands in the card until the parse
    // is done.
    if (text->size() > backgroundParse) {
        auto* holder = new QWidget(outcome_);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        QLabel* pending = plainLabel(QStringLiteral("Formatting the explanation\u2026"), KOVA::systemFont(11),
                                     KOVA::Palette::textTertiary, holder);
        pending->setObjectName(QStringLiteral("claude-turn-explanation-pending"));
        column->addWidget(pending);
        // The task holds the shared text by value, so the string lives as long as the parse does,
        // whatever becomes of the turn. It produces plain nodes only; the widgets are made in the
        // second callback, because Qt widgets must be created on the main thread.
        const bool queued = model.runInBackground(
            holder,
            [text, prepare] {
                return prepareNodes(MarkdownParser::parse(prepare(*text)).nodes);
            },
            [holder, column, pending, style, &model](PreparedNodes nodes) {
                // Deleting the label also takes it out of the column, so the formatted blocks fill
                // its place.
                delete pending;
                column->addWidget(new MarkdownBlocks(std::move(nodes), style, 8, &model, holder));
            });
        // If the task was not accepted, the holder goes together with its placeholder and view
        // stays null. The next step then parses on this thread, slower but with the same result.
        if (queued) view = holder;
        else delete holder;
    }
    if (view == nullptr)
        view = new MarkdownBlocks(MarkdownParser::parse(prepare(*text)).nodes, style, 8, &model, outcome_);
    view->setObjectName(QStringLiteral("claude-turn-explanation"));
    // View and text are stored as a pair, since the reuse check at the top compares the text
    // before returning the view. The move is possible here because the parse is finished or its
    // task has its own reference.
    explanation_ = view;
    explanationText_ = std::move(text);
    return view;
}

// Needs a proposal that has a script, as it is dereferenced without a check. The display uses the
// text with its line breaks trimmed, while the accessible description carries the script as
// proposed.
QWidget* ClaudeTurnView::buildScriptWell(const AssistantProposal& proposal, QWidget* parent) {
    auto* well = new RoundedFill(KOVA::Palette::well, 0.55, 0, parent);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(0, 0, 0, 0);
    CodeRows::Geometry geometry;
    geometry.padding = QMarginsF(14, 10, 14, 10);
    geometry.lineSpacing = 2.5;
    auto* script = new CodeRows(geometry, well);
    script->setObjectName(QStringLiteral("claude-proposal-script"));
    script->setAccessibleName(QStringLiteral("Proposed script"));
    script->setAccessibleDescription(toQString(*proposal.script));
    const QString shown = toQString(ClaudeStudioText::trimLineBreaks(*proposal.script));
    // A proposal past the compiler's limit can never run or be saved, and colouring megabytes of
    // it held the interface thread for seconds: it is shown in rows as it stands, uncoloured.
    const bool colourable = proposal.script->size() <= CompileLimits::maxSourceBytes;
    // Captures by value because it runs again at later appearance changes, when the proposal
    // reference may no longer hold. The connection below uses the script widget as its context, so
    // the recolouring ends when that widget is deleted.
    const auto colour = [script, shown, colourable] {
        if (!colourable) {
            script->setSource(shown);
            return;
        }
        // Starts with one empty row so that rows.back() is valid from the first run on. An empty
        // script therefore still gives one row.
        std::vector<CodeRows::Row> rows(1);
        // The coloured runs cut into rows at the line feeds.
        for (const HighlightedRun& run : ScriptHighlighter::attributed(shown, 12)) {
            qsizetype from = 0;
            // Cuts a run at its line feeds. For \"a\\nb\" the first pass finds the feed at 1, adds
            // \"a\", opens a row and moves to 2; the second finds none, adds \"b\" and stops. With
            // \"a\\n\" the second pass starts at the end, adds nothing and leaves the new row open
            // for the next run, which is why the condition is <= and not <.
            while (from <= run.text.size()) {
                const qsizetype feed = run.text.indexOf(QLatin1Char('\n'), from);
                const qsizetype end = feed < 0 ? run.text.size() : feed;
                if (end > from) {
                    CodeRows::Row& row = rows.back();
                    // The format starts at the row's present length, so it has to be recorded
                    // before the text is appended. A row made of several runs gets its formats one
                    // after another this way.
                    row.formats.push_back({static_cast<int>(row.text.size()), static_cast<int>(end - from), run.format});
                    row.text += QStringView(run.text).mid(from, end - from);
                }
                if (feed < 0) break;
                rows.emplace_back();
                from = feed + 1;
            }
        }
        script->setRows(std::move(rows));
    };
    colour();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, script, colour);
    wellLayout->addWidget(script);
    return well;
}

// Builds the card from top to bottom: header, script, validation, simulation, requirements, risks,
// changes and actions, with dividers between them. buildOutcome() calls it only when the proposal
// has a script, which the code here relies on. Both references serve the build alone; handlers
// that run later use the turn's id or copies.
QWidget* ClaudeTurnView::scriptCard(const ClaudeTurn& turn, const AssistantProposal& proposal) {
    auto* card = new Panel(0, outcome_);
    card->setObjectName(QStringLiteral("claude-proposal"));
    card->contentLayout()->setSpacing(0);
    const QString name = UserText::name(toQString(ClaudeStudioText::automationName(proposal)));

    auto* header = new QWidget(card);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 10, 14, 10);
    headerRow->setSpacing(10);
    auto* sparkles = new SymbolText(header);
    sparkles->setSymbol("sparkles");
    sparkles->setColor(KOVA::Palette::accent);
    headerRow->addWidget(sparkles);
    QLabel* title = plainLabel(name, KOVA::systemFont(14, QFont::DemiBold), KOVA::Palette::textPrimary, header);
    title->setObjectName(QStringLiteral("claude-proposal-name"));
    headerRow->addWidget(title, 1);
    headerRow->addWidget(new ValidityBadge(proposal.isValid(), header));
    card->addWidget(header);
    card->addWidget(new Divider(Qt::Horizontal, card));

    // The script, never wrapped: a wide line scrolls the block sideways. Built once per turn: a
    // turn shown again (saved, tested again) takes the block it already has.
    if (scriptWell_ != nullptr && wellScript_ == *proposal.script) {
        // setParent() hides the block, so it has to be shown again once it is in the new card.
        scriptWell_->setParent(card);
        card->addWidget(scriptWell_);
        scriptWell_->show();
    } else {
        // A block with a different script is deleted at once; refresh() has already moved it out
        // of the old outcome. The new script is stored beside the new block for the next
        // comparison.
        delete scriptWell_.data();
        scriptWell_ = buildScriptWell(proposal, card);
        wellScript_ = *proposal.script;
        card->addWidget(scriptWell_);
    }
    card->addWidget(new Divider(Qt::Horizontal, card));

    QVBoxLayout* content = nullptr;
    QWidget* validation = section(QStringLiteral("Validation"), card, &content);
    validation->setObjectName(QStringLiteral("claude-proposal-validation"));
    // Without a compile result the section shows its title alone. Diagnostics that are neither
    // errors nor warnings are left out of both lists.
    if (proposal.compile) {
        std::vector<Diagnostic> errors, warnings;
        for (const Diagnostic& d : proposal.compile->diagnostics) {
            if (d.severity == DiagnosticSeverity::error) errors.push_back(d);
            else if (d.severity == DiagnosticSeverity::warning) warnings.push_back(d);
        }
        auto* verdict = new SymbolText(validation);
        verdict->setFont(KOVA::systemFont(12, QFont::DemiBold));
        // The verdict depends on whether a program was produced, not on the error count. Warnings
        // are listed below in either case.
        if (proposal.compile->program) {
            verdict->setSymbol("checkmark.circle.fill");
            verdict->setText(QStringLiteral("Compiles without errors"));
            verdict->setColor(KOVA::Palette::success);
            content->addWidget(verdict);
        } else {
            verdict->setSymbol("xmark.octagon.fill");
            verdict->setText(toQString(ClaudeStudioText::compileErrorsText(errors.size())));
            verdict->setColor(KOVA::Palette::danger);
            content->addWidget(verdict);
            content->addWidget(new DiagnosticsListView(errors, 1, validation));
        }
        if (!warnings.empty()) content->addWidget(new DiagnosticsListView(warnings, 1, validation));
    }
    card->addWidget(validation);

    if (proposal.simulation) {
        card->addWidget(new Divider(Qt::Horizontal, card));
        QWidget* simulation = section(turn.retested ? QStringLiteral("Simulation (run again)") : QStringLiteral("Simulation"),
                                      card, &content);
        simulation->setObjectName(QStringLiteral("claude-proposal-simulation"));
        // Shows up to 60 trace entries when the trace is open and none when it is closed. The open
        // state is a member of the view, so it outlasts a rebuild of the card.
        auto* summary = new SimulationSummaryView(*proposal.simulation, showTrace_ ? 60 : 0, 1, simulation);
        content->addWidget(summary);
        if (!proposal.simulation->trace.empty()) {
            auto* trace = new ClaudeButton("", toQString(ClaudeStudioText::traceButton(showTrace_, proposal.simulation->trace.size())),
                                           false, simulation);
            trace->setObjectName(QStringLiteral("claude-proposal-trace"));
            // Only the summary and its trace change: the script and the diff above stay as built.
            connect(trace, &QAbstractButton::clicked, this, [this, content, summary, trace]() mutable {
                const ClaudeTurn* current = this->turn();
                // Looked up again at click time, since the turn may be gone or no longer hold a
                // simulation. Nothing is toggled in that case.
                if (current == nullptr || !current->proposal || !current->proposal->simulation) return;
                const SimulationResult& result = *current->proposal->simulation;
                showTrace_ = !showTrace_;
                auto* fresh = new SimulationSummaryView(result, showTrace_ ? 60 : 0, 1, summary->parentWidget());
                // replaceWidget() returns the layout item of the old widget, which the caller
                // owns, hence the delete. The old summary itself is not deleted by that, so it is
                // hidden and deleted separately.
                delete content->replaceWidget(summary, fresh);
                summary->hide();
                summary->deleteLater();
                summary = fresh;
                keepTabOrder(*this);
                trace->setLabel("", toQString(ClaudeStudioText::traceButton(showTrace_, result.trace.size())));
            });
            content->addWidget(trace, 0, Qt::AlignLeft);
        }
        card->addWidget(simulation);
    }

    if (proposal.requirements) {
        card->addWidget(new Divider(Qt::Horizontal, card));
        auto* requirements = new QWidget(card);
        requirements->setObjectName(QStringLiteral("claude-proposal-requirements"));
        auto* row = new QHBoxLayout(requirements);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(24);
        QWidget* decks = nullptr;
        if (!proposal.requirements->decks.empty()) {
            decks = new QWidget(requirements);
            auto* badges = new QHBoxLayout(decks);
            badges->setContentsMargins(0, 0, 0, 0);
            badges->setSpacing(4);
            // One badge for each deck in the requirements; the stretch after them keeps the badges
            // together at the left.
            for (const int deck : proposal.requirements->decks) badges->addWidget(new DeckBadge(deck, 20, decks));
            badges->addStretch(1);
        } else {
            decks = plainLabel(QStringLiteral("None addressed by name"), KOVA::systemFont(12), KOVA::Palette::textSecondary,
                               requirements);
        }
        row->addWidget(fact(QStringLiteral("Decks"), decks, requirements), 0, Qt::AlignTop);
        // Copied and sorted so that the text does not depend on the order the requirements hold
        // them in: \"reverb\" and \"echo\" read \"echo, reverb\". The separator goes before each
        // name but the first.
        std::vector<std::string> effects(proposal.requirements->effects.begin(), proposal.requirements->effects.end());
        std::sort(effects.begin(), effects.end());
        QString effectText;
        for (std::size_t i = 0; i < effects.size(); ++i) effectText += (i ? QStringLiteral(", ") : QString()) + toQString(effects[i]);
        QWidget* effectLabel = effects.empty() ? plainLabel(QStringLiteral("None"), KOVA::systemFont(12),
                                                            KOVA::Palette::textSecondary, requirements)
                                               : plainLabel(effectText, KOVA::systemFont(12), KOVA::Palette::textPrimary,
                                                            requirements, true);
        row->addWidget(fact(QStringLiteral("Effects"), effectLabel, requirements), 1, Qt::AlignTop);
        QWidget* length = proposal.requirements->lengthBeats
                              ? plainLabel(toQString(ClaudeStudioText::lengthText(*proposal.requirements->lengthBeats)),
                                           KOVA::Typeface::value(), KOVA::Palette::textPrimary, requirements)
                              : plainLabel(QStringLiteral("Open-ended: it waits for events or depends on values known only "
                                                          "when it runs"),
                                           KOVA::systemFont(12), KOVA::Palette::textPrimary, requirements, true);
        length->setObjectName(QStringLiteral("claude-proposal-length"));
        row->addWidget(fact(QStringLiteral("Length"), length, requirements), 1, Qt::AlignTop);
        card->addWidget(requirements);
    }

    if (!proposal.risks.empty()) {
        card->addWidget(new Divider(Qt::Horizontal, card));
        QWidget* risks = section(QStringLiteral("Check before running live"), card, &content);
        risks->setObjectName(QStringLiteral("claude-proposal-risks"));
        for (const std::string& risk : proposal.risks)
            content->addWidget(symbolRow("exclamationmark.triangle", KOVA::Palette::warning, toQString(risk), 12,
                                         KOVA::Palette::textPrimary, risks));
        card->addWidget(risks);
    }

    // Changes are shown only for tasks that start from an existing script, and only if the turn
    // kept that script to compare with.
    if ((turn.task == AssistantTask::fix || turn.task == AssistantTask::improve) && turn.originalScript) {
        card->addWidget(new Divider(Qt::Horizontal, card));
        QWidget* changes = section(toQString(ClaudeStudioText::changesTitle(turn.originalName)), card, &content);
        changes->setObjectName(QStringLiteral("claude-proposal-diff"));
        // The old diff is reused only if both the original and the proposed text match, as either
        // one alters the comparison. Like the script block, it has to be shown again after
        // changing parents.
        if (diff_ != nullptr && diffTexts_ == std::make_pair(*turn.originalScript, *proposal.script)) {
            diff_->setParent(changes);
            content->addWidget(diff_);
            diff_->show();
        } else {
            delete diff_.data();
            diff_ = new ClaudeDiffView(*turn.originalScript, *proposal.script, changes);
            diffTexts_ = {*turn.originalScript, *proposal.script};
            content->addWidget(diff_);
        }
        card->addWidget(changes);
    }

    card->addWidget(new Divider(Qt::Horizontal, card));
    auto* actions = new QWidget(card);
    actions->setObjectName(QStringLiteral("claude-proposal-actions"));
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    auto* save = new ClaudeButton(turn.saved ? "checkmark" : "tray.and.arrow.down",
                                  turn.saved ? QStringLiteral("Saved") : QStringLiteral("Save"), false, actions);
    save->setObjectName(QStringLiteral("claude-proposal-save"));
    save->setToolTip(QStringLiteral("Save to the script library, marked as written by AI"));
    save->setEnabled(!turn.saved);
    // The handlers send only the id, and the model finds the turn itself. Capturing the turn or
    // the proposal by reference would leave them dangling once the model's list changes.
    connect(save, &QAbstractButton::clicked, this, [this] { studio_.saveScript(id_); });
    row->addWidget(save);
    auto* edit = new ClaudeButton("square.and.pencil", QStringLiteral("Edit"), false, actions);
    edit->setObjectName(QStringLiteral("claude-proposal-edit"));
    edit->setToolTip(QStringLiteral("Open in a new tab of the Automation editor"));
    connect(edit, &QAbstractButton::clicked, this, [this] { studio_.editScript(id_); });
    row->addWidget(edit);
    auto* test = new ClaudeButton("testtube.2", QStringLiteral("Test"), false, actions);
    test->setObjectName(QStringLiteral("claude-proposal-test"));
    test->setToolTip(QStringLiteral("Run it in the simulator again and show the trace. The decks are not touched."));
    // Testing needs a compiled program, whereas Run below needs the whole proposal to be valid.
    // The two are separate conditions and can differ.
    test->setEnabled(proposal.compile && proposal.compile->program);
    connect(test, &QAbstractButton::clicked, this, [this] {
        // Set before the rebuild so that the new card opens with its trace showing. The refresh
        // waits for the event loop because this handler belongs to a button in the very card that
        // is about to be replaced; with this view as context, the call is dropped if the view is
        // gone by then.
        showTrace_ = true;
        studio_.retest(id_);
        QTimer::singleShot(0, this, &ClaudeTurnView::refresh);
    });
    row->addWidget(test);
    auto* copy = new ClaudeButton("doc.on.doc", QStringLiteral("Copy"), false, actions);
    copy->setObjectName(QStringLiteral("claude-proposal-copy"));
    // Copies the script as proposed, without the trimming used for display. The text is stored in
    // the handler, so copying does not depend on the turn still being there.
    connect(copy, &QAbstractButton::clicked, this, [script = toQString(*proposal.script)] {
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(script);
    });
    row->addWidget(copy);
    row->addStretch(1);
    if (!proposal.isValid()) {
        QLabel* note = plainLabel(QStringLiteral("Run is unavailable: the proposal is not valid."), KOVA::systemFont(11),
                                  KOVA::Palette::textSecondary, actions);
        note->setObjectName(QStringLiteral("claude-proposal-run-note"));
        row->addWidget(note);
    }
    auto* run = new ClaudeButton("play.fill", QStringLiteral("Run\u2026"), true, actions);
    run->setObjectName(QStringLiteral("claude-proposal-run"));
    run->setToolTip(QStringLiteral("Run on the live decks, after a confirmation"));
    run->setEnabled(proposal.isValid());
    connect(run, &QAbstractButton::clicked, this, &ClaudeTurnView::askToRun);
    row->addWidget(run);
    card->addWidget(actions);
    return card;
}

// Asks before anything reaches the live decks. Without a warning text from the model it returns
// with no alert and no run, so the text is a condition for running as well as the message.
void ClaudeTurnView::askToRun() {
    const std::optional<std::string> message = studio_.runWarning(id_);
    if (!message) return;
    // The text is fixed now: the alert does not follow later deck changes.
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Run this automation live?"), toQString(*message),
                                  QMessageBox::NoButton, window());
    alert->setObjectName(QStringLiteral("claude-run-alert"));
    // QMessageBox guesses the format by default and could read parts of the message as markup;
    // plain text shows it literally.
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* runLive = alert->addButton(QStringLiteral("Run Live"), QMessageBox::AcceptRole);
    runLive->setObjectName(QStringLiteral("claude-run-confirm"));
    QPushButton* cancel = alert->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("claude-run-cancel"));
    // Cancel is the default button, so pressing Return does not start the automation by accident.
    alert->setDefaultButton(cancel);
    // Running hangs on this button's click alone; cancelling or closing the alert triggers
    // nothing. The alert belongs to the window and can outlast this view, in which case the
    // connection is already gone and the click has no effect.
    connect(runLive, &QAbstractButton::clicked, this, [this] { studio_.runLive(id_); });
    runAlert_ = alert;
    // open() returns at once and does not block as exec() would, so the rest of the app keeps
    // running while the question is up.
    alert->open();
}

// The profile may be missing when only issues came back. The title then falls back to a general
// one, the count and the table are left out, and saving is disabled.
QWidget* ClaudeTurnView::midiCard(const ClaudeTurn& turn, const AssistantProposal& proposal) {
    auto* card = new Panel(0, outcome_);
    card->setObjectName(QStringLiteral("claude-midi-proposal"));
    card->contentLayout()->setSpacing(0);
    const std::optional<MIDIMappingProfile>& profile = proposal.midiProfile;

    auto* header = new QWidget(card);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 10, 14, 10);
    headerRow->setSpacing(10);
    auto* keys = new SymbolText(header);
    keys->setSymbol("pianokeys");
    keys->setColor(KOVA::Palette::accent);
    headerRow->addWidget(keys);
    QLabel* title = plainLabel(profile ? toQString(profile->name) : QStringLiteral("MIDI mapping"),
                               KOVA::systemFont(14, QFont::DemiBold), KOVA::Palette::textPrimary, header);
    title->setObjectName(QStringLiteral("claude-midi-name"));
    headerRow->addWidget(title);
    if (profile)
        headerRow->addWidget(plainLabel(QString::number(profile->mappings.size()) + QStringLiteral(" mappings"),
                                        KOVA::Typeface::caption(), KOVA::Palette::textSecondary, header));
    headerRow->addStretch(1);
    card->addWidget(header);

    if (!proposal.midiIssues.empty()) {
        card->addWidget(new Divider(Qt::Horizontal, card));
        auto* issues = new QWidget(card);
        issues->setObjectName(QStringLiteral("claude-midi-issues"));
        auto* column = new QVBoxLayout(issues);
        column->setContentsMargins(14, 10, 14, 10);
        column->setSpacing(6);
        column->addWidget(new SectionLabel(QStringLiteral("Dropped or invalid entries"), issues));
        for (const std::string& issue : proposal.midiIssues)
            column->addWidget(symbolRow("exclamationmark.triangle", KOVA::Palette::warning, toQString(issue), 12,
                                        KOVA::Palette::textPrimary, issues, true));
        card->addWidget(issues);
    }

    if (profile && !profile->mappings.empty()) {
        card->addWidget(new Divider(Qt::Horizontal, card));
        auto* grid = new QWidget(card);
        grid->setObjectName(QStringLiteral("claude-midi-mappings"));
        auto* layout = new QGridLayout(grid);
        layout->setContentsMargins(14, 10, 14, 10);
        layout->setHorizontalSpacing(24);
        layout->setVerticalSpacing(5);
        layout->addWidget(new SectionLabel(QStringLiteral("Control"), grid), 0, 0);
        layout->addWidget(new SectionLabel(QStringLiteral("Target"), grid), 0, 1);
        layout->addWidget(new SectionLabel(QStringLiteral("Mode"), grid), 0, 2);
        // Row 0 holds the column headings, so the mappings start at 1.
        int r = 1;
        for (const MIDIMapping& mapping : profile->mappings) {
            layout->addWidget(plainLabel(toQString(ClaudeStudioText::controlLabel(mapping.control)), KOVA::Typeface::value(),
                                         KOVA::Palette::textPrimary, grid),
                              r, 0);
            layout->addWidget(plainLabel(toQString(ClaudeStudioText::targetText(mapping.target)), KOVA::systemFont(12),
                                         KOVA::Palette::textPrimary, grid),
                              r, 1);
            layout->addWidget(plainLabel(toQString(toString(mapping.mode)), KOVA::systemFont(12), KOVA::Palette::textSecondary, grid),
                              r, 2);
            ++r;
        }
        // Column 3 is empty and takes all the spare width, which keeps the three real columns
        // close together at the left.
        layout->setColumnStretch(3, 1);
        card->addWidget(grid);
    }

    card->addWidget(new Divider(Qt::Horizontal, card));
    auto* footer = new QWidget(card);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    row->addWidget(plainLabel(QStringLiteral("Nothing is mapped until you save. Check each control with MIDI learn afterwards."),
                              KOVA::systemFont(11), KOVA::Palette::textSecondary, footer, true),
                   1);
    auto* save = new ClaudeButton(turn.saved ? "checkmark" : "tray.and.arrow.down",
                                  turn.saved ? QStringLiteral("Saved") : QStringLiteral("Save Mapping\u2026"), false, footer);
    save->setObjectName(QStringLiteral("claude-midi-save"));
    // Saving needs a profile with at least one mapping that has not been saved yet; an empty
    // profile could be shown but gives nothing to store.
    save->setEnabled(!turn.saved && profile && !profile->mappings.empty());
    connect(save, &QAbstractButton::clicked, this, &ClaudeTurnView::askToSaveMapping);
    row->addWidget(save);
    card->addWidget(footer);
    return card;
}

// Works in two steps: the model proposes a name, then the dialog shows it and asks how to save.
// The turn is looked up at click time, and without a proposal nothing happens.
void ClaudeTurnView::askToSaveMapping() {
    const ClaudeTurn* current = turn();
    if (current == nullptr || !current->proposal) return;
    const std::optional<std::string> name = studio_.mappingSaveName(id_);
    if (!name) {
        // Every free name was taken: the save says so instead of asking about a name it lacks.
        studio_.saveMapping(id_, false);
        return;
    }
    // Window-modal and opened without blocking, like the run alert, so the answer arrives through
    // the button connections and not as a return value.
    auto* dialog = new QMessageBox(QMessageBox::Question, QStringLiteral("Save this MIDI mapping?"),
                                   toQString(ClaudeStudioText::mappingMessage(*current->proposal, *name)), QMessageBox::NoButton,
                                   window());
    dialog->setObjectName(QStringLiteral("claude-midi-confirm"));
    dialog->setTextFormat(Qt::PlainText);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // This button and the next share the accept role, so the dialog's accepted signal could not
    // tell them apart. Each button's own click is connected instead, and the flag passed to
    // saveMapping() says whether to activate the mapping. Cancel has no handler here and saves
    // nothing.
    QPushButton* activate = dialog->addButton(QStringLiteral("Save and Activate"), QMessageBox::AcceptRole);
    activate->setObjectName(QStringLiteral("claude-midi-save-activate"));
    QPushButton* only = dialog->addButton(QStringLiteral("Save Without Activating"), QMessageBox::AcceptRole);
    only->setObjectName(QStringLiteral("claude-midi-save-only"));
    QPushButton* cancel = dialog->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("claude-midi-cancel"));
    connect(activate, &QAbstractButton::clicked, this, [this] { studio_.saveMapping(id_, true); });
    connect(only, &QAbstractButton::clicked, this, [this] { studio_.saveMapping(id_, false); });
    mappingDialog_ = dialog;
    dialog->open();
}

}  // namespace kova

#include "moc_ClaudeTurnView.cpp"
