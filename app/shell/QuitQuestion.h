#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/ScriptDocument.h"

class QMessageBox;
class QWidget;

namespace kova {

class AppModel;

// The question asked before the application quits while open script documents hold changes
// that are not in the script library: Save All, Discard or Cancel. Closing one tab asks the same
// of that tab; quitting must not be the way around it.
namespace QuitQuestion {

inline constexpr const char* title = "Quit with unsaved scripts?";

// The open documents with unsaved changes, in tab order.
std::vector<ScriptDocument> editedDocuments(const AppModel& model);
// "“Intro” has changes that are not saved in the script library." or, for several, the count
// followed by their names, one a line.
std::string message(const std::vector<ScriptDocument>& edited);
// Saves every edited document into the library, as Save does for its tab; the active tab stays
// active. False when one could not be saved (its notice says why); the others are still saved.
bool saveAll(AppModel& model);
// Opens the question over `parent` (window-modal, not waited for). `quit` runs after Save All
// saved everything or after Discard; Cancel, Escape and Return leave everything as it was.
QMessageBox* open(AppModel& model, QWidget* parent, std::function<void()> quit);

}  // namespace QuitQuestion

}  // namespace kova
