#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <functional>
#include <vector>

#include "design/DesignTokens.h"
#include "features/library/table/LibraryRow.h"
#include "features/library/table/LibrarySort.h"
#include "features/library/table/TrackCompatibility.h"
#include "library/Track.h"

namespace kova {

class AppModel;
class LibraryController;

// The columns of the two column sets, in the order they may appear.
enum class LibraryTableColumn { load, title, artist, bpm, key, time, match, rating, genre, added, plays };

// The table's cell texts and marks, pure functions of a track and the reference deck.
namespace LibraryCells {
// "–" for an absent or non-positive tempo, else "%.1f".
std::string tempoText(const Track& track);
// The title, or the file name when the title is empty.
std::string titleText(const Track& track);
struct KeyCell {
    std::string text;
    bool primary = false;     // textPrimary when a Camelot code is shown, else textTertiary
    std::string help;         // empty without a code
};
KeyCell keyCell(const Track& track);
struct Mark {
    std::string symbol;
    KOVA::Color color;
    std::string help;
    std::string label;  // what assistive technology reads: "Missing file", "Not analysed"
};
// The missing-file mark wins over the not-analysed one; none for an analysed, present track.
std::optional<Mark> statusMark(const Track& track);
// The Match cell: icon, text and help; the key decides before the tempo.
struct MatchCell {
    std::string symbol;
    KOVA::Color color;
    std::string text;
    std::string help;
};
MatchCell matchCell(const Track& track, const std::optional<HarmonicReference>& reference);
MatchCell matchIcon(std::optional<int> keyDistance, std::optional<double> tempoChange);
std::string playsText(const Track& track);
}  // namespace LibraryCells

// The table's model over the controller's rows. It copies no rows: each of its rows points at
// one of the controller's. A new listing is followed row by row, by row id, so the selection,
// the current index and the scroll position stay with their rows:
// - the same rows in another order (a sort): one layout change that moves the persistent indexes;
// - rows gone or added in place (a search typed or cleared, an import, a removal): removed and
//   inserted spans, or, when the change is scattered over more spans than views handle cheaply
//   one by one, one layout change that drops the removed rows' indexes;
// - rows whose track changed (a rating): dataChanged for those rows only;
// - a new source: a reset;
// - the whole listing arriving after its first rows: the rows below them are appended in steps
//   of `appendStep` rows, one step per pass of the event loop, so a million rows never hold the
//   interface thread at once (the view's row header alone takes a quarter of a second for them).
class LibraryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Above this many removed and inserted spans a listing change is one layout change.
    static constexpr int maxSpans = 64;
    // The most rows appended in one pass of the event loop: on a loaded machine a step of 50,000
    // took up to 50 ms of the interface thread's own time, the first of a listing most.
    static constexpr std::size_t defaultAppendStep = 25000;
    // What every cell also carries for its delegate: the reference deck the Match column compares
    // with (a HarmonicReference, or nothing without one) and the playing decks (bit i for deck
    // i), which the Load column shows as taken. Each reports dataChanged for its column.
    // `ShortenedTextRole`: a cell's text where the table may cut it short on one line (titles,
    // artists, genres and the Match column's words, which no width shows whole for every
    // track), else nothing.
    enum Role { ReferenceRole = Qt::UserRole + 1, PlayingDecksRole, ShortenedTextRole };

    LibraryTableModel(AppModel& model, LibraryController& controller, bool compact, QObject* parent = nullptr);
    ~LibraryTableModel() override;

    static std::vector<LibraryTableColumn> columnsFor(bool compact);
    static QString title(LibraryTableColumn column);
    // The sortable column's sort entry column; none for Load and Match.
    static std::optional<LibraryColumn> sortColumn(LibraryTableColumn column);
    // Fixed width, or the ideal width of a resizable column.
    static int width(LibraryTableColumn column, bool compact, int decksShown);
    static bool fixedWidth(LibraryTableColumn column);
    // The narrowest a resizable column may get; a fixed column's width.
    static int minimumWidth(LibraryTableColumn column, bool compact, int decksShown);

    // One column as the table fits it: a column that does not flex keeps `base` (a fixed column,
    // or one the user dragged) unless its header needs more; a flexing one starts from `base`
    // and never goes under `minimum`.
    // `need`: the width at which the column's header shows whole; `textNeed`: the width at which
    // a flexing column shows its cells' texts whole (0 when its base is enough).
    struct ColumnFit {
        int base = 0;
        int minimum = 0;
        bool flexes = false;
        int need = 0;
        int textNeed = 0;
    };
    // The columns' widths in a table `available` pixels wide: first every column is brought up
    // to its need, from the spare width and then from what the flexing columns have above their
    // minimums (in proportion to what each lacks when that cannot bring all), so no header is
    // cut while any column has room; then the flexing columns up to their text needs from the
    // spare width, so no text is cut while another column has room; the rest is shared among the
    // flexing columns in proportion to their bases; what
    // is missing is taken from them in proportion to what each has above its minimum. What the
    // minimums cannot give up is left to the horizontal scroll bar.
    static std::vector<int> fitColumns(const std::vector<ColumnFit>& columns, int available);

    const std::vector<LibraryTableColumn>& columns() const { return columns_; }
    LibraryTableColumn column(int section) const { return columns_.at(static_cast<std::size_t>(section)); }
    bool compact() const { return compact_; }
    // The row of a row id in the current listing.
    std::optional<int> rowOf(std::int64_t rowID) const;
    // The row ids of the listing as the view shows it, in table order.
    const std::vector<std::int64_t>& ids() const { return ids_; }
    // The listed row at a table row, or null off the rows.
    const LibraryRow* rowAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // One "kova-track:<id>" line per dragged row, in table order, joined with LF.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // Called while the controller still holds the old listing and `next` is the new one; the
    // controller takes `next` right after (its elements keep their addresses).
    void follow(const std::vector<LibraryRow>& next, bool newSource);
    // Whether rows of the listing followed last are still to be appended.
    bool appending() const { return appending_.has_value(); }
    void setAppendStep(std::size_t rows) { appendStep_ = std::max<std::size_t>(rows, 1); }

Q_SIGNALS:
    // After a reset, so the view can restore the selection by row id.
    void listingReset();
    // After the last step of a listing appended in steps: the rows chosen further down are there.
    void listingCompleted();

private:
    AppModel& model_;
    LibraryController& controller_;
    bool compact_;
    std::vector<LibraryTableColumn> columns_;
    void reset(const std::vector<LibraryRow>& next);
    // `newRowOf` gives a row shown its row in `next`, or -1; it is asked only for the rows the
    // view keeps persistent indexes of (the selection, the current row).
    void relayout(const std::vector<LibraryRow>& next, const std::function<int(int row)>& newRowOf);
    void pointAt(const std::vector<LibraryRow>& next);
    // Empties the index of rows by id; a large one is freed aside.
    void forgetRowIndex();
    void appendNextStep();
    // The listing whose rows below the shown ones are still to be appended: its elements keep
    // their addresses when the controller takes it, and any other listing is followed first.
    struct Appending {
        const LibraryRow* rows = nullptr;
        std::size_t size = 0;
    };
    std::optional<Appending> appending_;
    std::size_t appendStep_ = defaultAppendStep;
    QTimer appendTimer_;

    std::vector<const LibraryRow*> shown_;
    std::vector<std::int64_t> ids_;
    mutable std::unordered_map<std::int64_t, int> rowOfID_;
};

}  // namespace kova

Q_DECLARE_METATYPE(kova::HarmonicReference)
