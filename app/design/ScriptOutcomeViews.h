#pragma once

#include "script/compiler/Diagnostic.h"
#include "script/runtime/SimulationConfig.h"

#include <QWidget>

#include <vector>

namespace kova {

// Sums up one offline simulation under a code block: status, beats, actions, writes, warnings;
// the run-time error, the beat-limit note and up to traceLines trace lines. Read-only; scale
// multiplies every font size.
class SimulationSummaryView : public QWidget {
    Q_OBJECT
public:
    SimulationSummaryView(const SimulationResult& simulation, int traceLines, double scale, QWidget* parent = nullptr);

    static QString statusTitle(const SimulationResult& simulation);
    static const char* statusSymbol(const SimulationResult& simulation);
};

// Lists compile errors and warnings, one row each: symbol, "Line n", message [code].
class DiagnosticsListView : public QWidget {
    Q_OBJECT
public:
    DiagnosticsListView(const std::vector<Diagnostic>& diagnostics, double scale, QWidget* parent = nullptr);

    static QString rowText(const Diagnostic& diagnostic);
};

}  // namespace kova
