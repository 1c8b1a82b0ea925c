/*
 * Lays out a fixed-width dialog that shows a pending request before it goes out, and turns the
 * user's answer into one callback. The constructor reads the request, builds all widgets from top
 * to bottom and keeps only the request's id and the two callbacks. Return and the Send button end
 * in send(); Escape and the Cancel button end in reject(). Both share answered_, so whichever
 * comes first decides and the other callback can no longer run.
 */
#include "features/claude/ClaudeConfirmSheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "design/DisclosureHeader.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/SymbolText.h"
#include "features/claude/ClaudeParts.h"
#include "features/claude/ClaudeStudioText.h"
#include "script/syntax/TextPositions.h"

namespace kova {

namespace {

// A symbol and a line of text that wraps rather than being cut.
QWidget* line(const std::string& symbol, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new SymbolText(row);
    icon->setSymbol(symbol);
    icon->setFont(KOVA::systemFont(11.5));
    icon->setColor(KOVA::Palette::textSecondary);
    layout->addWidget(icon, 0, Qt::AlignTop);
    // The sheet's width is fixed: the text's wrapped height follows from it.
    constexpr int textWidth = 680 - 2 * 24 - 20 - 6;
    // The width comes to 680 - 48 - 20 - 6 = 606 pixels. Fixing it first lets heightForWidth()
    // give the wrapped height, which is then held as a minimum so the layout can't squeeze a long
    // text and cut its last line.
    QLabel* label = plainLabel(text, KOVA::systemFont(11.5), KOVA::Palette::textSecondary, row, true);
    label->setFixedWidth(textWidth);
    label->setMinimumHeight(label->heightForWidth(textWidth));
    layout->addWidget(label, 1);
    return row;
}
}  // namespace

ClaudeConfirmSheet::ClaudeConfirmSheet(const ClaudePendingRequest& pending, const std::string& host,
                                       const std::string& modelID, std::size_t historyCount,
                                       std::function<void()> onCancel, std::function<void()> onSend, QWidget* parent)
    : QDialog(parent), pendingID_(pending.id), onCancel_(std::move(onCancel)), onSend_(std::move(onSend)) {
    setObjectName(QStringLiteral("claude-confirm"));
    setWindowTitle(QStringLiteral("Send this to Anthropic?"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(680);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto* heading = new QHBoxLayout();
    heading->setSpacing(10);
    auto* plane = new SymbolText(this);
    plane->setSymbol("paperplane");
    plane->setColor(KOVA::Palette::accent);
    plane->setFont(KOVA::systemFont(20));
    heading->addWidget(plane);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addWidget(plainLabel(QStringLiteral("Send this to Anthropic?"), KOVA::systemFont(16, QFont::DemiBold),
                                 KOVA::Palette::textPrimary, this));
    QLabel* destination = plainLabel(toQString(ClaudeStudioText::destination(host, modelID)), KOVA::systemFont(11.5),
                                     KOVA::Palette::textSecondary, this, true);
    destination->setObjectName(QStringLiteral("claude-confirm-destination"));
    titles->addWidget(destination);
    heading->addLayout(titles, 1);
    column->addLayout(heading);

    column->addWidget(new SectionLabel(QStringLiteral("Your message, exactly as sent"), this));
    // The new message is the last one in the request. An empty list gives an empty text, since
    // back() on an empty vector is undefined.
    const std::string message = pending.request.messages.empty() ? std::string() : pending.request.messages.back().content;
    auto* text = new TextWell(toQString(message), 11.5, KOVA::Palette::textPrimary, 10, this);
    text->setBorder(KOVA::Palette::hairline);
    text->setObjectName(QStringLiteral("claude-confirm-text"));
    text->setHeights(220, 320);
    column->addWidget(text);

    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    // A first message has no history, so the row is left out rather than showing a count of zero.
    if (historyCount >= 1) {
        QWidget* history = line("bubble.left.and.bubble.right", toQString(ClaudeStudioText::historyLine(historyCount)), this);
        history->setObjectName(QStringLiteral("claude-confirm-history"));
        lines->addWidget(history);
    }
    // Counted in user-perceived characters, as the reference reads, not in bytes.
    const std::size_t characters = TextPositions(pending.request.system).characterCount();
    QWidget* reference = line("book", toQString(ClaudeStudioText::referenceLine(characters)), this);
    reference->setObjectName(QStringLiteral("claude-confirm-reference-size"));
    lines->addWidget(reference);
    lines->addWidget(line("waveform.slash",
                          QStringLiteral("Not sent: audio, files, library contents, anything not shown here."), this));
    column->addLayout(lines);

    auto* disclosure = new DisclosureHeader(QStringLiteral("Show the language reference"), this);
    disclosure->setObjectName(QStringLiteral("claude-confirm-reference"));
    disclosure->setFont(KOVA::systemFont(11.5));
    column->addWidget(disclosure, 0, Qt::AlignLeft);
    auto* system = new TextWell(toQString(pending.request.system), 10.5, KOVA::Palette::textSecondary, 8, this);
    system->setObjectName(QStringLiteral("claude-confirm-reference-text"));
    system->setHeights(160, 160);
    // The reference starts folded. A hidden widget takes no room in the layout, so toggling it
    // changes the height the sheet needs, and adjustSize() below fits the sheet again; its width
    // stays 680.
    system->setVisible(false);
    column->addWidget(system);
    connect(disclosure, &QAbstractButton::toggled, this, [this, system](bool open) {
        system->setVisible(open);
        adjustSize();
    });

    auto* footer = new QHBoxLayout();
    footer->setSpacing(8);
    footer->addWidget(plainLabel(QStringLiteral("Switch this confirmation off in Settings \u2192 AI."), KOVA::systemFont(11),
                                 KOVA::Palette::textTertiary, this));
    footer->addStretch(1);
    auto* cancel = new ClaudeButton("", QStringLiteral("Cancel"), false, this);
    cancel->setObjectName(QStringLiteral("claude-confirm-cancel"));
    // Goes through the same override as Escape, so onCancel_ has one place where it is called.
    connect(cancel, &QAbstractButton::clicked, this, &ClaudeConfirmSheet::reject);
    footer->addWidget(cancel);
    auto* sendButton = new ClaudeButton("paperplane.fill", QStringLiteral("Send"), true, this);
    sendButton->setObjectName(QStringLiteral("claude-confirm-send"));
    connect(sendButton, &QAbstractButton::clicked, this, &ClaudeConfirmSheet::send);
    footer->addWidget(sendButton);
    column->addLayout(footer);
    // ClaudeButton takes focus by Tab only; this one also takes it by click, and it holds the
    // focus from the start, so Space presses it at once.
    sendButton->setFocusPolicy(Qt::StrongFocus);
    sendButton->setFocus();
    // paintEvent() reads the surface colour at each paint, so a repaint is enough to follow an
    // appearance change.
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void ClaudeConfirmSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::surface.current());
}

void ClaudeConfirmSheet::keyPressEvent(QKeyEvent* event) {
    // Handled here because QDialog answers Return by clicking a default QPushButton, and the
    // buttons of this sheet are plain QAbstractButtons that it would not find.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        send();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape rejects
}

void ClaudeConfirmSheet::send() {
    if (answered_) return;
    // Set before anything else runs, so a second Return or a double click on Send returns above
    // and the request is sent once.
    answered_ = true;
    // The sheet is closed before the callback runs, so whatever onSend_ opens or changes does not
    // meet a sheet still waiting for an answer.
    accept();
    if (onSend_) onSend_();
}

void ClaudeConfirmSheet::reject() {
    // Remembers whether an answer was already given. Two Escapes in a row call onCancel_ once, and
    // a reject() after Send still reaches QDialog but does not cancel the request.
    const bool first = !answered_;
    answered_ = true;
    QDialog::reject();
    if (first && onCancel_) onCancel_();
}

}  // namespace kova

#include "moc_ClaudeConfirmSheet.cpp"
