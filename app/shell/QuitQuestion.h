#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "shell/ScriptDocument.h"

class QMessageBox;
class QWidget;

namespace kova {

class AppModel;

// Work the user made, not stored yet, that quitting would drop, other than the open script
// documents (which the model holds itself). Whatever keeps such work beyond its screen is a child
// of the application model derived from this, so the quit question finds it without knowing
// which screen it belongs to.
class UnsavedWork : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // One sentence for each piece not stored, as the question shows it; none when all is stored.
    virtual std::vector<std::string> unsavedWork() const = 0;
    // Stores it as its own Save would; false when a piece could not be stored (a notice says why).
    virtual bool saveWork(AppModel& model) = 0;
};

// The question asked before the application quits while open script documents hold changes
// that are not in the script library, or other work is not stored: Save All, Discard or Cancel.
// Closing one tab asks the same of that tab; quitting must not be the way around it.
namespace QuitQuestion {

inline constexpr const char* title = "Quit with unsaved scripts?";
// The title when more than scripts would be lost.
inline constexpr const char* workTitle = "Quit with unsaved changes?";

// The open documents with unsaved changes, in tab order.
std::vector<ScriptDocument> editedDocuments(const AppModel& model);
// The sentences of every other piece of unsaved work the model's children hold.
std::vector<std::string> otherWork(const AppModel& model);
// Whether quitting now would drop anything.
bool needed(const AppModel& model);
// "“Intro” has changes that are not saved in the script library." or, for several, the count
// followed by their names, one a line.
std::string message(const std::vector<ScriptDocument>& edited);
// The scripts' sentence (when any is edited) followed by the other work's, a paragraph each.
std::string message(const AppModel& model);
// Saves every edited document into the library, as Save does for its tab (the active tab stays
// active), and then the other work. False when one could not be saved (its notice says why); the
// others are still saved.
bool saveAll(AppModel& model);
// Opens the question over `parent` (window-modal, not waited for). `quit` runs after Save All
// saved everything or after Discard; Cancel, Escape and Return leave everything as it was.
QMessageBox* open(AppModel& model, QWidget* parent, std::function<void()> quit);

}  // namespace QuitQuestion

}  // namespace kova
