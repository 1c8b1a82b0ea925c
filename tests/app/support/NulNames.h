#pragma once

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QString>
#include <QTest>

#include <string>

namespace kova::test {

// A name holding a NUL, whose text before the NUL names something the user already has: the
// library and the file system would read it as that shorter name.
inline std::string nulName(const std::string& before, const std::string& after) {
    return before + '\0' + after;
}
inline QString nulQName(const std::string& before, const std::string& after) {
    const std::string name = nulName(before, after);
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// What a name field says when such a name is pasted into it.
inline constexpr char nulPasteRefusal[] = "Not pasted: a name cannot hold a NUL character.";

// Pastes `text` over the whole of the field's text, as a user selects it and presses Ctrl+V.
inline void pasteOver(QLineEdit* field, const QString& text) {
    QApplication::clipboard()->setText(text);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

}  // namespace kova::test
