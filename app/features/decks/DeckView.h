#pragma once

#include <QHBoxLayout>
#include <QWidget>

#include <string>

#include "shell/AppSection.h"

namespace kova {

class AppModel;
class DeckHeader;
class GridRow;
class HotCuePads;
class LoopRow;
class OverviewWaveform;
class Platter;
class ScrollingWaveform;
class TransportRow;

// The panel of one deck in one of four layouts, compact when four decks are shown: header,
// scrolling waveform and overview (with the platter beside them in the regular vinyl layout),
// transport, and except in the minimal layout the loop row, hot cue pads and grid row. It is
// also the drop target for library tracks.
//
// Design: main thread only. Built once; every row updates itself in place from the model's
// per-deck change signal, so drags, focus and taps survive the 30 Hz refresh.
class DeckView : public QWidget {
    Q_OBJECT
public:
    // Which rows a layout shows.
    struct Rows {
        int waveformHeight = 96;
        int overviewHeight = 30;
        bool platter = false;
        bool loopRow = true;
        bool hotCues = true;
        bool largePads = false;
        bool gridRow = true;
        bool transportExtras = true;
    };
    static Rows rows(DeckMode mode, bool compact);

    DeckView(AppModel& model, int deck, DeckMode mode, bool compact, QWidget* parent = nullptr);

    int deck() const { return deck_; }
    bool dropTargeted() const { return dropTargeted_; }
    // The drop rule: the first usable track id of the text loads on this deck; false = refused.
    bool dropText(const std::string& text);

    DeckHeader* header() const { return header_; }
    ScrollingWaveform* waveform() const { return waveform_; }
    OverviewWaveform* overview() const { return overview_; }
    Platter* platter() const { return platter_; }
    TransportRow* transport() const { return transport_; }
    LoopRow* loopRow() const { return loopRow_; }
    HotCuePads* hotCues() const { return hotCues_; }
    GridRow* gridRow() const { return gridRow_; }

    // Compact panels only: arranges the transport, loop and hot cue rows for the given panel
    // width, before its height is asked for that width. Without a call the rows keep the plain
    // arrangement, wrapping where they must.
    void fitWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setDropTargeted(bool targeted);

    AppModel& model_;
    int deck_;
    bool dropTargeted_ = false;
    bool outlinedMaster_ = false;  // what the outline last showed: repainted only when it changes
    DeckHeader* header_;
    ScrollingWaveform* waveform_;
    OverviewWaveform* overview_;
    Platter* platter_ = nullptr;
    TransportRow* transport_;
    LoopRow* loopRow_ = nullptr;
    HotCuePads* hotCues_ = nullptr;
    GridRow* gridRow_ = nullptr;
    QHBoxLayout* cueRow_ = nullptr;
    bool compact_ = false;
};

}  // namespace kova
