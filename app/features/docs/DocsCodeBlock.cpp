/*
 * Shows one code block of the documentation as a card: a header with its kind and buttons, the
 * coloured code, and a footer with what the compiler or simulator said. The language tag decides
 * the kind, and the kind decides which buttons and footer there are. Results live in the shared
 * ScriptRunCache under a key made from the source, not in the block. A run or check is started
 * there, its changed signal comes back, and refreshButtons() and refreshFooter() read the cache
 * again, so blocks with the same source show the same result. A script runs on request, while a
 * mistake is checked when the block is first shown.
 */
#include "features/docs/DocsCodeBlock.h"

#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/FocusAcrossRebuild.h"
#include "design/FocusChain.h"
#include "design/Panel.h"
#include "design/ScriptHighlighter.h"
#include "design/ScriptOutcome.h"
#include "design/ScriptOutcomeViews.h"
#include "design/ScriptRunCache.h"
#include "design/ShapeTokens.h"
#include "features/docs/DocsParts.h"
#include "features/claude/ClaudeParts.h"
#include "features/docs/MarkdownText.h"
#include "script/syntax/Lexer.h"
#include "shell/AppModel.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace kova {

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 10.5 becomes 11.
int px(double points) { return static_cast<int>(std::lround(points)); }

// The colour is kept as a token and resolved again on each change of appearance. The label is the
// context of that connection, so it ends with the label.
QLabel* codeTextLabel(const QString& text, const QFont& font, KOVA::Color color, QWidget* parent, bool wrap = true) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(wrap);
    const auto apply = [label, color] {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, color.current());
        label->setPalette(p);
    };
    apply();
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, label, apply);
    return label;
}

// The token class of every UTF-16 unit of a source (the highlighter's plain style where none), a
// later span winning an overlap as in the highlighter.
std::vector<std::uint8_t> unitClasses(const QString& source) {
    // Held in a local because the view given to the lexer points into these bytes. The spans that
    // come back are used as UTF-16 indices into the source.
    const QByteArray utf8 = source.toUtf8();
    const std::vector<HighlightSpan> spans =
        Lexer::highlight(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    const auto n = static_cast<std::size_t>(source.size());
    std::vector<std::uint8_t> classes(n, HighlightedRun::plainStyle);
    for (const HighlightSpan& span : spans) {
        // Identifiers keep the plain style, and skipping them here also means they do not
        // overwrite an earlier span.
        if (span.tokenClass == TokenClass::identifier) continue;
        // Both ends are cut to the source's length so that the fill cannot write past the vector:
        // with 10 units, a span from 8 to 12 colours units 8 and 9.
        const std::size_t lo = std::min<std::size_t>(span.range.lowerBound, n);
        const std::size_t hi = std::min<std::size_t>(span.range.upperBound, n);
        if (lo < hi) std::fill(classes.begin() + std::ptrdiff_t(lo), classes.begin() + std::ptrdiff_t(hi), std::uint8_t(span.tokenClass));
    }
    return classes;
}

// A longer source is coloured on the task pool; until then its rows show in the main colour.
constexpr qsizetype colouredAtOnce = 16 * 1024;

// The code itself, coloured, at its natural width: long lines scroll sideways instead of
// wrapping. Only the rows painted are laid out, so a block of fifty thousand lines costs what is
// on screen, at any width.
class CodeText : public CodeRows {
public:
    // The text is set before the first recolour(), whose formatter looks up rows in it. An
    // unhighlighted block leaves classes_ empty, which the formatter reads as the main colour
    // throughout.
    CodeText(AppModel* model, const QString& source, bool highlighted, double scale, QWidget* parent)
        : CodeRows(geometry(scale), parent), scale_(scale) {
        setSource(source);
        connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
                [this] { recolour(); });
        if (!highlighted) {
            recolour();
            return;
        }
        // The background is tried for a source above 16384 units when there is a model to run it.
        // If runInBackground() returns false, the code falls through and colours the source here
        // instead. The job works on its own copy of the source, and classes_ is touched in the
        // second callback, not in the job.
        if (source.size() > colouredAtOnce && model != nullptr &&
            model->runInBackground(
                this, [source] { return unitClasses(source); },
                [this](std::vector<std::uint8_t> classes) {
                    classes_ = std::move(classes);
                    recolour();
                })) {
            recolour();
            return;
        }
        classes_ = unitClasses(source);
        recolour();
    }

private:
    // Static and given the scale as an argument because it runs for the base class, before scale_
    // is set. The font size has to match the one in recolour(): 12 at a scale of 1.25 gives 15 in
    // both.
    static Geometry geometry(double scale) {
        Geometry g;
        g.padding = QMarginsF(12, 10, 12, 10);
        g.lineSpacing = 2.5 * scale;
        g.fontSize = 12 * scale;
        return g;
    }

    // The formats of the appearance now, handed to each row as it is laid out.
    void recolour() {
        // Indexed by token class, with the plain style in the last place, so a format can be
        // looked up directly by the values in classes_.
        std::array<QTextCharFormat, HighlightedRun::plainStyle + 1> formats;
        for (std::size_t i = 0; i < formats.size(); ++i) {
            const bool plain = i == HighlightedRun::plainStyle;
            const auto tokenClass = static_cast<TokenClass>(i);
            QFont font = KOVA::systemFont(12 * scale_, QFont::Normal, true);
            font.setItalic(!plain && tokenClass == TokenClass::comment);
            formats[i].setFont(font);
            formats[i].setForeground(plain ? KOVA::Palette::textPrimary.current()
                                           : ScriptHighlighter::colourOf(tokenClass).current());
        }
        setFormatter([this, formats](int r) {
            QList<QTextLayout::FormatRange> ranges;
            const qsizetype start = rowStart(r);
            const qsizetype length = rowText(r).size();
            // Empty means either that no highlighting was asked for or that the background job has
            // not finished. An empty row gets no range at all.
            if (classes_.empty()) {
                if (length > 0) ranges.push_back({0, static_cast<int>(length), formats[HighlightedRun::plainStyle]});
                return ranges;
            }
            // Joins neighbours of the same style into one range. For a row with styles a a b b b,
            // the change at i = 2 closes range 0 with length 2, and i = 5, the row's length,
            // closes range 2 with length 3. The length is tested first, so the last step does not
            // compare with a unit beyond the row.
            qsizetype from = 0;
            for (qsizetype i = 1; i <= length; ++i) {
                const std::uint8_t style = classes_[std::size_t(start + from)];
                if (i < length && classes_[std::size_t(start + i)] == style) continue;
                ranges.push_back({static_cast<int>(from), static_cast<int>(i - from), formats[style]});
                from = i;
            }
            return ranges;
        });
    }

    double scale_;
    std::vector<std::uint8_t> classes_;
};

}  // namespace

// The match is exact and case matters, so an unknown tag, an empty one or "KOVA" in capitals gives
// a plain block.
DocsCodeBlock::Kind DocsCodeBlock::kindOf(const std::string& language) {
    if (language == "kovadj" || language == "kova" || language == "kovascript") return Kind::script;
    if (language == "kovadj-error") return Kind::mistake;
    return Kind::plain;
}

// Gives the tab its name when the example is opened in the editor. A source with no quoted name
// after the word gives "Example", while an empty pair of quotes gives an empty name.
std::string DocsCodeBlock::automationName(const std::string& source) {
    // The first "automation", white space, then a quoted run (possibly empty), found in one pass:
    // an example can hold a name of megabytes, and a backtracking matcher recurses per character.
    constexpr std::string_view word = "automation";
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    const std::string_view text(source);
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at)) {
        std::size_t quote = at + word.size();
        while (quote < text.size() && isSpace(text[quote])) ++quote;
        // White space between the word and the quote is required, so automation"Mix" does not
        // count. The length test comes before the character is read, because the spaces may run to
        // the end of the text.
        if (quote == at + word.size() || quote >= text.size() || text[quote] != '"') {
            at = quote;  // the next "automation" cannot start inside this one or its spaces
            continue;
        }
        // For automation "Mix" at the start of the text, the word fills 0 to 9, the opening quote
        // is at 11 and the closing one at 15, so three characters from 12 are taken.
        const std::size_t close = text.find('"', quote + 1);
        // No later "automation" can close its quote either.
        if (close == std::string_view::npos) break;
        return std::string(text.substr(quote + 1, close - quote - 1));
    }
    return "Example";
}

// kind_ is worked out from the member language_, because the parameter has been moved from by
// then; language_ must therefore be declared before kind_. The optional text replaces what is
// displayed, while copying, running and opening work on source_.
DocsCodeBlock::DocsCodeBlock(AppModel* model, std::string language, std::string source, MarkdownStyle style,
                             QWidget* parent, QString text)
    : QWidget(parent),
      model_(model),
      language_(std::move(language)),
      source_(std::move(source)),
      style_(std::move(style)),
      kind_(kindOf(language_)) {
    setObjectName(kind_ == Kind::script    ? QStringLiteral("docs-code-script")
                  : kind_ == Kind::mistake ? QStringLiteral("docs-code-mistake")
                                           : QStringLiteral("docs-code-plain"));
    setMaximumWidth(px(style_.scaled(900)));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new RoundedFill(KOVA::Palette::well, 0.55, KOVA::Radius::control, this);
    card->setBorder(kind_ == Kind::mistake ? KOVA::Palette::danger : KOVA::Palette::hairline,
                    kind_ == Kind::mistake ? 0.55 : 1.0);
    outer->addWidget(card);
    column_ = new QVBoxLayout(card);
    // A margin of one keeps the header and the code off the card's border.
    column_->setContentsMargins(1, 1, 1, 1);
    column_->setSpacing(0);

    // Header: title, space, actions, copy.
    auto* header = new QWidget(card);
    header->setMinimumHeight(30);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    const QFont headerFont = KOVA::systemFont(11, QFont::Medium);
    // The block's kind, shown as a symbol and its name, is read as text: there is nothing to press.
    const auto kindLabel = [&](std::string symbol, const QString& title, KOVA::Color color) {
        // A DocsButton is used for its symbol and title, then stripped of what makes it a button:
        // focus, cursor and the pressable trait.
        auto* label = new DocsButton(std::move(symbol), title, headerFont, color, header);
        label->setFocusPolicy(Qt::NoFocus);
        label->unsetCursor();
        setAccessiblePressable(*label, false);
        return label;
    };
    switch (kind_) {
    case Kind::script:
        row->addWidget(kindLabel("chevron.left.forwardslash.chevron.right", QStringLiteral("KOVA Script"),
                                 KOVA::Palette::textSecondary));
        break;
    case Kind::mistake:
        row->addWidget(kindLabel("exclamationmark.triangle.fill", QStringLiteral("Example of a mistake"),
                                 KOVA::Palette::danger));
        break;
    case Kind::plain:
        // The tag itself serves as the title, so "json" shows as JSON, and a block without a tag
        // shows TEXT.
        row->addWidget(codeTextLabel(language_.empty() ? QStringLiteral("TEXT") : QString::fromStdString(language_).toUpper(),
                                 headerFont, KOVA::Palette::textTertiary, header, false));
        break;
    }
    // The title is a label with a symbol: it takes no clicks and no focus.
    if (auto* title = qobject_cast<DocsButton*>(row->itemAt(0)->widget())) {
        title->setFocusPolicy(Qt::NoFocus);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row->addStretch(1);
    // For other kinds, or when the style has no script actions, run_ is left unset and
    // refreshButtons() has to test for it.
    if (kind_ == Kind::script && style_.scriptActions) {
        run_ = new DocsButton("play.fill", QStringLiteral("Run in Simulator"), headerFont, KOVA::Palette::accent, header);
        run_->setObjectName(QStringLiteral("docs-code-run"));
        run_->setToolTip(QStringLiteral("Compiles this example and runs it in the offline simulator. Nothing reaches the decks."));
        connect(run_, &QAbstractButton::clicked, this, &DocsCodeBlock::runInSimulator);
        row->addWidget(run_);
        auto* open = new DocsButton("square.and.pencil", QStringLiteral("Open in Editor"), headerFont,
                                    KOVA::Palette::accent, header);
        open->setObjectName(QStringLiteral("docs-code-open"));
        open->setToolTip(QStringLiteral("Opens this example in a new tab of the Automation editor."));
        // Opening needs the model; openInEditor() makes the same test before using it.
        open->setEnabled(model_ != nullptr);
        connect(open, &QAbstractButton::clicked, this, &DocsCodeBlock::openInEditor);
        row->addWidget(open);
    }
    copy_ = new DocsButton("doc.on.doc", QStringLiteral("Copy"), headerFont, KOVA::Palette::textSecondary, header);
    copy_->setObjectName(QStringLiteral("docs-code-copy"));
    connect(copy_, &QAbstractButton::clicked, this, &DocsCodeBlock::copy);
    row->addWidget(copy_);
    column_->addWidget(header);
    column_->addWidget(new Divider(Qt::Horizontal, card));

    // Code area.
    if (text.isEmpty()) text = QString::fromStdString(source_);
    // A mistake is coloured like a script; a plain block is not coloured.
    auto* code = new CodeText(model_, text, kind_ != Kind::plain, style_.scale, card);
    code->setObjectName(QStringLiteral("docs-code-text"));
    code->setAccessibleName(kind_ == Kind::plain ? QStringLiteral("Text block") : QStringLiteral("KOVA Script code"));
    code->setAccessibleDescription(text);
    column_->addWidget(code);

    // The signal carries a key for any block's source. Both forms are compared because a script's
    // outcome is kept under the source and a mistake's under mistakeKey().
    connect(&ScriptRunCache::shared(), &ScriptRunCache::changed, this, [this](const QString& key) {
        const std::string changed = key.toStdString();
        if (changed == source_ || changed == mistakeKey(source_)) {
            refreshButtons();
            refreshFooter();
        }
    });
    // The cache may already hold an outcome for this source, for instance from an earlier block,
    // so the first state is read from it right away.
    refreshButtons();
    refreshFooter();
}

// Waiting for the first show means a mistake that is not displayed costs no compile. An outcome
// already in the cache is used as it is; otherwise the answer arrives through the changed signal
// and replaces the spinner in the footer.
void DocsCodeBlock::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (kind_ != Kind::mistake) return;
    auto& cache = ScriptRunCache::shared();
    if (cache.outcome(mistakeKey(source_)) == nullptr) cache.check(mistakeKey(source_), source_);
}

// Puts the source on the clipboard, not the displayed text, which may differ. The button reads
// "Copied" until the timer sets it back.
void DocsCodeBlock::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(source_));
    copied_ = true;
    refreshButtons();
    QPointer<DocsCodeBlock> self(this);
    // The block is the timer's context, so the call is dropped if the block is deleted first; the
    // QPointer guards the same case inside the handler.
    QTimer::singleShot(copiedDuration_, this, [self] {
        if (!self) return;
        self->copied_ = false;
        self->refreshButtons();
    });
}

// Nothing is returned here: the running state and the outcome are read from the cache when it
// signals a change.
void DocsCodeBlock::runInSimulator() { ScriptRunCache::shared().run(source_, true); }

// The tab is named after the automation in the source, and the script is stored with the user as
// its origin.
void DocsCodeBlock::openInEditor() {
    if (model_ == nullptr) return;
    model_->openInEditor(automationName(source_), ScriptOutcome::complete(source_), ScriptRecord::Origin::user);
}

// Running is a state of the source, not of this block, so a run started from another block with
// the same source disables this button as well.
void DocsCodeBlock::refreshButtons() {
    if (run_ != nullptr) run_->setEnabled(!ScriptRunCache::shared().isRunning(source_));
    copy_->setTitle(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy_->setSymbol(copied_ ? "checkmark" : "doc.on.doc");
}

// Rebuilds the footer from scratch out of the cache instead of updating it in place. It is left
// out for a plain block and for a script that is neither running nor has an outcome.
void DocsCodeBlock::refreshFooter() {
    // "Dismiss" removes the footer it is in: the focus stays in the block.
    std::optional<FocusAcrossRebuild> focus;
    // Focus has to be looked up before the footer is hidden, because hiding a widget takes the
    // focus away from it. The object then lives until the function ends, on the early returns too.
    if (footer_ != nullptr && holdsFocus(*footer_)) focus.emplace(*this);
    if (footer_ != nullptr) {
        // This can run inside the click of the footer's own Dismiss button, so deleting at once
        // would destroy the sender while it is still signalling. Hiding takes the old footer out
        // of the layout's space until it is deleted.
        footer_->hide();
        footer_->deleteLater();
        footer_ = nullptr;
    }
    if (kind_ == Kind::plain) return;
    auto& cache = ScriptRunCache::shared();
    const double scale = style_.scale;
    // The frame has no parent until it is added to the column at the end, so a path that leaves
    // earlier has to dispose of it.
    auto* frame = new RoundedFill(KOVA::Palette::surface, 0.7, 0);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Divider(Qt::Horizontal, frame));
    auto* content = new QWidget(frame);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(12, 9, 12, 9);
    body->setSpacing(6);
    column->addWidget(content);

    if (kind_ == Kind::script) {
        const ScriptOutcome* outcome = cache.outcome(source_);
        // Running is tested ahead of the outcome, so a second run shows the spinner even if an
        // older result is still held.
        if (cache.isRunning(source_)) {
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            row->addWidget(new DocsSpinner(14, content));
            row->addWidget(codeTextLabel(QStringLiteral("Compiling and simulating\u2026"), KOVA::systemFont(11 * scale),
                                     KOVA::Palette::textSecondary, content));
            row->addStretch(1);
            body->addLayout(row);
        } else if (outcome != nullptr) {
            content->setObjectName(QStringLiteral("docs-code-result"));
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            row->addWidget(new SectionLabel(QStringLiteral("Simulator result"), content));
            if (outcome->wrapped)
                row->addWidget(codeTextLabel(QStringLiteral("Run inside automation \"Example\""), KOVA::systemFont(10.5 * scale),
                                         KOVA::Palette::textTertiary, content, false));
            row->addStretch(1);
            auto* dismiss = new DocsButton("", QStringLiteral("Dismiss"), KOVA::systemFont(11), KOVA::Palette::accent, content);
            dismiss->setObjectName(QStringLiteral("docs-code-result-dismiss"));
            // The handler keeps its own copy of the key and uses nothing of the block when it
            // runs.
            const std::string source = source_;
            connect(dismiss, &QAbstractButton::clicked, this, [source] { ScriptRunCache::shared().forget(source); });
            row->addWidget(dismiss);
            body->addLayout(row);
            // These parts do not exclude one another: errors come first, then the simulation if
            // there was one, then the warnings.
            if (!outcome->errors.empty()) {
                auto* failed = new DocsButton("xmark.octagon.fill", QStringLiteral("Does not compile"),
                                              KOVA::systemFont(12 * scale, QFont::DemiBold), KOVA::Palette::danger, content);
                // Like the title in the header, this is a button class used as a label, so it
                // takes neither clicks nor focus.
                failed->setAttribute(Qt::WA_TransparentForMouseEvents);
                failed->setFocusPolicy(Qt::NoFocus);
                body->addWidget(failed, 0, Qt::AlignLeft);
                body->addWidget(new DiagnosticsListView(outcome->errors, scale, content));
            }
            if (outcome->simulation) body->addWidget(new SimulationSummaryView(*outcome->simulation, 8, scale, content));
            if (!outcome->warnings.empty()) body->addWidget(new DiagnosticsListView(outcome->warnings, scale, content));
        } else {
            // Nothing has been run or the result was dismissed. The frame is discarded and footer_
            // stays null from the reset above.
            frame->deleteLater();
            return;
        }
    } else {
        content->setObjectName(QStringLiteral("docs-code-mistake-message"));
        body->addWidget(new SectionLabel(QStringLiteral("What the compiler says"), content));
        const ScriptOutcome* outcome = cache.outcome(mistakeKey(source_));
        // Null when there is no outcome yet, when nothing was simulated, or when the simulation
        // ended without an error; the branches below need it just for the runtime case.
        const ScriptRuntimeError* failure =
            outcome != nullptr && outcome->simulation ? outcome->simulation->error() : nullptr;
        // The missing outcome must be tested first, since the later branches read through the
        // pointer. After that the first match wins: compile errors, then a failure at run time,
        // then warnings, and last the note that the block was accepted. An example that fails when
        // it runs therefore does not list its warnings.
        if (outcome == nullptr) {
            body->addWidget(new DocsSpinner(14, content));
        } else if (!outcome->errors.empty()) {
            body->addWidget(new DiagnosticsListView(outcome->errors, scale, content));
        } else if (failure != nullptr) {
            body->addWidget(codeTextLabel(QStringLiteral("It compiles, and fails when it runs:"), KOVA::systemFont(11 * scale),
                                      KOVA::Palette::textSecondary, content));
            QLabel* error = codeTextLabel(QString::fromStdString(failure->description()), KOVA::systemFont(12 * scale),
                                      KOVA::Palette::danger, content);
            // Lets the reader select the message with the mouse and copy it.
            error->setTextInteractionFlags(Qt::TextSelectableByMouse);
            body->addWidget(error);
        } else if (!outcome->warnings.empty()) {
            body->addWidget(new DiagnosticsListView(outcome->warnings, scale, content));
        } else {
            body->addWidget(codeTextLabel(QStringLiteral("This version of the compiler accepts the block, and it ran in the "
                                                     "simulator without an error."),
                                      KOVA::systemFont(12 * scale), KOVA::Palette::textSecondary, content));
        }
    }
    // Stored so that the next refresh can find and remove it; adding it to the column gives the
    // frame its parent.
    footer_ = frame;
    column_->addWidget(footer_);
    // Qt puts newly made widgets at the end of the window's tab chain, so the order is set again
    // once the new footer is in place.
    keepTabOrder(*this);
}

}  // namespace kova

#include "moc_DocsCodeBlock.cpp"
