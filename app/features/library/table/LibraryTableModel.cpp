#include "features/library/table/LibraryTableModel.h"

#include <QMimeData>

#include <algorithm>
#include <filesystem>

#include "design/FormatTime.h"
#include "design/QtText.h"
#include "design/UserText.h"
#include "features/decks/DeckLetter.h"
#include "features/library/LibraryController.h"
#include "library/FreeAside.h"
#include "features/library/shared/LibraryFormat.h"
#include "features/library/shared/LibraryText.h"
#include "features/library/table/LibraryDrag.h"
#include "shell/AppModel.h"

namespace kova {

// ---- Cells

std::string LibraryCells::tempoText(const Track& track) {
    return LibraryText::tempo(track.bpm.value_or(0), track.bpm.has_value());
}

std::string LibraryCells::titleText(const Track& track) {
    if (!track.title.empty()) return track.title;
    return std::filesystem::path(track.path).filename().string();
}

LibraryCells::KeyCell LibraryCells::keyCell(const Track& track) {
    if (!track.camelot) return {track.key.value_or("–"), false, {}};
    std::string help = LibraryKeyNames::musicalName(track.camelot).value_or(track.key.value_or(*track.camelot));
    return {*track.camelot, true, help};
}

std::optional<LibraryCells::Mark> LibraryCells::statusMark(const Track& track) {
    if (track.missing)
        return Mark{"exclamationmark.triangle.fill", KOVA::Palette::warning,
                    "The audio file is missing: " + UserText::name(track.path), "Missing file"};
    if (track.analysisVersion < 1)
        return Mark{"waveform.badge.magnifyingglass", KOVA::Palette::textTertiary,
                    "Not analysed yet. Tempo, key and loudness appear after the background analysis, or when the "
                    "track is loaded on a deck.",
                    "Not analysed"};
    return std::nullopt;
}

LibraryCells::MatchCell LibraryCells::matchIcon(std::optional<int> d, std::optional<double> t) {
    if (!d || !t) return {"questionmark.circle", KOVA::Palette::textTertiary, {}, {}};
    if (*d > 1) return {"xmark.circle", KOVA::Palette::danger, {}, {}};
    if (*t <= 4) return {"checkmark.circle.fill", KOVA::Palette::success, {}, {}};
    if (*t <= 8) return {"circle.lefthalf.filled", KOVA::Palette::warning, {}, {}};
    return {"xmark.circle", KOVA::Palette::danger, {}, {}};
}

LibraryCells::MatchCell LibraryCells::matchCell(const Track& track, const std::optional<HarmonicReference>& reference) {
    if (!reference) return {{}, KOVA::Palette::textTertiary, "–", "Shown while a deck is playing."};
    const TrackCompatibility c = TrackCompatibility::between(*reference, track.camelot, track.bpm);
    MatchCell cell = matchIcon(c.keyDistance, c.tempoChange);
    cell.text = c.keyWords() + " · " + c.tempoWords();
    const std::string letter(deckLetter(reference->deck));
    cell.help = "Against deck " + letter + ": key " + c.keyWords() + ", tempo change " + c.tempoWords();
    return cell;
}

std::string LibraryCells::playsText(const Track& track) {
    return track.playCount >= 1 ? std::to_string(track.playCount) : std::string("–");
}

// ---- Columns

std::vector<LibraryTableColumn> LibraryTableModel::columnsFor(bool compact) {
    using C = LibraryTableColumn;
    if (compact) return {C::load, C::title, C::artist, C::bpm, C::key, C::time, C::match};
    return {C::title, C::artist, C::bpm, C::key, C::time, C::match, C::rating, C::genre, C::added, C::plays};
}

QString LibraryTableModel::title(LibraryTableColumn column) {
    switch (column) {
    case LibraryTableColumn::load: return "Load";
    case LibraryTableColumn::title: return "Title";
    case LibraryTableColumn::artist: return "Artist";
    case LibraryTableColumn::bpm: return "BPM";
    case LibraryTableColumn::key: return "Key";
    case LibraryTableColumn::time: return "Time";
    case LibraryTableColumn::match: return "Match";
    case LibraryTableColumn::rating: return "Rating";
    case LibraryTableColumn::genre: return "Genre";
    case LibraryTableColumn::added: return "Added";
    case LibraryTableColumn::plays: return "Plays";
    }
    return {};
}

std::optional<LibraryColumn> LibraryTableModel::sortColumn(LibraryTableColumn column) {
    switch (column) {
    case LibraryTableColumn::title: return LibraryColumn::title;
    case LibraryTableColumn::artist: return LibraryColumn::artist;
    case LibraryTableColumn::bpm: return LibraryColumn::bpm;
    case LibraryTableColumn::key: return LibraryColumn::key;
    case LibraryTableColumn::time: return LibraryColumn::duration;
    case LibraryTableColumn::rating: return LibraryColumn::rating;
    case LibraryTableColumn::genre: return LibraryColumn::genre;
    case LibraryTableColumn::added: return LibraryColumn::dateAdded;
    case LibraryTableColumn::plays: return LibraryColumn::playCount;
    case LibraryTableColumn::load:
    case LibraryTableColumn::match: return std::nullopt;
    }
    return std::nullopt;
}

int LibraryTableModel::width(LibraryTableColumn column, bool compact, int decksShown) {
    switch (column) {
    case LibraryTableColumn::load: return decksShown == 4 ? 104 : 54;
    case LibraryTableColumn::title: return compact ? 270 : 150;
    case LibraryTableColumn::artist: return compact ? 150 : 84;
    case LibraryTableColumn::bpm: return compact ? 52 : 46;
    case LibraryTableColumn::key: return compact ? 44 : 38;
    case LibraryTableColumn::time: return compact ? 48 : 40;
    case LibraryTableColumn::match: return compact ? 124 : 106;
    case LibraryTableColumn::rating: return 74;
    case LibraryTableColumn::genre: return 64;
    case LibraryTableColumn::added: return 72;
    case LibraryTableColumn::plays: return 36;
    }
    return 60;
}

bool LibraryTableModel::fixedWidth(LibraryTableColumn column) {
    switch (column) {
    case LibraryTableColumn::title:
    case LibraryTableColumn::artist:
    case LibraryTableColumn::match:
    case LibraryTableColumn::genre: return false;
    default: return true;
    }
}

int LibraryTableModel::minimumWidth(LibraryTableColumn column, bool compact, int decksShown) {
    switch (column) {
    case LibraryTableColumn::title: return compact ? 150 : 120;
    case LibraryTableColumn::artist: return compact ? 80 : 60;
    case LibraryTableColumn::match: return 96;
    case LibraryTableColumn::genre: return 50;
    default: return width(column, compact, decksShown);
    }
}

std::vector<int> LibraryTableModel::fitColumns(const std::vector<ColumnFit>& columns, int available) {
    std::vector<int> widths;
    widths.reserve(columns.size());
    long long taken = 0;
    long long flexBase = 0;
    long long slack = 0;
    for (const ColumnFit& c : columns) {
        widths.push_back(c.base);
        taken += c.base;
        if (c.flexes) {
            flexBase += c.base;
            slack += std::max(0, c.base - c.minimum);
        }
    }
    long long spare = available - taken;
    // Brings the columns towards `wanted` with up to `room` pixels, in proportion to what each
    // lacks when the room cannot bring all; returns the pixels given.
    const auto bringUp = [&](const auto& wanted, long long room) {
        long long lacking = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) lacking += std::max(0, wanted(columns[i]) - widths[i]);
        const long long giving = std::min(std::max(0LL, room), lacking);
        if (giving <= 0) return 0LL;
        long long given = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const long long share = giving * std::max(0, wanted(columns[i]) - widths[i]) / lacking;
            widths[i] += static_cast<int>(share);
            given += share;
        }
        for (std::size_t i = 0; i < columns.size() && given < giving; ++i)
            if (widths[i] < wanted(columns[i])) {
                ++widths[i];
                ++given;
            }
        return given;
    };
    // Whole headers come first, from the spare width and then from what the flexing columns have
    // above their minimums (taken back from them below); whole texts next, from the spare width.
    spare -= bringUp([](const ColumnFit& c) { return c.need; }, spare + slack);
    spare -= bringUp([](const ColumnFit& c) { return c.flexes ? c.textNeed : 0; }, spare);
    if (spare == 0 || flexBase <= 0) return widths;
    if (spare > 0) {
        long long given = 0;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].flexes) {
                const long long share = spare * columns[i].base / flexBase;
                widths[i] += static_cast<int>(share);
                given += share;
            }
        // The pixels the shares round away go one each to the flexing columns from the left.
        for (std::size_t i = 0; given < spare; i = (i + 1) % columns.size())
            if (columns[i].flexes) {
                ++widths[i];
                ++given;
            }
        return widths;
    }
    const long long missing = std::min(-spare, slack);
    if (missing <= 0) return widths;
    // First from the room the flexing columns have beyond their texts (a short title's), so a
    // text is cut only once no column has room to spare.
    long long surplus = 0;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].flexes && columns[i].textNeed > 0)
            surplus += std::max(0, widths[i] - std::max(columns[i].minimum, columns[i].textNeed));
    long long takenBack = 0;
    if (surplus > 0) {
        const long long first = std::min(missing, surplus);
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].flexes && columns[i].textNeed > 0) {
                const long long share =
                    first * std::max(0, widths[i] - std::max(columns[i].minimum, columns[i].textNeed)) / surplus;
                widths[i] -= static_cast<int>(share);
                takenBack += share;
            }
    }
    long long room = 0;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].flexes) room += std::max(0, widths[i] - columns[i].minimum);
    const long long rest = missing - takenBack;
    if (rest > 0 && room > 0)
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].flexes) {
                const long long share = rest * std::max(0, widths[i] - columns[i].minimum) / room;
                widths[i] -= static_cast<int>(share);
                takenBack += share;
            }
    for (std::size_t i = 0; i < columns.size() && takenBack < missing; ++i)
        while (columns[i].flexes && widths[i] > columns[i].minimum && takenBack < missing) {
            --widths[i];
            ++takenBack;
        }
    return widths;
}

// ---- Model

LibraryTableModel::LibraryTableModel(AppModel& model, LibraryController& controller, bool compact, QObject* parent)
    : QAbstractTableModel(parent), model_(model), controller_(controller), compact_(compact),
      columns_(columnsFor(compact)) {
    pointAt(controller_.rows());
    appendTimer_.setSingleShot(true);
    appendTimer_.setInterval(0);
    connect(&appendTimer_, &QTimer::timeout, this, &LibraryTableModel::appendNextStep);
    const auto columnChanged = [this](LibraryTableColumn changed, int role) {
        const auto found = std::find(columns_.begin(), columns_.end(), changed);
        if (found == columns_.end() || rowCount() == 0) return;
        const int section = static_cast<int>(found - columns_.begin());
        Q_EMIT dataChanged(index(0, section), index(rowCount() - 1, section), {role});
    };
    connect(&controller_, &LibraryController::referenceChanged, this,
            [columnChanged] { columnChanged(LibraryTableColumn::match, ReferenceRole); });
    connect(&controller_, &LibraryController::playingDecksChanged, this,
            [columnChanged] { columnChanged(LibraryTableColumn::load, PlayingDecksRole); });
}

LibraryTableModel::~LibraryTableModel() {
    // A closed screen's million rows leave a million pointers, ids and index entries behind.
    if (ids_.size() >= kFreeAsideRows || rowOfID_.size() >= kFreeAsideRows)
        freeAside(std::move(shown_), std::move(ids_), std::move(rowOfID_));
}

void LibraryTableModel::forgetRowIndex() {
    if (rowOfID_.size() >= kFreeAsideRows) freeAside(std::move(rowOfID_));
    rowOfID_.clear();
}

std::optional<int> LibraryTableModel::rowOf(std::int64_t rowID) const {
    // Built on first use after a listing change: a change must stay cheap on 100,000 rows.
    if (rowOfID_.empty() && !ids_.empty()) {
        rowOfID_.reserve(ids_.size());
        for (std::size_t i = 0; i < ids_.size(); ++i) rowOfID_.emplace(ids_[i], static_cast<int>(i));
    }
    const auto it = rowOfID_.find(rowID);
    if (it == rowOfID_.end()) return std::nullopt;
    return it->second;
}

const LibraryRow* LibraryTableModel::rowAt(int row) const {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return nullptr;
    return shown_[static_cast<std::size_t>(row)];
}

void LibraryTableModel::pointAt(const std::vector<LibraryRow>& next) {
    shown_.resize(next.size());
    ids_.resize(next.size());
    for (std::size_t i = 0; i < next.size(); ++i) {
        shown_[i] = &next[i];
        ids_[i] = next[i].id;
    }
    forgetRowIndex();
}

void LibraryTableModel::reset(const std::vector<LibraryRow>& next) {
    appendTimer_.stop();
    appending_.reset();
    beginResetModel();
    pointAt(next);
    endResetModel();
    Q_EMIT listingReset();
}

void LibraryTableModel::relayout(const std::vector<LibraryRow>& next, const std::function<int(int row)>& newRowOf) {
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const int row =
            index.row() >= 0 && index.row() < static_cast<int>(ids_.size()) ? newRowOf(index.row()) : -1;
        // A row the new listing lacks loses its index (and with it its place in the selection).
        to.append(row < 0 ? QModelIndex() : createIndex(row, index.column()));
    }
    pointAt(next);
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void LibraryTableModel::follow(const std::vector<LibraryRow>& next, bool newSource) {
    // A listing still being appended is left where it is: the new one is followed from the rows
    // shown so far, which still point at the listing the controller holds.
    appendTimer_.stop();
    appending_.reset();
    if (shown_.empty() && next.empty()) return;
    if (newSource) {
        reset(next);
        return;
    }
    struct Span {
        int first;
        int last;
    };
    const auto extend = [](std::vector<Span>& spans, int row) {
        if (!spans.empty() && spans.back().last == row - 1) spans.back().last = row;
        else spans.push_back({row, row});
    };
    // The first `count` rows shown move to the same rows of the new listing; those whose track
    // changed are reported.
    const auto repointShown = [&](std::size_t count) {
        std::vector<Span> changed;
        for (std::size_t i = 0; i < count; ++i) {
            const LibraryRow* before = shown_[i];
            shown_[i] = &next[i];
            if (before != &next[i] && !(before->track == next[i].track)) extend(changed, static_cast<int>(i));
        }
        for (const Span& span : changed) Q_EMIT dataChanged(index(span.first, 0), index(span.last, columnCount() - 1));
    };
    // The same rows in the same order (an edit, a re-read): only the changed tracks are reported.
    bool sameIDs = next.size() == ids_.size();
    for (std::size_t i = 0; sameIDs && i < next.size(); ++i) sameIDs = next[i].id == ids_[i];
    if (sameIDs) {
        repointShown(next.size());
        return;
    }

    // The rows both listings hold must keep their order for removals and insertions to say it;
    // and the spans must be few.
    std::vector<Span> removed, inserted;
    bool inPlace = true;
    // The whole listing after its first rows begins with the rows shown: one span below them,
    // found without indexing a million ids.
    const bool shownLead = next.size() > ids_.size() &&
                           std::equal(ids_.begin(), ids_.end(), next.begin(),
                                      [](std::int64_t id, const LibraryRow& row) { return id == row.id; });
    if (shownLead && next.size() - ids_.size() > appendStep_) {
        // The rows shown move to the new listing in place; the rest follow in steps.
        repointShown(shown_.size());
        appending_ = Appending{next.data(), next.size()};
        appendNextStep();
        return;
    }
    if (shownLead) {
        inserted.push_back({static_cast<int>(ids_.size()), static_cast<int>(next.size()) - 1});
    } else if (next.size() < ids_.size()) {
        // A shorter listing (a search typed over a million rows shown) indexes its own rows, not
        // the rows shown: an index of a million took a quarter of a second to make and to free.
        std::unordered_map<std::int64_t, int> inNext;
        inNext.reserve(next.size());
        for (std::size_t j = 0; j < next.size(); ++j) inNext.emplace(next[j].id, static_cast<int>(j));
        std::vector<bool> kept(next.size(), false);
        int lastKept = -1;
        // Stops as soon as the change is no longer a few spans in place: the rows the view keeps
        // indexes of are then looked up alone, where going on would look up every row shown (a
        // some tens of milliseconds of the interface thread for a search typed over a million).
        for (std::size_t i = 0; i < ids_.size() && inPlace; ++i) {
            const auto found = inNext.find(ids_[i]);
            if (found == inNext.end()) {
                extend(removed, static_cast<int>(i));
                if (removed.size() > static_cast<std::size_t>(maxSpans)) inPlace = false;
                continue;
            }
            if (found->second < lastKept) inPlace = false;
            kept[static_cast<std::size_t>(found->second)] = true;
            lastKept = found->second;
        }
        for (std::size_t j = 0; j < next.size() && inPlace; ++j) {
            if (kept[j]) continue;
            extend(inserted, static_cast<int>(j));
            if (removed.size() + inserted.size() > static_cast<std::size_t>(maxSpans)) inPlace = false;
        }
        if (!inPlace) {
            relayout(next, [&](int row) {
                const auto found = inNext.find(ids_[static_cast<std::size_t>(row)]);
                return found == inNext.end() ? -1 : found->second;
            });
            return;
        }
    } else {
        std::vector<int> newRowOf(ids_.size(), -1);  // each shown row's row in the new listing
        std::unordered_map<std::int64_t, std::size_t> inShown;
        inShown.reserve(ids_.size());
        for (std::size_t i = 0; i < ids_.size(); ++i) inShown.emplace(ids_[i], i);
        std::size_t lastKept = 0;
        bool anyKept = false;
        for (std::size_t j = 0; j < next.size(); ++j) {
            const auto found = inShown.find(next[j].id);
            if (found == inShown.end()) {
                if (inPlace) extend(inserted, static_cast<int>(j));
                if (inserted.size() > static_cast<std::size_t>(maxSpans)) inPlace = false;
                continue;
            }
            if (anyKept && found->second < lastKept) inPlace = false;
            newRowOf[found->second] = static_cast<int>(j);
            lastKept = found->second;
            anyKept = true;
        }
        for (std::size_t i = 0; i < ids_.size() && inPlace; ++i) {
            if (newRowOf[i] >= 0) continue;
            extend(removed, static_cast<int>(i));
            if (removed.size() + inserted.size() > static_cast<std::size_t>(maxSpans)) inPlace = false;
        }
        if (!inPlace) {
            relayout(next, [&](int row) { return newRowOf[static_cast<std::size_t>(row)]; });
            return;
        }
    }

    // Removals from the bottom up, so the spans above keep their rows.
    for (auto span = removed.rbegin(); span != removed.rend(); ++span) {
        beginRemoveRows({}, span->first, span->last);
        shown_.erase(shown_.begin() + span->first, shown_.begin() + span->last + 1);
        ids_.erase(ids_.begin() + span->first, ids_.begin() + span->last + 1);
        forgetRowIndex();
        endRemoveRows();
    }
    // Sized once: the whole listing arriving after its first rows is one span of up to a million.
    shown_.reserve(next.size());
    ids_.reserve(next.size());
    // Insertions top down: before each, the rows above it already match the new listing.
    for (const Span& span : inserted) {
        beginInsertRows({}, span.first, span.last);
        std::vector<const LibraryRow*> rows;
        std::vector<std::int64_t> ids;
        rows.reserve(static_cast<std::size_t>(span.last - span.first + 1));
        ids.reserve(rows.capacity());
        for (int j = span.first; j <= span.last; ++j) {
            rows.push_back(&next[static_cast<std::size_t>(j)]);
            ids.push_back(next[static_cast<std::size_t>(j)].id);
        }
        shown_.insert(shown_.begin() + span.first, rows.begin(), rows.end());
        ids_.insert(ids_.begin() + span.first, ids.begin(), ids.end());
        forgetRowIndex();
        endInsertRows();
    }
    // Now row for row the same ids: the kept rows move to the new listing, and those whose track
    // changed are reported, in runs.
    std::vector<Span> changed;
    for (std::size_t i = 0; i < next.size(); ++i) {
        const LibraryRow* before = shown_[i];
        shown_[i] = &next[i];
        if (before != &next[i] && !(before->track == next[i].track)) extend(changed, static_cast<int>(i));
    }
    for (const Span& span : changed) Q_EMIT dataChanged(index(span.first, 0), index(span.last, columnCount() - 1));
}

void LibraryTableModel::appendNextStep() {
    if (!appending_) return;
    const std::size_t from = shown_.size();
    const std::size_t to = std::min(appending_->size, from + appendStep_);
    if (to > from) {
        shown_.reserve(appending_->size);
        ids_.reserve(appending_->size);
        beginInsertRows({}, static_cast<int>(from), static_cast<int>(to) - 1);
        for (std::size_t j = from; j < to; ++j) {
            const LibraryRow& row = appending_->rows[j];
            shown_.push_back(&row);
            ids_.push_back(row.id);
            // An index already built stays whole: the appended rows are added to it.
            if (!rowOfID_.empty()) rowOfID_.emplace(row.id, static_cast<int>(j));
        }
        endInsertRows();
    }
    if (to < appending_->size) {
        appendTimer_.start();
        return;
    }
    appending_.reset();
    Q_EMIT listingCompleted();
}

int LibraryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int LibraryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant LibraryTableModel::data(const QModelIndex& index, int role) const {
    const LibraryRow* row = index.isValid() ? rowAt(index.row()) : nullptr;
    if (row == nullptr) return {};
    const Track& track = row->track;
    const LibraryTableColumn col = column(index.column());
    if (role == ReferenceRole) {
        const std::optional<HarmonicReference>& reference = controller_.reference();
        return reference ? QVariant::fromValue(*reference) : QVariant();
    }
    if (role == PlayingDecksRole) {
        int playing = 0;
        for (std::size_t deck = 0; deck < controller_.playingDecks().size(); ++deck)
            if (controller_.playingDecks()[deck]) playing |= 1 << deck;
        return playing;
    }
    if (role == ShortenedTextRole) {
        switch (col) {
        case LibraryTableColumn::title:
        case LibraryTableColumn::artist:
        case LibraryTableColumn::match:
        case LibraryTableColumn::genre: return data(index, Qt::DisplayRole);
        default: return {};
        }
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        // A title, an artist or a genre is shown isolated from its direction controls (an
        // override a file's tag left open would show the cell reversed); assistive technology
        // reads it as the file gave it.
        const auto tag = [role](const std::string& text) {
            return role == Qt::DisplayRole ? UserText::name(toQString(text)) : toQString(text);
        };
        switch (col) {
        case LibraryTableColumn::load: return {};
        case LibraryTableColumn::title: return tag(LibraryCells::titleText(track));
        case LibraryTableColumn::artist: return tag(track.artist);
        case LibraryTableColumn::bpm: return toQString(LibraryCells::tempoText(track));
        case LibraryTableColumn::key: return toQString(LibraryCells::keyCell(track).text);
        case LibraryTableColumn::time: return toQString(formatTime(track.duration, false));
        case LibraryTableColumn::match:
            return toQString(LibraryCells::matchCell(track, controller_.reference()).text);
        case LibraryTableColumn::rating: return track.rating;
        case LibraryTableColumn::genre: return tag(track.genre);
        case LibraryTableColumn::added: return toQString(LibraryFormat::shortDay(track.dateAdded));
        case LibraryTableColumn::plays: return toQString(LibraryCells::playsText(track));
        }
    }
    if (role == Qt::ToolTipRole) {
        switch (col) {
        case LibraryTableColumn::title: {
            const auto mark = LibraryCells::statusMark(track);
            return mark ? toQString(mark->help) : QVariant();
        }
        case LibraryTableColumn::key: {
            const auto cell = LibraryCells::keyCell(track);
            return cell.help.empty() ? QVariant() : toQString(cell.help);
        }
        case LibraryTableColumn::match:
            return toQString(LibraryCells::matchCell(track, controller_.reference()).help);
        // Each Load button has its own help text, given by the delegate for the button under the
        // pointer.
        default: return {};
        }
    }
    return {};
}

QVariant LibraryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return title(column(section));
    return {};
}

Qt::ItemFlags LibraryTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return compact_ ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
           (compact_ ? Qt::NoItemFlags : Qt::ItemIsDropEnabled);
}

QStringList LibraryTableModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* LibraryTableModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<int> rowNumbers;
    rowNumbers.reserve(static_cast<std::size_t>(indexes.size()));
    for (const QModelIndex& index : indexes) rowNumbers.push_back(index.row());
    std::sort(rowNumbers.begin(), rowNumbers.end());
    rowNumbers.erase(std::unique(rowNumbers.begin(), rowNumbers.end()), rowNumbers.end());
    std::vector<std::int64_t> ids;
    for (const int r : rowNumbers)
        if (const LibraryRow* row = rowAt(r)) ids.push_back(row->track.id);
    auto* data = new QMimeData;
    data->setText(toQString(LibraryDrag::payload(ids)));
    return data;
}

Qt::DropActions LibraryTableModel::supportedDropActions() const {
    return compact_ ? Qt::IgnoreAction : (Qt::CopyAction | Qt::MoveAction);
}

Qt::DropActions LibraryTableModel::supportedDragActions() const { return Qt::CopyAction; }

bool LibraryTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
    return !compact_ && data && data->hasText();
}

bool LibraryTableModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) {
    if (compact_ || !data || !data->hasText()) return false;
    int offset = row;
    if (offset < 0) offset = parent.isValid() ? parent.row() : rowCount();
    controller_.handleTableDrop({data->text().toStdString()}, offset, model_.libraryScope(), model_);
    // The controller changed the store (or nothing); the table itself never moves rows.
    return false;
}

}  // namespace kova

#include "moc_LibraryTableModel.cpp"
