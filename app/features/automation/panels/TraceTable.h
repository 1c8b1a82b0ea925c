#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>

#include <functional>
#include <vector>

#include "script/runtime/AutomationRecords.h"

namespace kova {

// What a trace row shows of its entry; the address and value of write lines stay with the run.
struct TraceRow {
    double beat = 0;
    TraceKind kind = TraceKind::start;
    int line = 0;
    std::string text;

    TraceRow() = default;
    explicit TraceRow(const TraceEvent& event) : beat(event.beat), kind(event.kind), line(event.line), text(event.text) {}
    bool shows(const TraceEvent& event) const {
        return beat == event.beat && kind == event.kind && line == event.line && text == event.text;
    }
};

// The trace entries of a run, one row each, keyed by position. A new trace replaces the rows
// after the longest common prefix by row removes and inserts, so a growing debugger trace only
// inserts and a scrolled or selected row stays put.
class TraceModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { lineRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    void setTrace(const std::vector<TraceEvent>& trace);
    const std::vector<TraceRow>& trace() const { return trace_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // "Beat 4.00, write: deck.A.volume = -6 dB, line 3".
    static QString accessibleText(const TraceRow& event);
    // The line cell: the line in decimal, or an en dash without one.
    static QString lineText(int line);

private:
    std::vector<TraceRow> trace_;
};

// Heights of trace rows at one width of the event column, by position. A row whose event stands on
// one line is told so by counting its characters; only longer events are laid out, each once per
// width, so a trace of many thousand short entries lays out without shaping any of them.
class TraceRowHeights {
public:
    int height(const TraceModel& model, int row, int textWidth);
    // Rows from `row` on are about to change.
    void forgetFrom(int row);

private:
    int width_ = -1;
    std::vector<int> heights_;  // 0 while not measured
};

// The table of trace entries shared by the simulator and the debugger: a header of four column
// titles and one row per entry (beat, kind symbol and name, text, line). The event text wraps in
// its column, so a long entry is read whole; the other cells keep one line at the first line's
// height. A click on a row with a line hands that line to `onSelect`; rows without a line are
// disabled.
//
// In `sizedToContents` mode the table is as tall as all its rows and scrolls with the panel
// around it (the simulator); otherwise it scrolls by itself (the debugger).
class TraceTable : public QWidget {
    Q_OBJECT
public:
    explicit TraceTable(bool sizedToContents, QWidget* parent = nullptr);

    void setTrace(const std::vector<TraceEvent>& trace);
    TraceModel& model() { return model_; }
    QListView& view() { return *view_; }
    std::function<void(int line)> onSelect;

    static constexpr int beatWidth = 52;
    static constexpr int kindWidth = 98;
    static constexpr int lineWidth = 40;
    static constexpr int headerHeight = 20;
    // The height of a row of one line.
    int rowHeight() const;
    // The width the event text wraps at in a row `rowWidth` wide.
    static int textWidth(int rowWidth);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeight();

    TraceModel model_;
    TraceRowHeights heights_;
    QListView* view_;
    bool sizedToContents_;
};

}  // namespace kova
