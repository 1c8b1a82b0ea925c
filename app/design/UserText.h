#pragma once

#include <QString>
#include <QStringList>

#include <string>

#include "design/QtText.h"


class QAbstractButton;
class QAction;
class QFont;
class QLabel;
class QMessageBox;
class QObject;
class QWidget;

namespace kova::UserText {

// How a user's text (a name, a title, a path, a tag, a message quoting input, an answer) reaches
// a widget. Qt guesses rich text from anything that looks like a tag and reads "&" as a mnemonic,
// so such a text shown through a plain setter can vanish, mangle the line or, with an image tag,
// make the widget read a device file for ever. Rich text is only ever what we compose ourselves
// from escaped parts; everything else goes through here.

// A label that shows its text literally, whatever it looks like.
QLabel* label(const QString& text, QWidget* parent = nullptr);
// Makes an existing label (or one made by a base class) show its text literally.
void makePlain(QLabel* label);

// A button's, menu item's, action's or tab's title: menuText (QtText.h), which doubles an
// ampersand so that Qt takes no mnemonic from it; the accessible name Qt derives from the title
// strips the doubling again, so it holds the text as typed.

// A tooltip for a user's text: tooltips have no plain mode, so a text Qt would take for markup is
// escaped into markup that shows it literally.
QString toolTip(const QString& text);
// A window title: a "[*]" in a name is the modified-marker placeholder to Qt, so it is written the
// way Qt shows it literally.
QString windowTitle(const QString& text);

// A name a user, a file or a device gave (of a script, a track and its tags, a path, a list, a
// profile, a take…) as shown: alone in a label, a cell or a menu item, or inside a sentence, a
// title or a tab. Its explicit direction controls (embeddings, overrides and isolates,
// U+202A–U+202E and U+2066–U+2069) are dropped, so a name never shows reversed from how it reads
// character by character; and a name holding right-to-left letters or such controls is wrapped
// in a direction isolate (U+2068 … U+2069), so it never reorders the text around it. A name of
// left-to-right letters and neutrals alone cannot reorder anything and comes back as it is. A
// control that sets its own accessible text gives it the name as typed.
QString name(const QString& name);
std::string name(const std::string& name);

// The lines a text takes at a width in a font: broken between words where it can, after a slash
// where a word does not fit (a path), and anywhere where it must, so that no line runs past the
// width.
QStringList lines(const QString& text, const QFont& font, int width);
// The text for a word-wrapped label of that width: as it is when each of its words fits the
// width, else broken into `lines` joined by line feeds, so that a long path does not run past the
// label's edge (or widen what holds it).
QString wrappable(const QString& text, const QFont& font, int width);

// A message box whose text and informative text are shown literally (Qt leaves the informative
// label on automatic format even when the box's own format is set).
void makePlain(QMessageBox* box);

// Marks a control or menu item whose action destroys something: the application style draws it
// in the danger colour.
void markDestructive(QAction* action);
void markDestructive(QAbstractButton* button);
bool isDestructive(const QObject* object);
inline constexpr const char* destructiveProperty = "destructive";

}  // namespace kova::UserText
