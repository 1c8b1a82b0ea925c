#pragma once

#include <QObject>

#include <array>
#include <optional>

#include "engine/EngineTypes.h"
#include "features/library/table/TrackCompatibility.h"

namespace kova {

class AppModel;
class LibraryController;

// Keeps the controller's reference deck and playing flags in step with the model's decks. The
// deck mirror refreshes at 30 Hz; the controller's setters only signal on a real change, so the
// table repaints only when the reference or a playing flag moved.
class LibraryDeckObserver : public QObject {
    Q_OBJECT
public:
    LibraryDeckObserver(AppModel& model, LibraryController& controller, QObject* parent = nullptr);

    // The first playing master deck, else the first playing deck; none when no deck plays or
    // that deck holds no track. The key is shifted by the deck's key shift (rounded half away
    // from zero) and wrapped into the octave; the tempo is rounded to one decimal.
    static std::optional<HarmonicReference> reference(const std::array<DeckStatus, 4>& decks);
    static std::array<bool, 4> playing(const std::array<DeckStatus, 4>& decks);

    void update();

private:
    AppModel& model_;
    LibraryController& controller_;
};

}  // namespace kova
