#include "features/midi/MIDIMappingList.h"

#include <QApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <set>

#include "design/FocusChain.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIMappingRow.h"

namespace kova {

namespace {

// Rows built beyond each edge of the sight: Tab from the last row in sight, or a wheel step,
// lands on a row that exists, and the scroll view brings it in.
constexpr std::size_t spareRows = 2;

// How long one step of making rows ahead may hold the event loop.
constexpr qint64 prepareStepNs = 4'000'000;

int heightOf(QWidget* row, int width) {
    const int h = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
    return h >= 0 ? h : row->sizeHint().height();
}

}  // namespace

MIDIMappingList::MIDIMappingList(MIDIController& controller, QWidget* parent)
    : SettlingScrollArea(parent), controller_(controller) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    host_ = new QWidget();
    host_->setAutoFillBackground(false);
    setWidget(host_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &MIDIMappingList::place);
}

MIDIMappingList::~MIDIMappingList() = default;

void MIDIMappingList::refresh(std::vector<std::vector<std::string>> issues) {
    issues_ = std::move(issues);
    place();
}

void MIDIMappingList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    place();
}

void MIDIMappingList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    place();
}

MIDIMappingRow* MIDIMappingList::probe() {
    if (!probe_) {
        probe_ = new MIDIMappingRow(controller_, host_);
        probe_->setVisible(false);
        probe_->ensurePolished();
    }
    return probe_;
}

void MIDIMappingList::prepare(int viewportHeight) {
    prepareHeight_ = std::max(prepareHeight_, viewportHeight);
    if (prepareQueued_) return;
    prepareQueued_ = true;
    QTimer::singleShot(0, this, &MIDIMappingList::prepareStep);
}

void MIDIMappingList::prepareStep() {
    prepareQueued_ = false;
    // Only for a profile still to come: a shown one has made its rows.
    if (!rows_.empty()) return;
    QElapsedTimer step;
    step.start();
    MIDIMappingRow* measure = probe();
    measure->show(-1, MIDIMapping(), {});
    const int rowHeight = std::max(1, heightOf(measure, std::max(viewport()->width(), 600)));
    const std::size_t wanted = static_cast<std::size_t>(prepareHeight_ / rowHeight + 1) + 2 * spareRows;
    while (spares_.size() < wanted) {
        if (step.nsecsElapsed() > prepareStepNs) {
            prepareQueued_ = true;
            QTimer::singleShot(0, this, &MIDIMappingList::prepareStep);
            return;
        }
        auto* row = new MIDIMappingRow(controller_, host_);
        row->setVisible(false);
        row->ensurePolished();
        spares_.push_back(row);
    }
}

MIDIMappingRow* MIDIMappingList::takeRow() {
    if (spares_.empty()) {
        auto* row = new MIDIMappingRow(controller_, host_);
        row->ensurePolished();
        return row;
    }
    MIDIMappingRow* row = spares_.back();
    spares_.pop_back();
    return row;
}

void MIDIMappingList::dropSpares() {
    for (MIDIMappingRow* row : spares_) evict(row);
    spares_.clear();
}

void MIDIMappingList::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        shapeHeights_.clear();
        place();
    }
}

int MIDIMappingList::estimatedHeight(std::size_t index, int width) {
    const MIDIMapping& mapping = controller_.draft()->mappings[index];
    const std::vector<std::string>& issues = issues_[index];
    const auto key = std::make_tuple(width, mapping.mode == MIDIMappingMode::relative, issues.size());
    const auto known = shapeHeights_.find(key);
    if (known != shapeHeights_.end()) return known->second;
    MIDIMappingRow* measure = probe();
    measure->show(-1, mapping, issues);  // -1 leaves the probe unnamed: no test or tool finds it
    return shapeHeights_[key] = heightOf(measure, width);
}

void MIDIMappingList::evict(MIDIMappingRow* row) {
    // Out of the window's tree at once, so no search finds it; deleted once the event that
    // moved it out (perhaps its own button's) has finished with it.
    row->setVisible(false);
    row->setParent(nullptr);
    row->deleteLater();
}

void MIDIMappingList::place() {
    // A hidden list has no sight to fill; it is placed when it shows.
    if (!isVisible()) return;
    if (placing_) {
        placeAgain_ = true;
        return;
    }
    placing_ = true;
    do {
        placeAgain_ = false;
        static const std::vector<MIDIMapping> none;
        const auto& draft = controller_.draft();
        const std::vector<MIDIMapping>& mappings = draft ? draft->mappings : none;
        const std::size_t n = mappings.size();
        issues_.resize(n);
        const int width = viewport()->width();
        bool changed = false;

        // Rows of mappings that are gone leave at once; the others show their current values
        // first, so that their heights are current.
        std::set<UUID> ids;
        for (const MIDIMapping& m : mappings) ids.insert(m.id);
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (ids.count(it->first)) {
                ++it;
                continue;
            }
            evict(it->second);
            it = rows_.erase(it);
            changed = true;
        }
        std::vector<MIDIMappingRow*> at(n, nullptr);
        for (std::size_t i = 0; i < n; ++i) {
            const auto it = rows_.find(mappings[i].id);
            if (it == rows_.end()) continue;
            at[i] = it->second;
            if (at[i]->show(static_cast<int>(i), mappings[i], issues_[i])) changed = true;
        }

        std::vector<int> tops(n + 1, 0);
        const auto measure = [&] {
            for (std::size_t i = 0; i < n; ++i)
                tops[i + 1] = tops[i] + (at[i] ? heightOf(at[i], width) : estimatedHeight(i, width));
        };
        const int top = verticalScrollBar()->value();
        const int bottom = top + viewport()->height();
        std::size_t first = 0, last = 0;
        // Rows made for the sight may be taller or shorter than their shape's estimate, which
        // moves the sight's far edge: measured again until every row in sight is made.
        for (int pass = 0; pass < 4; ++pass) {
            measure();
            first = static_cast<std::size_t>(std::upper_bound(tops.begin() + 1, tops.end(), top) - (tops.begin() + 1));
            last = static_cast<std::size_t>(std::lower_bound(tops.begin(), tops.begin() + static_cast<std::ptrdiff_t>(n), bottom) -
                                            tops.begin());
            first = first > spareRows ? first - spareRows : 0;
            last = std::min(n, last + spareRows);
            bool built = false;
            for (std::size_t i = first; i < last; ++i) {
                if (at[i]) continue;
                MIDIMappingRow* row = takeRow();
                row->show(static_cast<int>(i), mappings[i], issues_[i]);
                rows_[mappings[i].id] = at[i] = row;
                built = changed = true;
            }
            if (!built) break;
            if (pass == 3) measure();
        }

        // Rows out of the sight go, but the one holding the focus stays until the focus leaves it.
        QWidget* focus = QApplication::focusWidget();
        for (std::size_t i = 0; i < n; ++i) {
            MIDIMappingRow* row = at[i];
            if (!row) continue;
            if ((i < first || i >= last) && !(focus && row->isAncestorOf(focus))) {
                rows_.erase(mappings[i].id);
                evict(row);
                changed = true;
                continue;
            }
            row->setGeometry(0, tops[i], width, tops[i + 1] - tops[i]);
            row->setVisible(true);
        }
        host_->setMinimumHeight(tops[n]);
        // Rows are made as they come into sight, upward as well as downward: Tab follows the
        // list's order, not the order the rows were made in.
        if (changed) keepTabOrder(*this);
    } while (placeAgain_);
    placing_ = false;
    // Rows made ahead serve the first profile shown; the ones it did not take go once its
    // layout has settled (the first placing may be at a size the layout then corrects).
    if (!rows_.empty() && !spares_.empty())
        QTimer::singleShot(0, this, [this] {
            if (!rows_.empty()) dropSpares();
        });
}

}  // namespace kova

#include "moc_MIDIMappingList.cpp"
