/*
 * Keeps the state behind the Recording screen and carries out its scans, overviews, exports and
 * deletions. refresh() scans the folder in the background and applyScan() takes in the newest
 * result; the selection is stored as a path and resolved against that list by selectedTake(), on
 * which the overview, trimming and export depend. An export takes a snapshot of the settings in
 * options(), runs on a separate worker and ends in finishExport(), which scans again. Fields
 * change through assign(), so observers hear of real changes only. The selection and export
 * settings outlive the controller: the destructor stores them in the model and the next
 * constructor reads them back.
 */
#include "features/recording/RecordingController.h"
#include "design/UserText.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>
#include <utility>

#include "features/common/KeptWork.h"
#include "midi/WorkQueue.h"
#include "script/tools/ToolText.h"
#include "shell/AppModel.h"
#include "shell/FileReveal.h"
#include "shell/Trash.h"

namespace kova {

namespace {

// Exports run one after another on a worker of their own, never on the model's pool, so a long
// render leaves scans and overviews free. It lives as long as the process: an export that is
// still running when its screen goes away writes its file all the same, and the screen's next
// visit lists it. It is never joined, so quitting does not wait for a long render either.
WorkQueue& exportWorker() {
    // Held by a pointer that is never deleted, so no destructor runs at process exit; a plain
    // static object would be destroyed there.
    static WorkQueue* const worker = new WorkQueue("kova.recording.export");
    return *worker;
}

// Infinity takes the fallback as well as NaN. This has to come before std::min and std::max, whose
// result for a NaN depends on the order of the arguments.
double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

// Restores the kept setup but starts no scan: until a refresh() has been applied, takes_ is empty
// and a restored selection resolves to no take.
RecordingController::RecordingController(AppModel& model, QObject* parent)
    : QObject(parent),
      model_(model),
      // The take and the export the last visit set up; a take gone meanwhile is let go of by the scan.
      setup_(KeptWork<RecordingExportSetup>::of(model)),
      progressPoll_(new QTimer(this)) {
    progressPoll_->setInterval(progressPollMillis);
    connect(progressPoll_, &QTimer::timeout, this, [this] {
        // The box exists only while an export of this controller runs, so a tick without one
        // changes nothing.
        if (progressBox_) assign(exportProgress_, progressBox_->load(), &RecordingController::exportProgressChanged);
    });
}

// The setup is written back only here, so a controller made before this one is destroyed does not
// see its last changes. The model must still be alive at this point.
RecordingController::~RecordingController() { KeptWork<RecordingExportSetup>::of(model_) = setup_; }

// An empty member leaves the real behaviour in place. refresh() copies the scan hook when it is
// called, so a hook set later misses scans already started.
void RecordingController::setSeams(Seams seams) { seams_ = std::move(seams); }

// ---- Bound fields

void RecordingController::setDeleteRequest(const std::optional<RecordingTake>& take) {
    assign(deleteRequest_, take, &RecordingController::deleteRequestChanged);
}
// Stores the value without the limits setTrim() applies, so the caller must pass a point that fits
// the take.
void RecordingController::setTrimStart(double seconds) {
    assign(setup_.trimStart, seconds, &RecordingController::trimStartChanged);
}
void RecordingController::setTrimEnd(double seconds) {
    assign(setup_.trimEnd, seconds, &RecordingController::trimEndChanged);
}
// Kept as entered, since options() does the limiting. A 15 s fade on a 10 s range exports as 10 s,
// and is 15 s again once the range is long enough.
void RecordingController::setFadeIn(double seconds) {
    assign(setup_.fadeIn, seconds, &RecordingController::fadeInChanged);
}
void RecordingController::setFadeOut(double seconds) {
    assign(setup_.fadeOut, seconds, &RecordingController::fadeOutChanged);
}
void RecordingController::setGainDB(double db) {
    assign(setup_.gainDB, db, &RecordingController::gainDBChanged);
}
void RecordingController::setNormalize(bool on) {
    assign(setup_.normalize, on, &RecordingController::normalizeChanged);
}
void RecordingController::setFormat(AudioFileFormat format) {
    assign(setup_.format, format, &RecordingController::formatChanged);
}
// Holds the raw text, which may be empty or contain separators; safeFileName() cleans it when a
// name is needed.
void RecordingController::setFileName(const std::string& name) {
    assign(setup_.fileName, name, &RecordingController::fileNameChanged);
}

// ---- Derived

std::optional<RecordingTake> RecordingController::selectedTake() const {
    // Returns a copy, so the caller's take stays valid when a later scan replaces the list. A
    // selected path that is not in the list gives none, just like no selection.
    if (!setup_.selection) return std::nullopt;
    for (const RecordingTake& take : takes_)
        if (take.url == *setup_.selection) return take;
    return std::nullopt;
}

ExportOptions RecordingController::options() const {
    ExportOptions options;
    options.format = setup_.format;
    if (const std::optional<RecordingTake> take = selectedTake()) {
        // A range is set only when a trim point really cuts something off. With a 180 s take, an
        // end of 179.9998 lies within the tolerance and exports the whole take, while an end of
        // 170 gives the range 0 to 170.
        if (setup_.trimStart > wholeTakeTolerance || setup_.trimEnd < take->duration - wholeTakeTolerance)
            options.range = SecondsRange{setup_.trimStart, std::max(setup_.trimStart, setup_.trimEnd)};
    }
    // Bounds both fades below; an end before the start counts as length 0, which removes the
    // fades.
    const double length = std::max(setup_.trimEnd - setup_.trimStart, 0.0);
    // A fade is never longer than what is exported; one that is no number is no fade.
    options.fadeIn = std::min(std::max(finiteOr(setup_.fadeIn, 0), 0.0), length);
    options.fadeOut = std::min(std::max(finiteOr(setup_.fadeOut, 0), 0.0), length);
    options.gainDB = setup_.gainDB;
    // The peak target is left unset without normalizing; the gain is passed on in either case.
    if (setup_.normalize) options.normalizePeakDB = normalizePeakDB;
    return options;
}

std::string RecordingController::safeFileName() const {
    // Every Unicode space separator and tab, so a name of non-breaking spaces alone is no name;
    // line breaks stay.
    std::string name(ToolText::trimHorizontal(setup_.fileName));
    // Slashes and colons would act as path separators on some systems: "Set 1/2: live" becomes
    // "Set 1-2- live".
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), ':', '-');
    if (!name.empty()) return name;
    // An empty name falls back to the name of the take without its extension, and to a fixed word
    // when no take is selected.
    if (const std::optional<RecordingTake> take = selectedTake()) return take->url.stem().string();
    return "Recording";
}

AudioFileFormat RecordingController::defaultFormat(const AppModel& model) {
    return audioFileFormatFromString(model.settings().exportFormatRaw()).value_or(AudioFileFormat::wav24);
}

std::filesystem::path RecordingController::recordingsFolder() const {
    return model_.session().directories().recordings();
}

// The size is part of the key so that a file replaced under the same name by one of another size
// gets a new overview and not the cached one.
std::string RecordingController::cacheKey(const RecordingTake& take) {
    return take.url.string() + "|" + std::to_string(take.size);
}

// ---- Refresh

void RecordingController::refresh() {
    const std::filesystem::path folder = recordingsFolder();
    std::optional<std::filesystem::path> active;
    // Read here on the main thread and handed to the worker as a copy, because the worker must not
    // touch the model.
    if (model_.recording().isRecording) active = model_.recording().url;
    // Raising the number makes each scan still running out of date; applyScan() compares against
    // it.
    const std::int64_t generation = ++scanGeneration_;
    struct Result {
        RecordingScan scan;
        std::int64_t free = 0;
    };
    const bool started = model_.runInBackground(
        this,
        [folder, active, generation, before = seams_.beforeScan] {
            if (before) before(generation);
            return Result{RecordingFiles::scan(folder, active), RecordingFiles::freeBytes(folder)};
        },
        [this, generation](Result result) { applyScan(generation, std::move(result.scan), result.free); });
    // A scan that could not be started never reaches applyScan(), so it is counted here for those
    // who wait on the number.
    if (!started) ++finishedScans_;
}

void RecordingController::applyScan(std::int64_t generation, RecordingScan scan, std::int64_t free) {
    // Counted before the check below, so that dropped scans count too.
    ++finishedScans_;
    // Scans may finish out of order: if scan 5 is applied first, scan 4 arriving later no longer
    // matches and cannot bring back an older list.
    if (generation != scanGeneration_) return;
    assign(takes_, std::move(scan.takes), &RecordingController::takesChanged);
    assign(exports_, std::move(scan.exports), &RecordingController::exportsChanged);
    assign(freeBytes_, free, &RecordingController::freeBytesChanged);
    // The request stays set while the folder has no takes, so a later scan can still fulfil it.
    // The first entry is taken as the newest, which relies on the order the scan delivers.
    if (selectNewestAfterScan && !takes_.empty()) {
        selectNewestAfterScan = false;
        select(takes_.front(), defaultFormat(model_));
    }
    // Needs the new list in place, since selectedTake() searches it. Only the selection and what
    // was shown for it are cleared; the trim and the other settings stay until select() resets
    // them.
    if (setup_.selection && !selectedTake()) {
        assign(setup_.selection, std::optional<std::filesystem::path>(),
               &RecordingController::selectionChanged);
        assign(overview_, std::optional<TakeOverview>(), &RecordingController::overviewChanged);
        assign(report_, std::optional<ExportReport>(), &RecordingController::reportChanged);
    }
}

// ---- Selection and overview

void RecordingController::select(const RecordingTake& take, AudioFileFormat format) {
    // Choosing the selected take again must not reset the trim, fades and name already set up for
    // it.
    if (setup_.selection == take.url) return;
    // The old take's overview goes first: the new selection's signal loads the new one, at once
    // when it is cached, and nothing below may clear it again.
    assign(overview_, std::optional<TakeOverview>(), &RecordingController::overviewChanged);
    assign(setup_.selection, std::optional(take.url), &RecordingController::selectionChanged);
    assign(setup_.trimStart, 0.0, &RecordingController::trimStartChanged);
    // With the start at 0 and the end at the duration, options() sees an untrimmed take and sets
    // no range.
    assign(setup_.trimEnd, take.duration, &RecordingController::trimEndChanged);
    assign(setup_.fadeIn, 0.0, &RecordingController::fadeInChanged);
    assign(setup_.fadeOut, 0.0, &RecordingController::fadeOutChanged);
    assign(setup_.gainDB, 0.0, &RecordingController::gainDBChanged);
    assign(setup_.normalize, false, &RecordingController::normalizeChanged);
    assign(setup_.format, format, &RecordingController::formatChanged);
    assign(setup_.fileName, take.url.stem().string(), &RecordingController::fileNameChanged);
    assign(report_, std::optional<ExportReport>(), &RecordingController::reportChanged);
    assign(exportError_, std::optional<std::string>(), &RecordingController::exportErrorChanged);
}

void RecordingController::loadOverview() {
    const std::optional<RecordingTake> take = selectedTake();
    if (!take) {
        assign(overview_, std::optional<TakeOverview>(), &RecordingController::overviewChanged);
        return;
    }
    const std::string key = cacheKey(*take);
    // A cached overview is shown at once, without the loading state or a background task.
    if (const auto cached = cache_.find(key); cached != cache_.end()) {
        assign(overview_, std::optional(cached->second), &RecordingController::overviewChanged);
        return;
    }
    assign(overviewLoading_, true, &RecordingController::overviewLoadingChanged);
    const std::filesystem::path file = take->url;
    model_.runInBackground(
        this,
        [file]() -> std::optional<TakeOverview> {
            try {
                return RecordingFiles::overview(file, overviewColumns);
            } catch (const std::exception&) {
                // A file that cannot be read gives no overview. Nothing is cached for it, so the
                // next call tries again.
                return std::nullopt;
            }
        },
        [this, file, key](std::optional<TakeOverview> result) {
            // Comes before the selection check, so a result that is then dropped still ends the
            // loading state.
            assign(overviewLoading_, false, &RecordingController::overviewLoadingChanged);
            // The user may have chosen another take meanwhile; its overview must not be replaced
            // by this one.
            if (setup_.selection != file) return;
            if (result) cache_[key] = *result;
            assign(overview_, result, &RecordingController::overviewChanged);
        });
}

void RecordingController::setTrim(std::optional<double> start, std::optional<double> end) {
    const std::optional<RecordingTake> take = selectedTake();
    if (!take) return;
    const double duration = take->duration;
    // The start is applied first, against the end as it was before this call. With a trim of 0 to
    // 10, a start of 12 becomes 9.95. Moving both points to 20 and 30 in one call therefore gives
    // 9.95 to 30.
    if (start) {
        const double value = std::isnan(*start) ? 0.0 : *start;
        assign(setup_.trimStart, std::min(std::max(value, 0.0), std::max(setup_.trimEnd - minimumTrim, 0.0)),
               &RecordingController::trimStartChanged);
    }
    if (end) {
        const double value = std::isnan(*end) ? duration : *end;
        // Keeps the end at least minimumTrim after the start but within the take: with the start
        // at 3, an end of 1 becomes 3.05. In a take shorter than that gap the end stays at the
        // duration.
        assign(setup_.trimEnd,
               std::max(std::min(value, duration), std::min(setup_.trimStart + minimumTrim, duration)),
               &RecordingController::trimEndChanged);
    }
}

// ---- Export

void RecordingController::chooseDestinationAndExport() {
    if (!selectedTake() || exporting_) return;
    const std::string extension(fileExtension(setup_.format));
    SaveRequest request;
    request.title = "Export Take";
    request.folder = recordingsFolder();
    request.suggestedName = safeFileName() + "." + extension;
    request.typeName = std::string(displayName(setup_.format));
    request.extension = extension;
    std::optional<std::filesystem::path> chosen = model_.filePanels().chooseSaveLocation(request);
    // No answer means the user cancelled; a path without a file name, such as one ending in a
    // slash, cannot be written to either.
    if (!chosen || chosen->filename().empty()) return;
    // The file gets the extension its contents have, whatever chooser answered.
    exportTo(withExtension(*chosen, extension));
}

void RecordingController::exportTo(const std::filesystem::path& destination) {
    const std::optional<RecordingTake> take = selectedTake();
    // Checked again although the chooser path has done so, because this is also called directly
    // and the state may have changed while the panel was open. The flag belongs to this
    // controller: an export left running by an earlier visit does not refuse a new one, which
    // waits in the worker's queue.
    if (!take || exporting_) return;
    // Taken once at the start, so changes made on the screen during the export do not affect it.
    const ExportOptions options = this->options();
    assign(exporting_, true, &RecordingController::exportingChanged);
    assign(exportProgress_, 0.0, &RecordingController::exportProgressChanged);
    assign(report_, std::optional<ExportReport>(), &RecordingController::reportChanged);
    assign(exportError_, std::optional<std::string>(), &RecordingController::exportErrorChanged);
    // Each export gets its own box, shared with the worker, so the worker can go on storing
    // progress after this controller is gone.
    auto box = std::make_shared<RecordingProgressBox>();
    progressBox_ = box;
    // Remembered apart from the setup, because the user may pick another format before the report
    // arrives.
    runningFormat_ = options.format;
    progressPoll_->start();

    // Brings the result back to the main thread and drops it when the controller no longer exists,
    // so the worker needs no pointer of its own to this object.
    auto finish = AppModel::guardedReturn(
        this, [this](std::optional<ExportReport> report, std::optional<std::string> error) {
            finishExport(std::move(report), std::move(error));
        });
    const std::filesystem::path source = take->url;
    const bool queued = exportWorker().submit([source, destination, options, box, finish] {
        try {
            ExportReport report = AudioExporter::exportFile(source, destination, options,
                                                            [box](double fraction) { box->store(fraction); });
            finish(std::optional(std::move(report)), std::optional<std::string>());
        } catch (const std::exception& error) {
            // Failures are returned as text, so finish is called here too and the screen leaves
            // its exporting state.
            finish(std::optional<ExportReport>(), std::optional<std::string>(error.what()));
        }
    });
    // Goes through the normal ending, which stops the timer and clears the exporting flag set
    // above.
    if (!queued) finishExport(std::nullopt, std::string("The export could not be started."));
}

void RecordingController::finishExport(std::optional<ExportReport> report, std::optional<std::string> error) {
    progressPoll_->stop();
    // A failure keeps the last fraction the poller copied; a success ends at 1 even when the
    // poller never saw the last block.
    if (report) assign(exportProgress_, 1.0, &RecordingController::exportProgressChanged);
    progressBox_.reset();
    assign(exporting_, false, &RecordingController::exportingChanged);
    if (report) {
        const std::string name = report->url.filename().string();
        assign(report_, report, &RecordingController::reportChanged);
        assign(reportFormat_, runningFormat_, &RecordingController::reportFormatChanged);
        model_.showNotice("Exported \"" + UserText::name(name) + "\"");
    } else {
        assign(exportError_, error, &RecordingController::exportErrorChanged);
    }
    // Cleared only after the report's format has been taken from it.
    runningFormat_.reset();
    ++finishedExports_;
    // Scans again so that a file written to the Recordings folder appears in the list of exports.
    refresh();
}

// ---- Trash and reveal

void RecordingController::confirmDelete() {
    if (!deleteRequest_) return;
    // Copied first, because the next line empties the request it comes from.
    const RecordingTake take = *deleteRequest_;
    // Emptied before the move, so the confirmation closes even when the move fails.
    assign(deleteRequest_, std::optional<RecordingTake>(), &RecordingController::deleteRequestChanged);
    try {
        if (seams_.moveToTrash)
            seams_.moveToTrash(take.url);
        else
            Trash::moveToTrash(take.url);
    } catch (const std::exception& error) {
        // After a failure the take is still there, so the selection and its overview are kept.
        model_.showNotice(error.what());
        return;
    }
    // Cleared at once rather than by the scan that follows, so the screen does not offer a take
    // that has gone while that scan runs.
    if (setup_.selection == take.url) {
        assign(setup_.selection, std::optional<std::filesystem::path>(),
               &RecordingController::selectionChanged);
        assign(overview_, std::optional<TakeOverview>(), &RecordingController::overviewChanged);
        assign(report_, std::optional<ExportReport>(), &RecordingController::reportChanged);
    }
    refresh();
}

void RecordingController::reveal(const std::filesystem::path& file) {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // missing and nothing is shown.
    if (!std::filesystem::exists(file, error)) return;
    if (seams_.reveal)
        seams_.reveal(file);
    else
        FileReveal().showItems({file});
}

void RecordingController::revealFolder() {
    const std::filesystem::path folder = recordingsFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);  // a failure still opens what can be opened
    const bool opened = seams_.openFolder
                            ? seams_.openFolder(folder)
                            : QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    // Without a desktop's file manager the click would otherwise do nothing at all.
    if (!opened)
        model_.showNotice("No file manager answered. The recordings are in " + UserText::name(folder.string()));
}

}  // namespace kova

#include "moc_RecordingController.cpp"
