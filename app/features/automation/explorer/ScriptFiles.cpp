#include "features/automation/explorer/ScriptFiles.h"
#include "design/UserText.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include <QString>
#include <QStringDecoder>

#include "files/OutsideFile.h"
#include "files/ScriptTextCap.h"
#include "library/LibraryError.h"
#include "library/LibraryStore.h"
#include "library/ScriptFileFormat.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"
#include "shell/FilePanels.h"

namespace kova {

namespace {

struct ImportOutcome {
    std::vector<ScriptRecord> imported;
    std::vector<std::string> failures;  // one sentence each
};

// One file not imported, as the notice tells it: "a.kovadj cannot be read: it is a folder, not a
// file." for a file that could not be read, "b.kovadj: Script larger than 256 KB." for one that
// was read and refused (never "cannot read" about it), the library's own text for anything else.
std::string failureSentence(const std::filesystem::path& file, const std::exception_ptr& failure) {
    const std::string name = UserText::name(file.filename().string());
    std::string sentence;
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryError& error) {
        sentence = name + ": " + error.description();
        // The library's texts name the whole path; the notice names the file once.
        if (error.kind() == LibraryError::Kind::io) {
            for (const auto& [lead, told] :
                 {std::pair{"cannot read ", " cannot be read: "}, std::pair{"cannot import ", ": "}}) {
                const std::string prefix = lead + file.string() + ": ";
                if (error.message().starts_with(prefix))
                    sentence = name + told + error.message().substr(prefix.size());
            }
        }
    } catch (...) {
        sentence = name + ": " + ScriptFiles::messageOf(std::current_exception());
    }
    if (!sentence.ends_with('.')) sentence += '.';
    return sentence;
}

// What an import says: "Imported n scripts", then, when some were not, how many and each of them
// with its reason, so no refusal hides behind another.
std::string importNotice(std::size_t imported, const std::vector<std::string>& failures) {
    std::string notice = "Imported " + ScriptFiles::countedScripts(imported);
    if (failures.empty()) return notice;
    notice += "; " + std::to_string(failures.size()) + " not imported.";
    for (const std::string& failure : failures) notice += " " + failure;
    return notice;
}

struct BackupOutcome {
    std::optional<ScriptBackup> backup;
    std::string failure;
};

}  // namespace

std::string ScriptFiles::countedScripts(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " script" : " scripts");
}

std::string ScriptFiles::proposedFileName(const std::string& scriptName) {
    return ScriptFileFormat::fileName(scriptName) + "." + std::string(ScriptFileFormat::extension);
}

void ScriptFiles::exportRecord(const ScriptRecord& record, AppModel& model) {
    const std::optional<std::filesystem::path> target =
        model.filePanels().chooseScriptSaveLocation(proposedFileName(record.name));
    if (!target) return;
    std::string text = LibraryStore::scriptFileContents(record);
    const std::string name = record.name;
    model.runInBackground(
        nullptr,
        [target = *target, text = std::move(text)]() -> std::optional<std::string> {
            try {
                ScriptFileFormat::writeAtomically(target, text);
                return std::nullopt;
            } catch (...) {
                return ScriptFiles::messageOf(std::current_exception());
            }
        },
        [&model, name](std::optional<std::string> failure) {
            model.showNotice(failure ? *failure : "Exported \"" + UserText::name(name) + "\"");
        });
}

std::optional<std::string> ScriptFiles::readForEditor(const std::filesystem::path& path, std::string& failure,
                                                      std::stop_token stop, bool* notText, bool* refused) {
    const std::string opened =
        "The script " + UserText::name(path.filename().string()) + " could not be opened: ";
    std::string bytes;
    try {
        bytes = readOutsideFile(path, OutsideFileCaps::scriptFile, std::move(stop));
    } catch (const OutsideFileError& error) {
        failure = opened + (error.kind() == OutsideFileError::Kind::tooLarge ? std::string(ScriptTextCap::refusal)
                                                                             : std::string(error.what()) + ".");
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) {
        failure = opened + "it is not UTF-8 text.";
        if (notText) *notText = true;
        return std::nullopt;
    }
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    // A file the application wrote starts with its header: the script is what follows it, as an
    // import reads it. Anything else is script from the first byte.
    std::string source = ScriptFileFormat::parse(text.toStdString(), std::string()).source;
    // The editor's document turns every line ending into LF; do it here so a fresh file never
    // shows as edited.
    text = QString::fromStdString(source);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    text.replace(QChar(0x2028), QChar('\n'));
    text.replace(QChar(0x2029), QChar('\n'));
    source = text.toStdString();
    // Over the cap, or holding a NUL that the library would cut the script at: refused with the
    // reason. Lines too long for the editor are its own refusal, shown where it opens.
    if (const auto why = ScriptTextCap::storeBreach(source)) {
        failure = opened + std::string(*why);
        if (refused) *refused = true;
        return std::nullopt;
    }
    return source;
}

void ScriptFiles::exportActive(AppModel& model) {
    const std::optional<ScriptDocument> document = model.activeDocument();
    if (!document) return;
    ScriptRecord record;
    record.id = document->recordID.value_or(0);
    record.name = document->name;
    record.source = document->source;
    record.createdAt = record.updatedAt = LibraryDate::fromTimePoint(std::chrono::system_clock::now());
    record.origin = document->origin;
    if (document->recordID) {
        try {
            if (std::optional<ScriptRecord> stored = model.session().library().script(*document->recordID)) {
                record = *stored;
                record.source = document->source;
            }
        } catch (...) {
            // The export goes on with the document's own record: the file still holds its text.
        }
    }
    exportRecord(record, model);
}

void ScriptFiles::importScripts(AppModel& model) {
    std::vector<std::filesystem::path> files = model.filePanels().chooseScriptFiles(importMessage);
    if (files.empty()) return;
    LibraryStore* library = &model.session().library();
    // An imported script opens in a tab: a name an open tab already carries (an unsaved
    // "Untitled", say) is taken too, so two tabs never share a title.
    std::set<std::string> tabNames;
    for (const ScriptDocument& document : model.documents()) tabNames.insert(document.name);
    model.runInBackground(
        nullptr,
        [library, files = std::move(files), tabNames = std::move(tabNames), quit = model.shutdownToken()]() mutable {
            ImportOutcome outcome;
            for (const std::filesystem::path& file : files) {
                // The quit ends the import, also a file's read that its file system holds for good.
                if (quit.stop_requested()) break;
                try {
                    ScriptRecord record = library->importScript(file, quit);
                    const std::string base = record.name;
                    for (int n = 2; tabNames.contains(record.name); ++n)
                        record = library->renameScript(record.id, base + " " + std::to_string(n));
                    tabNames.insert(record.name);
                    outcome.imported.push_back(std::move(record));
                } catch (...) {
                    outcome.failures.push_back(failureSentence(file, std::current_exception()));
                }
            }
            return outcome;
        },
        [&model](ImportOutcome outcome) {
            model.raiseLibraryRevision();
            model.open(outcome.imported);
            // Every file not imported is named with its reason, after the count of those that
            // were: one refusal never hides the others.
            model.showNotice(importNotice(outcome.imported.size(), outcome.failures));
        });
}

void ScriptFiles::backupAll(AppModel& model) {
    const std::optional<std::filesystem::path> folder = model.filePanels().chooseBackupFolder(backupMessage);
    if (!folder) return;
    LibraryStore* library = &model.session().library();
    model.runInBackground(
        nullptr,
        [library, folder = *folder] {
            BackupOutcome outcome;
            try {
                outcome.backup = library->backupScripts(folder);
            } catch (const LibraryError& error) {
                outcome.failure = error.description();
            } catch (...) {
                outcome.failure =
                    LibraryError::io(ScriptFiles::messageOf(std::current_exception())).description();
            }
            return outcome;
        },
        [&model, folder = *folder](BackupOutcome outcome) {
            if (!outcome.backup) {
                model.showNotice(outcome.failure);
                return;
            }
            // Failed files are counted apart: reporting them as backed up would hide lost work.
            std::string notice =
                "Backed up " + countedScripts(outcome.backup->files.size()) + " to " +
                UserText::name(
                    (folder.has_filename() ? folder.filename() : folder.parent_path().filename()).string());
            if (!outcome.backup->failures.empty())
                notice += "; " + std::to_string(outcome.backup->failures.size()) +
                          " could not be written: " + outcome.backup->failures.front().error.description();
            model.showNotice(notice);
        });
}

std::string ScriptFiles::messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace kova
