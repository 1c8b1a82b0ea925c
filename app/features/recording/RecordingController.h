#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/AudioExporter.h"
#include "engine/AudioFileFormat.h"
#include "features/recording/RecordingFiles.h"

class QTimer;

namespace kova {

class AppModel;

// The progress of one export, written by the exporter's thread after each block and read by the
// main thread's poller; nothing else crosses between the two.
class RecordingProgressBox {
public:
    void store(double value) {
        const std::lock_guard lock(mutex_);
        stored_ = value;
    }
    double load() {
        const std::lock_guard lock(mutex_);
        return stored_;
    }

private:
    std::mutex mutex_;
    double stored_ = 0;
};

// The take the user chose and the export they set up for it (trim, fades, level, format, the file
// name typed), as the Recording screen's last visit left them (KeptWork).
struct RecordingExportSetup {
    std::optional<std::filesystem::path> selection;
    double trimStart = 0;
    double trimEnd = 0;
    double fadeIn = 0;
    double fadeOut = 0;
    double gainDB = 0;
    bool normalize = false;
    AudioFileFormat format = AudioFileFormat::wav24;
    std::string fileName;
};

// The state of the Recording screen: the takes and exported files of the Recordings folder, the
// selected take with its overview, the settings of the next export, a running export's progress,
// report or error, and the take waiting for the Trash confirmation.
//
// Design: a main-thread QObject made by the screen for one visit; the selected take and its export
// settings are handed from one visit's controller to the next through the model
// (RecordingExportSetup), so leaving the screen loses none of them. Observed fields signal only
// when an assignment changed them. Scans and overviews run on the model's task pool, each export
// on the exports' own worker, all with copies of what they need; results come back to the main
// thread only while the controller lives. A scan is applied only while it is the newest one
// (`scanGeneration`), an overview only while its take is still selected, and a second export is
// refused while one runs. Export progress crosses threads only through a RecordingProgressBox
// that a 60 ms timer reads.
class RecordingController : public QObject {
    Q_OBJECT

public:
    static constexpr int overviewColumns = 1400;
    static constexpr double minimumTrim = 0.05;          // seconds between the two trim points
    static constexpr double wholeTakeTolerance = 0.0005;  // seconds: closer to an edge is the edge
    static constexpr double normalizePeakDB = -1.0;
    static constexpr int progressPollMillis = 60;

    // What tests replace: the file manager, the folder opener and the Trash, and a hook each scan
    // calls first on its worker thread with its generation (to hold one back).
    struct Seams {
        std::function<void(std::int64_t generation)> beforeScan;
        std::function<void(const std::filesystem::path&)> reveal;
        std::function<bool(const std::filesystem::path&)> openFolder;  // false: nothing answered
        std::function<void(const std::filesystem::path&)> moveToTrash;  // throws with a message
    };

    explicit RecordingController(AppModel& model, QObject* parent = nullptr);
    ~RecordingController() override;
    RecordingController(const RecordingController&) = delete;
    RecordingController& operator=(const RecordingController&) = delete;

    void setSeams(Seams seams);

    // ---- Observed
    const std::vector<RecordingTake>& takes() const { return takes_; }
    const std::vector<ExportedFile>& exports() const { return exports_; }
    const std::optional<std::filesystem::path>& selection() const { return setup_.selection; }
    const std::optional<TakeOverview>& overview() const { return overview_; }
    bool overviewLoading() const { return overviewLoading_; }
    std::int64_t freeBytes() const { return freeBytes_; }
    const std::optional<RecordingTake>& deleteRequest() const { return deleteRequest_; }
    double trimStart() const { return setup_.trimStart; }
    double trimEnd() const { return setup_.trimEnd; }
    double fadeIn() const { return setup_.fadeIn; }
    double fadeOut() const { return setup_.fadeOut; }
    double gainDB() const { return setup_.gainDB; }
    bool normalize() const { return setup_.normalize; }
    AudioFileFormat format() const { return setup_.format; }
    const std::string& fileName() const { return setup_.fileName; }
    bool exporting() const { return exporting_; }
    double exportProgress() const { return exportProgress_; }
    const std::optional<ExportReport>& report() const { return report_; }
    const std::optional<AudioFileFormat>& reportFormat() const { return reportFormat_; }
    const std::optional<std::string>& exportError() const { return exportError_; }

    // Bound directly by the panels (no rules of their own).
    void setDeleteRequest(const std::optional<RecordingTake>& take);
    void setTrimStart(double seconds);  // "Whole Take" only; everything else goes through setTrim
    void setTrimEnd(double seconds);
    void setFadeIn(double seconds);
    void setFadeOut(double seconds);
    void setGainDB(double db);
    void setNormalize(bool on);
    void setFormat(AudioFileFormat format);
    void setFileName(const std::string& name);

    // ---- Not observed
    bool selectNewestAfterScan = false;
    std::int64_t scanGeneration() const { return scanGeneration_; }
    // How many scans and exports have been applied or dropped (tests wait on these).
    std::int64_t finishedScans() const { return finishedScans_; }
    std::int64_t finishedExports() const { return finishedExports_; }

    // ---- Derived
    std::optional<RecordingTake> selectedTake() const;
    ExportOptions options() const;
    std::string safeFileName() const;
    // The format named by the settings ("record.format"), wav24 when it names none.
    static AudioFileFormat defaultFormat(const AppModel& model);

    // ---- Operations
    void refresh();
    void select(const RecordingTake& take, AudioFileFormat defaultFormat);
    void loadOverview();
    // NaN start counts as 0, NaN end as the take's duration; nothing without a selected take.
    void setTrim(std::optional<double> start, std::optional<double> end);
    void chooseDestinationAndExport();
    void exportTo(const std::filesystem::path& destination);
    void confirmDelete();
    void reveal(const std::filesystem::path& file);
    void revealFolder();
    std::filesystem::path recordingsFolder() const;

Q_SIGNALS:
    void takesChanged();
    void exportsChanged();
    void selectionChanged();
    void overviewChanged();
    void overviewLoadingChanged();
    void freeBytesChanged();
    void deleteRequestChanged();
    void trimStartChanged();
    void trimEndChanged();
    void fadeInChanged();
    void fadeOutChanged();
    void gainDBChanged();
    void normalizeChanged();
    void formatChanged();
    void fileNameChanged();
    void exportingChanged();
    void exportProgressChanged();
    void reportChanged();
    void reportFormatChanged();
    void exportErrorChanged();

private:
    template <typename T>
    bool assign(T& field, const T& value, void (RecordingController::*changed)()) {
        if (field == value) return false;
        field = value;
        Q_EMIT(this->*changed)();
        return true;
    }
    // The same, taking the value: a scan's lists are moved in, not copied (each path copied is
    // a string per part of it, ten thousand takes a slice of the interface thread).
    template <typename T>
    bool assign(T& field, T&& value, void (RecordingController::*changed)()) {
        if (field == value) return false;
        field = std::move(value);
        Q_EMIT(this->*changed)();
        return true;
    }
    void applyScan(std::int64_t generation, RecordingScan scan, std::int64_t free);
    void finishExport(std::optional<ExportReport> report, std::optional<std::string> error);
    static std::string cacheKey(const RecordingTake& take);

    AppModel& model_;
    Seams seams_;

    std::vector<RecordingTake> takes_;
    std::vector<ExportedFile> exports_;
    RecordingExportSetup setup_;  // the selected take and its export settings
    std::optional<TakeOverview> overview_;
    bool overviewLoading_ = false;
    std::int64_t freeBytes_ = 0;
    std::optional<RecordingTake> deleteRequest_;
    bool exporting_ = false;
    double exportProgress_ = 0;
    std::optional<ExportReport> report_;
    std::optional<AudioFileFormat> reportFormat_;
    std::optional<std::string> exportError_;

    std::map<std::string, TakeOverview> cache_;
    std::int64_t scanGeneration_ = 0;
    std::int64_t finishedScans_ = 0;
    std::int64_t finishedExports_ = 0;
    std::shared_ptr<RecordingProgressBox> progressBox_;
    std::optional<AudioFileFormat> runningFormat_;
    QTimer* progressPoll_;
};

}  // namespace kova
