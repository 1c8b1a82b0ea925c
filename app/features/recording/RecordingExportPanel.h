#pragma once

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

#include "design/Panel.h"
#include "engine/AudioExporter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;
class QSlider;

namespace kova {

class ProgressBar;

class AppModel;
class EmptyState;
class RecordingController;
class RecordingNote;
class RecordingPathText;
class ProminentButton;
class RecordingSmallButton;
class RecordingTrimWaveform;
class SymbolText;
class TokenLabel;

// A time in seconds typed in the user's locale: shown with two fraction digits, committed only
// when the entry is a finite number, never overwritten while the user is editing it. It neither
// clamps nor validates; whoever it commits to does.
class SecondsField : public QLineEdit {
    Q_OBJECT
public:
    SecondsField(std::function<void(double)> commit, QWidget* parent = nullptr);
    // Shows the value unless the user is typing in the field; `replaceTyping` shows it anyway and
    // drops the typed text, which then is never committed (it was meant for another take).
    void setValue(double seconds, bool replaceTyping = false);
    // The number an entry stands for in the user's locale, or none.
    static std::optional<double> parse(const QString& text);
    static QString shown(double seconds);

private:
    void commit();
    std::function<void(double)> commit_;
    double value_ = 0;
};

// What the last export wrote: validation, path, seven facts, the clipping warning and a reveal.
class RecordingReportView : public QWidget {
    Q_OBJECT
public:
    RecordingReportView(RecordingController& controller, QWidget* parent = nullptr);
    void setReport(const ExportReport& report, std::optional<AudioFileFormat> format);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RecordingController& controller_;
    ExportReport report_;
    SymbolText* validated_;
    RecordingPathText* path_;
    std::vector<std::pair<TokenLabel*, SymbolText*>> items_;
    RecordingNote* clipWarning_;
    RecordingNote* gainNote_;
};

// The right-hand side of the Recording screen: the selected take's header, waveform and trim,
// fades, level, format and name, the Export button with its progress or error, and the report.
class RecordingExportPanel : public Panel {
    Q_OBJECT
public:
    RecordingExportPanel(AppModel& model, RecordingController& controller, QWidget* parent = nullptr);

    RecordingTrimWaveform* waveform() const { return waveform_; }

private:
    void refreshTake();
    // `replaceTyping` also replaces text being typed in a trim or fade field (another take was
    // chosen, or Whole Take pressed).
    void refreshTrim(bool replaceTyping = false);
    void refreshLevel();
    void refreshFile();
    void refreshExport();

    AppModel& model_;
    RecordingController& controller_;
    EmptyState* empty_;
    QScrollArea* scroll_;
    TokenLabel* takeName_;
    QLabel* takeFacts_;
    RecordingNote* banner_;
    RecordingTrimWaveform* waveform_;
    SecondsField* trimStart_;
    SecondsField* trimEnd_;
    TokenLabel* selection_;
    QWidget* peakBlock_;
    TokenLabel* peak_;
    SecondsField* fadeIn_;
    SecondsField* fadeOut_;
    QCheckBox* normalize_;
    TokenLabel* gainTitle_;
    QSlider* gain_;
    TokenLabel* gainValue_;
    QComboBox* format_;
    QLineEdit* fileName_;
    TokenLabel* extension_;
    TokenLabel* lossless_;
    ProminentButton* export_;
    ProgressBar* progress_;
    TokenLabel* percentage_;
    RecordingNote* error_;
    RecordingReportView* report_;
};

}  // namespace kova
