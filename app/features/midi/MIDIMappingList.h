#pragma once

#include <QScrollArea>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "design/SettlingScrollArea.h"
#include "midi/UUID.h"

namespace kova {

class MIDIController;
class MIDIMappingRow;

// The scroll view of the open profile's mappings. Only the rows in sight, and a couple either
// side so that Tab and the wheel find the next row ready, exist as widgets; the rest are spaced
// by the height a row of their shape takes. A profile of a thousand mappings so opens as fast as
// one of ten, and an edit refreshes only the rows that show. A built row stays the row of its
// mapping until it leaves the sight, so a field being typed in keeps its focus and caret.
// Making a row's widgets is most of what showing it costs, so while the screen waits with no
// profile open the list makes rows ahead, a few at each pass of the event loop, and the first
// profile shown (an import, a new profile) takes them instead of making its own.
class MIDIMappingList : public SettlingScrollArea {
    Q_OBJECT
public:
    explicit MIDIMappingList(MIDIController& controller, QWidget* parent = nullptr);
    ~MIDIMappingList() override;

    // Shows the draft's mappings as they are now, each with its problem texts (by position).
    void refresh(std::vector<std::vector<std::string>> issues);
    // The rows that exist as widgets now.
    std::size_t builtRows() const { return rows_.size(); }
    // Makes rows ahead, in steps, until there are enough for a sight `viewportHeight` high.
    void prepare(int viewportHeight);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();
    void prepareStep();
    MIDIMappingRow* probe();
    MIDIMappingRow* takeRow();
    void dropSpares();
    int estimatedHeight(std::size_t index, int width);
    void evict(MIDIMappingRow* row);

    MIDIController& controller_;
    QWidget* host_;
    std::vector<std::vector<std::string>> issues_;
    std::map<UUID, MIDIMappingRow*> rows_;
    std::vector<MIDIMappingRow*> chained_;  // the built rows in the order Tab last went through them
    // A row never shown, which measures the height of a row of a given shape: encoder line or not,
    // and how many problem lines. Heights depend on the width, so they are kept per width.
    MIDIMappingRow* probe_ = nullptr;
    // Rows made ahead, with no mapping yet, hidden and unnamed.
    std::vector<MIDIMappingRow*> spares_;
    int prepareHeight_ = 0;
    bool prepareQueued_ = false;
    std::map<std::tuple<int, bool, std::size_t>, int> shapeHeights_;
    bool placing_ = false;
    bool placeAgain_ = false;
};

}  // namespace kova
