#pragma once

#include <QObject>
#include <QUuid>

#include <map>
#include <memory>
#include <vector>

#include "features/automation/CodeEditorController.h"
#include "shell/ScriptDocument.h"

namespace kova {

class AppModel;

// The code editors of the open script documents, one per document, kept for as long as the
// document stays open. The Automation Studio screen, and the studio state with it, is made each
// time its section is chosen and destroyed when another is; each new studio takes these editors
// over, so a document keeps its text view, caret, scroll position, undo history, folds and
// breakpoints while other screens are shown.
//
// Design: main thread only. A child of the application model, made by the first studio that
// asks for it and destroyed with the model. It drops a document's editor as soon as the model's
// documents no longer hold it, whether or not a studio is on screen; the studio that wired an
// editor's callbacks may be gone by then, which the callbacks' weak references allow.
class StudioEditors final : public QObject {
    Q_OBJECT
public:
    // The model's keeper, made on the first call.
    static StudioEditors& of(AppModel& model);

    CodeEditorController* find(const QUuid& docID) const;
    // Keeps the editor under its document's id, replacing nothing: an id already kept keeps its editor.
    CodeEditorController& keep(std::unique_ptr<CodeEditorController> editor);
    // Drops the editors of the documents not among `open`.
    void prune(const std::vector<ScriptDocument>& open);
    std::vector<QUuid> ids() const;

private:
    explicit StudioEditors(AppModel& model);

    std::map<QUuid, std::unique_ptr<CodeEditorController>> editors_;
};

}  // namespace kova
