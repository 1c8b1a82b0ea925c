#include "design/HighlightedSource.h"

#include "design/DesignTokens.h"
#include "design/ScriptHighlighter.h"

namespace kova {

HighlightedSource::HighlightedSource(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setFont(KOVA::Typeface::mono());
    refill();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, this,
            &HighlightedSource::refill);
}

void HighlightedSource::setSource(const QString& text) {
    if (text == source_ && !document()->isEmpty()) return;
    source_ = text;
    refill();
}

void HighlightedSource::refill() {
    QPalette p = palette();
    p.setColor(QPalette::Base, KOVA::Palette::surface.current());
    p.setColor(QPalette::Text, KOVA::Palette::textPrimary.current());
    setPalette(p);
    ScriptHighlighter::fill(*document(), source_, 12);
}

}  // namespace kova
