#include "library/LibraryStore.h"

#include <utf8proc.h>

#include <set>
#include <system_error>

#include "files/NameRule.h"
#include "files/OutsideFile.h"
#include "files/ScriptTextCap.h"

namespace kova {

namespace {

std::string reason(const std::system_error& e) { return e.code().message(); }

std::string readWholeFile(const std::filesystem::path& from, std::stop_token stop) {
    try {
        return readOutsideFile(from, OutsideFileCaps::scriptFile, std::move(stop));
    } catch (const OutsideFileError& e) {
        if (e.kind() == OutsideFileError::Kind::cancelled) throw LibraryError::cancelled();
        // Over the cap the file could never compile: the compiler's own words say why.
        const std::string why =
            e.kind() == OutsideFileError::Kind::tooLarge ? std::string(ScriptTextCap::refusal) : std::string(e.what());
        throw LibraryError::io("cannot read " + from.string() + ": " + why);
    }
}

LibraryError writeFailure(const std::filesystem::path& file, const std::system_error& e) {
    return LibraryError::io("cannot write " + file.string() + ": " + reason(e));
}

// Locale-independent lower-casing, for telling file names apart in one back-up.
std::string lowered(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {  // file names are decoded text; copy anything else through
            out.push_back(static_cast<char>(*p));
            ++p;
            --left;
            continue;
        }
        utf8proc_uint8_t buffer[4];
        const auto m = utf8proc_encode_char(utf8proc_tolower(cp), buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(m));
        p += n;
        left -= n;
    }
    return out;
}

}  // namespace

std::string LibraryStore::scriptFileContents(const ScriptRecord& record) { return ScriptFileFormat::contents(record); }

void LibraryStore::exportScript(std::int64_t id, const std::filesystem::path& to) {
    const ScriptRecord record = read([&](SQLiteDatabase& db) { return loadScript(id, db); });
    try {
        ScriptFileFormat::writeAtomically(to, ScriptFileFormat::contents(record));
    } catch (const std::system_error& e) {
        throw writeFailure(to, e);
    }
}

ScriptRecord LibraryStore::importScript(const std::filesystem::path& from, std::stop_token stop) {
    // The file is read and parsed before the store is locked.
    std::string bytes = readWholeFile(from, std::move(stop));
    // Read as the editor opens a file: without a byte-order mark, and with the script's line
    // endings made LF, so what is stored is what the editor holds and the compiler counts.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    ScriptFileFormat::Contents parsed = ScriptFileFormat::parse(bytes, from.stem().string());
    parsed.source = ScriptTextCap::editorText(parsed.source);
    // The limits count the script the editor will hold, never the file's header: a script the
    // editor would refuse to open is not stored. The file was read; it is its text that is
    // refused.
    if (const auto why = ScriptTextCap::breach(parsed.source))
        throw LibraryError::io("cannot import " + from.string() + ": " + std::string(*why));
    // The header's name is the file's word too: one holding a NUL is refused, not stored as
    // (or numbered after) the name before it.
    if (NameRule::hasNul(parsed.name))
        throw LibraryError::io("cannot import " + from.string() + ": " + std::string(NameRule::nulRefusal));
    return write([&](SQLiteDatabase& db) {
        return insertScript(parsed.name, parsed.source, parsed.tags, std::nullopt, parsed.favorite,
                            parsed.origin, db);
    });
}

ScriptBackup LibraryStore::backupScripts(const std::filesystem::path& to) {
    const std::vector<ScriptRecord> all = scripts();
    std::error_code error;
    std::filesystem::create_directories(to, error);
    if (error) throw LibraryError::io("cannot create " + to.string() + ": " + error.message());

    ScriptBackup backup;
    std::set<std::string> used;  // lower-cased names given out in this back-up
    for (const ScriptRecord& record : all) {
        std::string name = ScriptFileFormat::fileName(record.name);
        if (!used.insert(lowered(name)).second) {
            // Taken in this back-up: tell the files apart by the script id, and should a script's
            // own name already have that form, by a further number.
            std::string candidate = ScriptFileFormat::withSuffix(name, " (" + std::to_string(record.id) + ")");
            for (int n = 2; !used.insert(lowered(candidate)).second; ++n)
                candidate = ScriptFileFormat::withSuffix(
                    name, " (" + std::to_string(record.id) + "-" + std::to_string(n) + ")");
            name = std::move(candidate);
        }
        const std::filesystem::path file = to / (name + "." + std::string(scriptFileExtension));
        try {
            ScriptFileFormat::writeAtomically(file, ScriptFileFormat::contents(record));
            backup.files.push_back(file);
        } catch (const std::system_error& e) {
            backup.failures.push_back({record.id, file, writeFailure(file, e)});
        }
    }
    return backup;
}

}  // namespace kova
