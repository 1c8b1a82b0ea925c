/*
 * Turns a simulation result and a list of diagnostics into columns of Qt labels. Both views build
 * their content once, in the constructor, and copy what they show into the labels, so they keep no
 * reference to the data and a new result needs a new view. Text and symbols go through two helpers
 * that repaint a label when the appearance changes. For a simulation, the state and the timedOut
 * flag together decide the title, symbol and colour of the status row, and which paragraphs follow
 * it.
 */
#include "design/ScriptOutcomeViews.h"

#include "design/DesignTokens.h"
#include "design/QtText.h"
#include "design/ScriptOutcome.h"
#include "design/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kova {

namespace {

// The colour is set through the label's palette, and current() is read on each paint rather than
// once here, which is what lets the text change with the appearance.
QLabel* textLabel(const QString& text, const QFont& font, const KOVA::Color& color, QWidget* parent,
                  bool selectable = false) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // The colour follows an appearance switch while the view is shown.
    const auto paint = [label, color] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color.current());
        label->setPalette(palette);
    };
    paint();
    // The label is the connection's context object, so Qt drops the connection when the label is
    // destroyed and the lambda never runs on a dead pointer.
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, label, paint);
    // Messages and trace text can contain characters that look like markup. Plain text shows them
    // as they are, where QLabel's default format would guess whether to render them as rich text.
    label->setTextFormat(Qt::PlainText);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* symbolLabel(const char* name, double side, const KOVA::Color& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The name is copied into a std::string because the lambda runs again at later appearance
    // changes, when the caller's pointer might no longer be valid.
    const auto paint = [label, symbol = std::string(name), side, color] {
        label->setPixmap(Symbols::pixmap(symbol.c_str(), side, color.current()));
    };
    paint();
    QObject::connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, label, paint);
    // The cast drops the fraction, and the added one makes room for it: a side of 16.5 gives a box
    // of 17, a side of 12 a box of 13.
    label->setFixedSize(static_cast<int>(side) + 1, static_cast<int>(side) + 1);
    return label;
}

// Tests failure before the time-out, in the same order as statusSymbol, so that colour and symbol
// agree. The other states share the success colour when the run did not time out.
KOVA::Color statusColour(const SimulationResult& s) {
    if (s.state.kind() == AutomationState::Kind::failed) return KOVA::Palette::danger;
    if (s.timedOut) return KOVA::Palette::warning;
    return KOVA::Palette::success;
}

}  // namespace

QString SimulationSummaryView::statusTitle(const SimulationResult& s) {
    if (s.timedOut) return QStringLiteral("Still running");
    switch (s.state.kind()) {
    case AutomationState::Kind::running: return QStringLiteral("Running");
    case AutomationState::Kind::paused: return QStringLiteral("Paused");
    case AutomationState::Kind::finished: return QStringLiteral("Finished");
    case AutomationState::Kind::stopped: return QStringLiteral("Stopped");
    case AutomationState::Kind::failed: return QStringLiteral("Failed");
    }
    // Reached only with a kind outside the cases above; it gives the function a result on that
    // path too.
    return QStringLiteral("Finished");
}

const char* SimulationSummaryView::statusSymbol(const SimulationResult& s) {
    if (s.state.kind() == AutomationState::Kind::failed) return "xmark.octagon.fill";
    if (s.timedOut) return "clock.badge.exclamationmark";
    return "checkmark.circle.fill";
}

SimulationSummaryView::SimulationSummaryView(const SimulationResult& s, int traceLines, double scale, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("simulation-summary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const QFont small = KOVA::systemFont(11 * scale);
    auto* status = new QHBoxLayout;
    status->setSpacing(4);
    status->addWidget(symbolLabel(statusSymbol(s), 12 * scale, statusColour(s), this));
    auto* title = textLabel(statusTitle(s), KOVA::systemFont(12 * scale, QFont::DemiBold), statusColour(s), this);
    title->setObjectName(QStringLiteral("simulation-status"));
    status->addWidget(title);
    row->addLayout(status);
    // "1 action", "2 actions": one of anything is singular.
    const auto count = [](std::size_t n, const char* noun) {
        return QString::number(static_cast<qulonglong>(n)) + QLatin1Char(' ') + QLatin1String(noun) +
               (n == 1 ? QString() : QStringLiteral("s"));
    };
    row->addWidget(textLabel(toQString(formatBeats(s.beats)) + QStringLiteral(" beats"), small, KOVA::Palette::textSecondary, this));
    row->addWidget(textLabel(count(s.actions().size(), "action"), small, KOVA::Palette::textSecondary, this));
    // Direct and ramp writes are shown as one figure, each converted before the addition so that
    // the sum is made in size_t: 3 and 40 read "43 writes".
    row->addWidget(textLabel(count(static_cast<std::size_t>(s.stats.writes) + static_cast<std::size_t>(s.stats.rampWrites), "write"),
                             small, KOVA::Palette::textSecondary, this));
    const std::size_t warnings = s.warnings().size();
    // With no warnings the item is left out altogether, so a label named simulation-warnings
    // exists only when there is something to count.
    if (warnings > 0) {
        auto* item = new QHBoxLayout;
        item->setSpacing(4);
        item->addWidget(symbolLabel("exclamationmark.triangle", 11 * scale, KOVA::Palette::warning, this));
        auto* text = textLabel(count(warnings, "warning"), small, KOVA::Palette::warning, this);
        text->setObjectName(QStringLiteral("simulation-warnings"));
        item->addWidget(text);
        row->addLayout(item);
    }
    // The stretch takes the spare width, which keeps the items together at the leading edge.
    row->addStretch(1);
    column->addLayout(row);

    // error() can be null, so it is tested as well as the state; without an error the status row
    // alone reports the failure.
    if (s.state.kind() == AutomationState::Kind::failed && s.error() != nullptr) {
        auto* error = textLabel(toQString(s.error()->description()), KOVA::systemFont(12 * scale), KOVA::Palette::danger, this, true);
        error->setObjectName(QStringLiteral("simulation-error"));
        error->setWordWrap(true);
        column->addWidget(error);
    }
    if (s.timedOut) {
        auto* note = textLabel(QStringLiteral("The simulator stops after ") + toQString(formatBeats(s.beats)) +
                                   QStringLiteral(" beats; the automation was still alive, which is normal for one that "
                                                  "waits for events."),
                               small, KOVA::Palette::textSecondary, this);
        note->setObjectName(QStringLiteral("simulation-note"));
        note->setWordWrap(true);
        column->addWidget(note);
    }
    // The test for a positive traceLines must come before the cast below: a negative int would
    // become a huge size_t and the whole trace would be laid out. Zero is how a caller asks for no
    // trace.
    if (traceLines > 0 && !s.trace.empty()) {
        auto* trace = new QVBoxLayout;
        trace->setSpacing(1);
        const QFont mono = KOVA::systemFont(11 * scale, QFont::Normal, true);
        const std::size_t shown = std::min(static_cast<std::size_t>(traceLines), s.trace.size());
        for (std::size_t i = 0; i < shown; ++i) {
            const TraceEvent& e = s.trace[i];
            const KOVA::Color colour = e.kind == TraceKind::warning ? KOVA::Palette::warning
                                       : e.kind == TraceKind::error ? KOVA::Palette::danger
                                                                    : KOVA::Palette::textSecondary;
            auto* line = textLabel(toQString(traceLine(e)), mono, colour, this, true);
            line->setObjectName(QStringLiteral("trace-line-%1").arg(i));
            trace->addWidget(line);
        }
        // With 120 events and a traceLines of 20, the loop shows 20 and this line reads "… 100
        // more trace lines"; with 21 events it ends in the singular, "1 more trace line".
        if (shown < s.trace.size()) {
            auto* more = textLabel(QStringLiteral("\u2026 ") + count(s.trace.size() - shown, "more trace line"),
                                   mono, KOVA::Palette::textTertiary, this);
            more->setObjectName(QStringLiteral("trace-more"));
            trace->addWidget(more);
        }
        column->addLayout(trace);
    }
}

QString DiagnosticsListView::rowText(const Diagnostic& d) {
    return toQString(d.message) + QStringLiteral(" [") + toQString(d.code) + QStringLiteral("]");
}

DiagnosticsListView::DiagnosticsListView(const std::vector<Diagnostic>& diagnostics, double scale, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("diagnostics-list"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    int index = 0;
    for (const Diagnostic& d : diagnostics) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        // Any severity other than error is drawn as a warning.
        const bool error = d.severity == DiagnosticSeverity::error;
        auto* symbol = symbolLabel(error ? "xmark.octagon.fill" : "exclamationmark.triangle.fill", 12 * scale,
                                   error ? KOVA::Palette::danger : KOVA::Palette::warning, this);
        // The symbol is only a picture, so the accessible name is what tells a screen reader the
        // severity.
        symbol->setAccessibleName(error ? QStringLiteral("Error") : QStringLiteral("Warning"));
        symbol->setObjectName(QStringLiteral("diagnostic-symbol-%1").arg(index));
        row->addWidget(symbol, 0, Qt::AlignTop);
        row->addWidget(textLabel(QStringLiteral("Line ") + QString::number(d.location.line),
                                 KOVA::systemFont(11 * scale, QFont::DemiBold), KOVA::Palette::textSecondary, this),
                       0, Qt::AlignTop);
        auto* message = textLabel(rowText(d), KOVA::systemFont(12 * scale), KOVA::Palette::textPrimary, this, true);
        message->setObjectName(QStringLiteral("diagnostic-message-%1").arg(index));
        message->setWordWrap(true);
        // The stretch of 1 gives the message all the width left by the symbol and line number, so
        // it wraps there; top alignment keeps those two beside its first line.
        row->addWidget(message, 1, Qt::AlignTop);
        column->addLayout(row);
        ++index;
    }
}

}  // namespace kova

#include "moc_ScriptOutcomeViews.cpp"
