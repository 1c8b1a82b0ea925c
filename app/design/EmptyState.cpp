#include "design/EmptyState.h"

#include "design/UserText.h"
#include "design/DesignTokens.h"
#include "design/Symbols.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kova {

EmptyState::EmptyState(std::string symbol, const QString& title, const QString& message, const QString& actionTitle,
                       std::function<void()> action, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), title_(title), message_(message) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("empty-state-symbol"));
    image->setAlignment(Qt::AlignCenter);
    image->setAccessibleName(QString());
    column->addWidget(image, 0, Qt::AlignHCenter);

    QLabel* heading = UserText::label(title, this);
    heading->setObjectName(QStringLiteral("empty-state-title"));
    heading->setFont(KOVA::Typeface::title());
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading, 0, Qt::AlignHCenter);

    QLabel* text = UserText::label(QString(), this);
    text->setObjectName(QStringLiteral("empty-state-message"));
    text->setFont(KOVA::systemFont(12));
    text->setAlignment(Qt::AlignCenter);
    // Messages can quote stored text (a setting's key, a path): never read it as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text, 0, Qt::AlignHCenter);
    showMessage();

    if (!actionTitle.isEmpty() && action) {
        column->addSpacing(4);
        auto* button = new QPushButton(actionTitle, this);
        button->setObjectName(QStringLiteral("empty-state-action"));
        connect(button, &QPushButton::clicked, this, [action] { action(); });
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    applyColours();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &EmptyState::applyColours);
}

void EmptyState::setMessage(const QString& message) {
    if (message == message_) return;
    message_ = message;
    showMessage();
}

void EmptyState::showMessage() {
    auto* text = findChild<QLabel*>(QStringLiteral("empty-state-message"));
    text->setText(message_);
    text->setAccessibleName(QString());
    // At most 420 points wide; a short message keeps its own width so the column stays centred.
    const double natural = QFontMetricsF(text->font()).horizontalAdvance(message_) + 2;
    text->setFixedWidth(static_cast<int>(std::ceil(std::min(natural, 420.0))));
    // A word wider than that (a long path the message quotes) would run past the column's edge:
    // the message is broken into lines of the width instead. The accessible name keeps it as written.
    const QString shown = UserText::wrappable(message_, text->font(), text->width());
    if (shown != message_) {
        text->setText(shown);
        text->setAccessibleName(message_);
    }
    // A wrapped label's size hint assumes its own width; with the width fixed, ask for the height
    // the wrapped lines need, or the layout shows the first line only.
    text->setMinimumHeight(std::max(0, text->heightForWidth(text->width())));
}

void EmptyState::applyColours() {
    auto* image = findChild<QLabel*>(QStringLiteral("empty-state-symbol"));
    image->setPixmap(Symbols::pixmap(symbol_, 30, KOVA::Palette::textTertiary.current(), devicePixelRatioF()));
    auto paint = [this](const char* name, KOVA::Color color) {
        auto* label = findChild<QLabel*>(QString::fromLatin1(name));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color.current());
        label->setPalette(palette);
    };
    paint("empty-state-title", KOVA::Palette::textPrimary);
    paint("empty-state-message", KOVA::Palette::textSecondary);
}

}  // namespace kova

#include "moc_EmptyState.cpp"
