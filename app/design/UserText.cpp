/*
 * Prepares text from outside the program for Qt widgets, so that it is shown literally and stays
 * within its width. Some functions set a widget's text format, others return a changed string for
 * the caller to set. The name functions deal with text direction, and a dynamic property marks
 * destructive controls. Apart from that property on the object itself, no state is kept.
 */
#include "design/UserText.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace kova::UserText {

QLabel* label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

void makePlain(QLabel* label) {
    if (label->textFormat() != Qt::PlainText) label->setTextFormat(Qt::PlainText);
}

QString toolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // WhiteSpacePre keeps runs of spaces and line breaks as typed, which markup would otherwise
    // collapse.
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

QStringList lines(const QString& text, const QFont& font, int width) {
    QString marked = text;
    // A zero-width space after each slash offers a break there. Line positions then count in the
    // marked text, so the lines are cut from it and the marks removed afterwards.
    marked.replace(QLatin1Char('/'), QStringLiteral("/\u200b"));
    QTextLayout layout(marked, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList out;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        out << marked.mid(line.textStart(), line.textLength()).remove(QChar(0x200b));
    }
    layout.endLayout();
    return out;
}

QString wrappable(const QString& text, const QFont& font, int width) {
    const QFontMetricsF metrics(font);
    // Runs one step past the end so that the last word is measured too: in "ab cd" the words are
    // measured at 2 and at 5.
    for (qsizetype start = 0, at = 0; at <= text.size(); ++at) {
        if (at < text.size() && !text.at(at).isSpace()) continue;
        if (metrics.horizontalAdvance(text.mid(start, at - start)) > width)
            return lines(text, font, width).join(QLatin1Char('\n'));
        start = at + 1;
    }
    return text;
}

QString windowTitle(const QString& text) {
    QString out = text;
    // "Mix [*]" becomes "Mix [*][*]", which Qt shows as "Mix [*]".
    return out.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

void makePlain(QMessageBox* box) {
    box->setTextFormat(Qt::PlainText);
    // Reaches only labels that already exist, so call this after setting the informative text.
    for (QLabel* l : box->findChildren<QLabel*>())
        if (l->objectName() == QLatin1String("qt_msgbox_informativelabel")) makePlain(l);
}

void markDestructive(QAction* action) { action->setProperty(destructiveProperty, true); }
void markDestructive(QAbstractButton* button) { button->setProperty(destructiveProperty, true); }
bool isDestructive(const QObject* object) {
    // A property that was never set reads as false.
    return object != nullptr && object->property(destructiveProperty).toBool();
}

QString name(const QString& name) {
    // Nothing below the Hebrew block is a right-to-left letter, an Arabic number or a direction
    // control: such a name (most of them) comes back shared, as a table cell asks for it on every
    // paint.
    if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x0590; })) return name;
    bool isolate = false;
    QString shown;
    shown.reserve(name.size() + 2);
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t code = name[i].unicode();
        // A character beyond the 16-bit range takes two units and is classified as one code point;
        // a lone surrogate is classified by itself.
        const bool pair = name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        if (pair) code = QChar::surrogateToUcs4(name[i], name[i + 1]);
        switch (QChar::direction(code)) {
            case QChar::DirLRE: case QChar::DirRLE: case QChar::DirLRO: case QChar::DirRLO: case QChar::DirPDF:
            case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: case QChar::DirPDI:
                // A dropped control still asks for the isolate: "a", U+202E, "b" becomes "ab"
                // between U+2068 and U+2069.
                isolate = true;
                continue;  // dropped
            case QChar::DirR: case QChar::DirAL: case QChar::DirAN:
                isolate = true;
                break;
            default:
                break;
        }
        shown += name[i];
        // Moves past the low half, so the loop does not meet it as a character of its own.
        if (pair) shown += name[++i];
    }
    if (!isolate) return shown;
    return QChar(0x2068) + shown + QChar(0x2069);
}

std::string name(const std::string& name) {
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
    if (plain) return name;  // ASCII holds no right-to-left letter and no direction control
    // Qualified because the parameter hides the functions of the same name.
    return UserText::name(QString::fromStdString(name)).toStdString();
}

}  // namespace kova::UserText
