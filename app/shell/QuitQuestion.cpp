/*
 * Finds out whether quitting would lose work and, if so, asks what to do with it. Edited scripts
 * come from the model's documents, other work from the UnsavedWork objects parented directly to
 * the model; both are gathered afresh on each call. The same two lists decide whether to ask,
 * supply the dialog's text and drive the saving. The dialog does not block: the caller passes a
 * callback, which runs after Discard, or after Save All once every save has succeeded.
 */
#include "shell/QuitQuestion.h"

#include <QMessageBox>
#include <QPushButton>

#include "design/QtText.h"
#include "design/UserText.h"
#include "shell/AppModel.h"

namespace kova {

std::vector<ScriptDocument> QuitQuestion::editedDocuments(const AppModel& model) {
    std::vector<ScriptDocument> edited;
    for (const ScriptDocument& document : model.documents())
        if (document.hasUnsavedChanges()) edited.push_back(document);
    return edited;
}

std::vector<std::string> QuitQuestion::otherWork(const AppModel& model) {
    std::vector<std::string> sentences;
    // Work held deeper in the object tree is not found, so an UnsavedWork must be a direct child
    // of the model to count.
    for (const UnsavedWork* work : model.findChildren<UnsavedWork*>(QString(), Qt::FindDirectChildrenOnly))
        for (std::string& sentence : work->unsavedWork()) sentences.push_back(std::move(sentence));
    return sentences;
}

bool QuitQuestion::needed(const AppModel& model) { return !editedDocuments(model).empty() || !otherWork(model).empty(); }

// Expects at least one document: an empty list would read "0 scripts have changes", so the
// overload below skips the call then.
std::string QuitQuestion::message(const std::vector<ScriptDocument>& edited) {
    if (edited.size() == 1)
        return "\u201C" + UserText::name(edited.front().name) +
               "\u201D has changes that are not saved in the script library.";
    std::string text = std::to_string(edited.size()) + " scripts have changes that are not saved in the script library:";
    for (const ScriptDocument& document : edited) text += "\n\u2022 " + UserText::name(document.name);
    return text;
}

std::string QuitQuestion::message(const AppModel& model) {
    const std::vector<ScriptDocument> edited = editedDocuments(model);
    std::string text = edited.empty() ? std::string() : message(edited);
    for (const std::string& sentence : otherWork(model)) text += (text.empty() ? "" : "\n\n") + sentence;
    return text;
}

bool QuitQuestion::saveAll(AppModel& model) {
    const std::optional<QUuid> active = model.activeDocumentID();
    bool saved = true;
    // Saving acts on the active document, so each edited one is made active in turn, and the
    // earlier choice is put back after the loop. The loop runs over copies.
    for (const ScriptDocument& document : editedDocuments(model)) {
        model.setActiveDocumentID(document.id);
        // The save stands before && so that one failure does not skip the remaining scripts; the
        // result still ends up false.
        saved = model.saveActiveDocument() && saved;
    }
    model.setActiveDocumentID(active);
    for (UnsavedWork* work : model.findChildren<UnsavedWork*>(QString(), Qt::FindDirectChildrenOnly))
        if (!work->unsavedWork().empty()) saved = work->saveWork(model) && saved;
    return saved;
}

QMessageBox* QuitQuestion::open(AppModel& model, QWidget* parent, std::function<void()> quit) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(otherWork(model).empty() ? title : workTitle),
                                toQString(message(model)), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("quit-unsaved-dialog"));
    box->setInformativeText(QStringLiteral("Discarding loses these changes."));
    UserText::makePlain(box);  // the message quotes the names of scripts and other work
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* save = box->addButton(QStringLiteral("Save All"), QMessageBox::AcceptRole);
    save->setObjectName(QStringLiteral("quit-unsaved-save"));
    QPushButton* discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("quit-unsaved-discard"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("quit-unsaved-cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // With the model as context, the connection ends if the model is destroyed first. A failed
    // save closes the box without quitting.
    QObject::connect(box, &QMessageBox::finished, &model, [&model, box, save, discard, quit = std::move(quit)] {
        QAbstractButton* clicked = box->clickedButton();
        if (clicked == discard || (clicked == save && saveAll(model))) quit();
    });
    box->open();
    return box;
}

}  // namespace kova

#include "moc_QuitQuestion.cpp"
