// Script documents of the application model and their saving into the script library.
#include "shell/AppModel.h"
#include "design/UserText.h"

#include "files/ScriptTextCap.h"
#include "library/LibraryError.h"
#include "library/LibraryStore.h"

#include <unordered_map>

namespace kova {


// Keeps the list of open script documents and the id of the active one, and moves their text to
// and from the script library. Changes to the list are made on a copy that is handed over whole
// through setDocuments, so the change goes through one place and its signal. Documents enter as
// new text or from library records, with line endings normalized. Saving edits a copy of the
// active document and writes it back into the list only once the library has accepted it.
void AppModel::setDocuments(std::vector<ScriptDocument> documents) {
    assign(documents_, documents, &AppModel::documentsChanged);
}

// The id is not checked against the list. One that matches no open document makes activeDocument()
// return nothing.
void AppModel::setActiveDocumentID(const std::optional<QUuid>& id) {
    assign(activeDocumentID_, id, &AppModel::activeDocumentIDChanged);
}

// Adds a document with no library record behind it and makes it active. The name is made unique
// among the open documents only; the library's names are checked when it is saved.
QUuid AppModel::newDocument(const std::string& name, const std::string& source, ScriptRecord::Origin origin) {
    const auto taken = [&](const std::string& candidate) {
        return std::any_of(documents_.begin(), documents_.end(),
                           [&](const ScriptDocument& d) { return d.name == candidate; });
    };
    std::string unique = name;
    // Counting starts at 2: with "Mix" and "Mix 2" open, a further "Mix" becomes "Mix 3".
    for (int n = 2; taken(unique); ++n) unique = name + " " + std::to_string(n);

    ScriptDocument document;
    document.id = QUuid::createUuid();
    document.name = unique;
    document.source = normalizedLineEndings(source);
    document.origin = origin;
    // Only an untouched template counts as saved; anything handed in counts as changed.
    if (origin == ScriptRecord::Origin::user && document.source == newScriptTemplate)
        document.savedSource = document.source;
    std::vector<ScriptDocument> documents = documents_;
    documents.push_back(document);
    setDocuments(std::move(documents));
    setActiveDocumentID(document.id);
    return document.id;
}

// Returns a copy, so a change to it reaches the list only through setActiveDocument().
std::optional<ScriptDocument> AppModel::activeDocument() const {
    if (!activeDocumentID_) return std::nullopt;
    for (const ScriptDocument& document : documents_)
        if (document.id == *activeDocumentID_) return document;
    return std::nullopt;
}

// Replaces the open document that has the same id, whether or not it is the active one. An empty
// argument or an id no longer open changes nothing.
void AppModel::setActiveDocument(const std::optional<ScriptDocument>& document) {
    if (!document) return;
    std::vector<ScriptDocument> documents = documents_;
    for (ScriptDocument& existing : documents) {
        if (existing.id == document->id) {
            existing = *document;
            // The list is moved from here, so the loop must not go on; the return below ends it.
            setDocuments(std::move(documents));
            return;
        }
    }
}

void AppModel::open(const ScriptRecord& record) { open(std::vector<ScriptRecord>{record}); }

void AppModel::open(const std::vector<ScriptRecord>& records) {
    // One new list for all of them: an import of thousands of files is one change, not one per
    // file (each copied the whole list and had every tab shown again).
    std::vector<ScriptDocument> documents = documents_;
    // Maps each record to its open document, so a record is never opened in a second tab by this
    // call.
    std::unordered_map<std::int64_t, QUuid> openByRecord;
    for (const ScriptDocument& document : documents)
        if (document.recordID) openByRecord.emplace(*document.recordID, document.id);
    std::optional<QUuid> active;
    for (const ScriptRecord& record : records) {
        if (const auto open = openByRecord.find(record.id); open != openByRecord.end()) {
            // The open document keeps its text, unsaved edits included; it only comes to the
            // front. With several records, the last one in the list ends up active.
            active = open->second;
            continue;
        }
        ScriptDocument document;
        document.id = QUuid::createUuid();
        document.name = record.name;
        document.source = normalizedLineEndings(record.source);
        document.recordID = record.id;
        document.recordUpdatedAt = record.updatedAt;
        document.savedSource = document.source;
        document.origin = record.origin;
        active = document.id;
        // Entered at once, so a record listed twice in the same call opens one document.
        openByRecord.emplace(record.id, document.id);
        documents.push_back(std::move(document));
    }
    setDocuments(std::move(documents));
    // Set after the list, so the id already names a document in it. An empty request leaves the
    // active document as it was.
    if (active) setActiveDocumentID(active);
}

void AppModel::openInEditor(const std::string& name, const std::string& source, ScriptRecord::Origin origin) {
    // A text handed to the editor (the builder's, an assistant's, a generated one) keeps the rules
    // every edit keeps: one the editor would refuse never becomes a document.
    if (const auto why = ScriptTextCap::breach(source)) {
        showNotice("Not opened: " + std::string(*why));
        return;
    }
    newDocument(name, source, origin);
    setSection(AppSection::automation);
}

// Closes without asking about unsaved text. An unknown id does nothing.
void AppModel::close(const QUuid& id) {
    std::vector<ScriptDocument> documents = documents_;
    const auto removed = std::remove_if(documents.begin(), documents.end(),
                                        [&](const ScriptDocument& d) { return d.id == id; });
    if (removed == documents.end()) return;
    documents.erase(removed, documents.end());
    const bool wasActive = activeDocumentID_ == id;
    std::optional<QUuid> nextActive = activeDocumentID_;
    // Read before the list is moved away below. Closing the active document activates the last one
    // left; closing another keeps the active one.
    if (wasActive) nextActive = documents.empty() ? std::nullopt : std::optional<QUuid>(documents.back().id);
    setDocuments(std::move(documents));
    setActiveDocumentID(nextActive);
    // The list never stays empty after a close: a fresh template takes the place of the last
    // document.
    if (documents_.empty()) newDocument("Untitled", newScriptTemplate, ScriptRecord::Origin::user);
}

// Returns true only when the library took the text. Without a name, a document that has a record
// updates it; a given name always creates a record.
bool AppModel::saveActiveDocument(const std::optional<std::string>& name) {
    std::optional<ScriptDocument> document = activeDocument();
    if (!document) return false;
    // The store refuses such a text too (over the cap, or holding a NUL it would cut the script
    // at); saying so here keeps the notice plain.
    if (const auto why = ScriptTextCap::storeBreach(document->source)) {
        showNotice("Not saved: " + std::string(*why));
        return false;
    }
    LibraryStore& library = session_->library();
    try {
        if (!name && document->recordID && document->recordUpdatedAt) {
            // The update time last seen goes along, so the store can tell whether the record
            // changed since and report a conflict.
            const ScriptRecord saved = library.saveScript(*document->recordID, document->source,
                                                          *document->recordUpdatedAt);
            // The next save must send this new time, not the one from before this save.
            document->recordUpdatedAt = saved.updatedAt;
        } else {
            const std::string scriptName = name ? *name : document->name;
            const std::optional<ScriptRecord> existing = library.scriptNamed(scriptName);
            // A document without a record has an empty recordID, which differs from every id, so
            // any script of that name stops it.
            if (existing && existing->id != document->recordID) {
                showNotice("A script named \"" + UserText::name(scriptName) + "\" already exists. Choose another name.");
                return false;
            }
            const ScriptRecord created = library.createScript(
                scriptName, document->source, {}, false,
                document->origin == ScriptRecord::Origin::ai ? ScriptRecord::Origin::ai : ScriptRecord::Origin::user);
            // From here the document belongs to the new record, and the next save without a name
            // updates that one.
            document->recordID = created.id;
            document->recordUpdatedAt = created.updatedAt;
            document->name = created.name;
        }
    } catch (const LibraryError& error) {
        if (error.kind() == LibraryError::Kind::conflict)
            showNotice("This script changed in the library since you opened it. Use Save As to keep both versions.");
        else
            showNotice(error.description());
        return false;
    }
    // Reached only after success; a failed save leaves the listed document and its saved text
    // untouched.
    document->savedSource = document->source;
    setActiveDocument(document);
    raiseLibraryRevision();
    showNotice("Saved \"" + UserText::name(document->name) + "\"");
    return true;
}

}  // namespace kova
