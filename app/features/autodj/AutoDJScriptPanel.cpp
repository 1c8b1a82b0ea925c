/*
 * Shows script text with syntax colours in a framed block, and fills a panel with two such blocks:
 * the transition generated from the present settings and the last script the Auto DJ status
 * reports. Signals from the controller and the model lead to refresh(), which picks the deck pair,
 * generates the text and hands it to setSource(). That stores the text first, then recolour()
 * brings the document in line with it and fitHeight() measures the result, so their order matters.
 */
#include "features/autodj/AutoDJScriptPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

#include "design/DisclosureHeader.h"
#include "design/ScriptHighlighter.h"
#include "design/ShapeTokens.h"
#include "features/autodj/AutoDJController.h"
#include "features/autodj/AutoDJText.h"
#include "features/common/TokenLabel.h"
#include "features/common/ToolbarButton.h"
#include "features/decks/DeckLetter.h"
#include "features/library/shared/LibraryLabel.h"
#include "script/syntax/Lexer.h"
#include "script/values/ScriptLanguage.h"
#include "session/AutoDJPlanner.h"
#include "shell/AppModel.h"

namespace kova {

namespace {

// Used for the editor's own font and for the character format in recolour(), which have to agree.
constexpr double scriptPointSize = 11.5;

// True when a UTF-16 position lies between the two halves of a surrogate pair.
bool splitsPair(const QString& text, qsizetype at) {
    // Positions 0 and size() are outer edges and never split a pair, which also keeps both reads
    // in range. In a text of one emoji, two units long, only position 1 gives true.
    return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
}

// The cast needs a deck of 0 or more: -1 would turn into the largest size_t.
std::string letter(int deck) { return std::string(deckLetters[static_cast<std::size_t>(deck)]); }

}  // namespace

std::vector<AutoDJScriptText::Colouring> AutoDJScriptText::colourings(const QString& source) {
    const QByteArray utf8 = source.toUtf8();
    // The view borrows the bytes of utf8, so the array has to be a named local that outlives the
    // lexer call.
    return colourings(source, Lexer::highlight(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

std::vector<AutoDJScriptText::Colouring> AutoDJScriptText::colourings(const QString& source,
                                                                      const std::vector<HighlightSpan>& spans) {
    const auto length = static_cast<std::size_t>(source.size());
    std::vector<Colouring> out;
    out.reserve(spans.size());
    for (const HighlightSpan& span : spans) {
        const std::size_t start = span.range.lowerBound;
        const std::size_t end = span.range.upperBound;
        // A bad span is dropped whole, not clipped: in a text of length 10, 8 to 10 passes and 8
        // to 11 does not. Afterwards start <= end <= length holds, so both bounds are valid cursor
        // positions.
        if (start > end || end > length) continue;
        if (splitsPair(source, static_cast<qsizetype>(start)) || splitsPair(source, static_cast<qsizetype>(end)))
            continue;
        // The colour stays a token here; recolour() resolves it with current() for the appearance
        // then in force.
        out.push_back({static_cast<int>(start), static_cast<int>(end), ScriptHighlighter::colourOf(span.tokenClass)});
    }
    return out;
}

AutoDJScriptText::AutoDJScriptText(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    // The scroll bar sits clear of the frame's rounded corners.
    layout->setContentsMargins(4, 1, 4, 4);
    editor_ = new QTextEdit(this);
    editor_->setReadOnly(true);
    editor_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor_->setLineWrapMode(QTextEdit::NoWrap);
    editor_->setFrameShape(QFrame::NoFrame);
    // Always on, because fitHeight() adds the bar's height without asking whether a line
    // overflows. The vertical bar can stay off since the widget is made as tall as its text.
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the editor may fill its background, or it would cover the well that
    // paintEvent() draws on the widget behind them.
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setAutoFillBackground(false);
    editor_->document()->setDocumentMargin(7);
    editor_->setFont(KOVA::systemFont(scriptPointSize, QFont::Normal, true));
    editor_->setAccessibleName(QStringLiteral("KOVA Script"));
    layout->addWidget(editor_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Resolved colours are stored in the document's formats, so a new appearance has to write them
    // again. The text and font stay the same, so the height needs no new measurement.
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &AutoDJScriptText::recolour);
}

void AutoDJScriptText::setSource(const QString& source) {
    // An empty document never takes this shortcut. A first call with an empty string equals the
    // initial source_, yet still has to give the widget its fixed height.
    if (source == source_ && !editor_->document()->isEmpty()) return;
    source_ = source;
    editor_->setAccessibleDescription(source);
    recolour();
    fitHeight();
}

void AutoDJScriptText::recolour() {
    QTextDocument& document = *editor_->document();
    const int scroll = editor_->horizontalScrollBar()->value();
    const QTextCursor kept = editor_->textCursor();
    QTextCharFormat plain;
    plain.setFont(KOVA::systemFont(scriptPointSize, QFont::Normal, true));
    plain.setForeground(KOVA::Palette::textPrimary.current());
    // Tells the two uses apart: false when setSource() brings a new text, true when only the
    // colours have to change.
    const bool same = document.toPlainText() == source_;
    if (!same) {
        document.clear();
        QTextCursor cursor(&document);
        cursor.insertText(source_, plain);
    } else {
        QTextCursor all(&document);
        all.select(QTextCursor::Document);
        // setCharFormat() replaces the formats where a merge would keep old properties, so colours
        // of the previous appearance are gone before the spans are applied. Text outside the spans
        // stays in textPrimary.
        all.setCharFormat(plain);
    }
    // Line spacing 2 points between lines.
    QTextBlockFormat block;
    block.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    QTextCursor blocks(&document);
    blocks.select(QTextCursor::Document);
    blocks.mergeBlockFormat(block);
    for (const Colouring& c : colourings(source_)) {
        QTextCursor range(&document);
        range.setPosition(c.start);
        range.setPosition(c.end, QTextCursor::KeepAnchor);
        QTextCharFormat colour;
        colour.setForeground(c.color.current());
        // Only the foreground is set in this format, so the merge keeps the font that plain gave
        // the text.
        range.mergeCharFormat(colour);
    }
    // The caret, selection and scroll position belong to the old text, so they are put back only
    // if that text is still there.
    if (same) {
        editor_->setTextCursor(kept);
        editor_->horizontalScrollBar()->setValue(scroll);
    }
}

void AutoDJScriptText::fitHeight() {
    QTextDocument& document = *editor_->document();
    document.adjustSize();
    // Rounded up so that the last line is not cut: a height of 81.2 becomes 82.
    const int text = static_cast<int>(std::ceil(document.size().height()));
    const int bar = editor_->horizontalScrollBar()->sizeHint().height();
    // The 5 is the layout's top and bottom margin from the constructor, 1 + 4, and must change
    // with them. Text of 82 and a bar of 14 give 101.
    setFixedHeight(text + bar + 5);
}

QColor AutoDJScriptText::colourAt(int position) const {
    QTextCursor cursor(editor_->document());
    cursor.setPosition(position);
    // charFormat() describes the character before the cursor, so the cursor first steps past the
    // one asked for. Without the step, position 5 inside a line would report the colour of
    // character 4.
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return cursor.charFormat().foreground().color();
}

void AutoDJScriptText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(KOVA::Palette::well.current());
    p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
    // A pen of width 1 is centred on its path. The inset of 0.5 keeps the whole line inside the
    // widget: at a width of 100 the path runs from 0.5 to 99.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::control,
                      KOVA::Radius::control);
}

AutoDJScriptPanel::AutoDJScriptPanel(AppModel& model, AutoDJController& controller, QWidget* parent)
    : Panel(12, parent), model_(model), controller_(controller) {
    QVBoxLayout* column = contentLayout();
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new SectionLabel(QStringLiteral("Next transition script"), this));
    pair_ = new TokenLabel(QString(), KOVA::Typeface::caption(), KOVA::Palette::textTertiary, this);
    pair_->setObjectName(QStringLiteral("autodj-deck-pair"));
    header->addWidget(pair_);
    header->addStretch(1);
    open_ = new ToolbarButton("chevron.left.forwardslash.chevron.right", QStringLiteral("Open in Editor"), true, this);
    open_->setObjectName(QStringLiteral("autodj-open-editor"));
    open_->setAccessibleName(QStringLiteral("Open in Editor"));
    connect(open_, &QAbstractButton::clicked, this, &AutoDJScriptPanel::openNext);
    header->addWidget(open_);
    column->addLayout(header);

    column->addWidget(tintedLabel(
        QStringLiteral("Auto DJ compiles and runs exactly this text when the playing track nears its end."),
        KOVA::systemFont(11), KOVA::Palette::textSecondary, this, true));
    next_ = new AutoDJScriptText(this);
    next_->setObjectName(QStringLiteral("autodj-script"));
    column->addWidget(next_);

    lastHeader_ = new DisclosureHeader(QStringLiteral("Last script run"), this);
    lastHeader_->setObjectName(QStringLiteral("autodj-last-disclosure"));
    column->addWidget(lastHeader_);
    lastBody_ = new QWidget(this);
    auto* body = new QVBoxLayout(lastBody_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    last_ = new AutoDJScriptText(lastBody_);
    last_->setObjectName(QStringLiteral("autodj-last-script"));
    body->addWidget(last_);
    auto* openRow = new QHBoxLayout();
    openRow->addStretch(1);
    openLast_ = new ToolbarButton("chevron.left.forwardslash.chevron.right", QStringLiteral("Open in Editor"), true,
                                  lastBody_);
    openLast_->setObjectName(QStringLiteral("autodj-open-last"));
    openLast_->setAccessibleName(QStringLiteral("Open in Editor"));
    connect(openLast_, &QAbstractButton::clicked, this, &AutoDJScriptPanel::openLast);
    openRow->addWidget(openLast_);
    body->addLayout(openRow);
    column->addWidget(lastBody_);
    lastBody_->setVisible(false);
    // Between refreshes the header alone opens and closes the body; refresh() works it out again
    // from isExpanded().
    connect(lastHeader_, &QAbstractButton::toggled, lastBody_, &QWidget::setVisible);
    noLast_ = tintedLabel(QStringLiteral("No transition has run yet in this session."), KOVA::systemFont(11),
                          KOVA::Palette::textTertiary, this, true);
    noLast_->setObjectName(QStringLiteral("autodj-no-last-script"));
    column->addWidget(noLast_);

    connect(&controller_, &AutoDJController::settingsChanged, this, &AutoDJScriptPanel::refresh);
    connect(&model_, &AppModel::autoDJChanged, this, &AutoDJScriptPanel::refresh);
    connect(&model_, &AppModel::deckChanged, this, [this](int deck) {
        // Only a change of A's or B's play state can change the pair.
        if (deck > 1) return;
        // playing_ holds the states the shown pair was derived from, as each refresh() records
        // them. A deck change that leaves both alone does not generate the script again.
        const std::array<bool, 2> playing{model_.decks()[0].playing, model_.decks()[1].playing};
        if (playing != playing_) refresh();
    });
    refresh();
}

void AutoDJScriptPanel::refresh() {
    const AutoDJStatus status = model_.autoDJ();
    playing_ = {model_.decks()[0].playing, model_.decks()[1].playing};
    decks_ = AutoDJText::deckPair(status, model_.decks());
    pair_->setText(deckLetterText(decks_.first) + QStringLiteral(" \u2192 ") + deckLetterText(decks_.second));
    next_->setSource(QString::fromStdString(
        AutoDJPlanner::transitionScript(letter(decks_.first), letter(decks_.second), controller_.settings())));
    const bool hasLast = !status.lastScript.empty();
    lastHeader_->setVisible(hasLast);
    // A script that arrives while the section is collapsed brings up the header but leaves the
    // body closed.
    lastBody_->setVisible(hasLast && lastHeader_->isExpanded());
    noLast_->setVisible(!hasLast);
    // With no last script the block keeps its former text, out of sight in the hidden body.
    if (hasLast) last_->setSource(QString::fromStdString(status.lastScript));
}

void AutoDJScriptPanel::openNext() {
    // Title and text both come from the latest refresh(), so the editor gets the pair and script
    // the panel shows.
    model_.openInEditor("Auto DJ " + letter(decks_.first) + " to " + letter(decks_.second),
                        next_->source().toStdString(), ScriptRecord::Origin::user);
}

void AutoDJScriptPanel::openLast() {
    model_.openInEditor("Auto DJ last transition", model_.autoDJ().lastScript, ScriptRecord::Origin::user);
}

}  // namespace kova

#include "moc_AutoDJScriptPanel.cpp"
