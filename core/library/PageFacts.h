#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/OrderSample.h"
#include "library/PageRoute.h"

namespace kova {

// The kinds of the one pass, whose cost per track the process keeps (OnePass.h).
enum class PassKind { searchIndex, scanIndex, searchFirst, rulesIndex };

// What the planner of a page and its routes ask of the library beyond the query itself. The
// library's own (LibraryPageFacts) reads each fact from the connection and its kept lists when it
// is first asked for, and keeps it for the ask; a test's gives numbers, so that a plan is reckoned
// without a database.
class PageFacts {
public:
    virtual ~PageFacts() = default;

    // The first and the last track ids: the last is the size of a library that never lost a track,
    // what the planner reckons the library's size by.
    virtual std::int64_t firstID() = 0;
    virtual std::int64_t lastID() = 0;
    // The spread sample of the page's order (OrderSample::statement); none where the scope has none.
    virtual std::optional<OrderSample> orderSample() = 0;
    // How many of the library's first tracks hold the search's terms, and how many a smart crate's
    // rules select (OrderSample::searchStatement, rulesStatement).
    virtual std::int64_t searchSampled() = 0;
    virtual std::int64_t rulesSampled() = 0;
    // Whether the tracks the trigram index names for `match` are kept as the file stands, so that
    // listing them costs nothing. Asked afresh each time: a route may have listed them since.
    virtual bool listingKept(const std::string& match) = 0;
    // A smart crate's tracks as its rules select them (PageAsk::rulesIDs), kept for the ask: kept
    // from an earlier ask, or read, or with `onlyKept` none where they were not kept. None at all
    // where the crate's tracks cannot be listed as a set.
    virtual const std::vector<std::int64_t>* rulesList(bool onlyKept) = 0;
    // How many tracks a favourite or missing scope holds.
    virtual std::int64_t flagScopeSize() = 0;
    // How many rows a crate's, a playlist's or the history's own table holds for the scope.
    virtual std::int64_t joinedScopeRows() = 0;
    // Whether a walk of the whole library's tempos finds the page within its first half
    // (OrderSample::tempoWalkIsShort).
    virtual bool tempoWalkIsShort() = 0;
    // What a pass of that kind lately cost this process per track of the library; 0 before one ran.
    virtual double passNanosecondsPerTrack(PassKind kind) = 0;
};

// The facts of one ask of `query`'s page, read from the library on the ask's connection.
class LibraryPageFacts final : public PageFacts {
public:
    // `rulesIDs` lists a smart crate's tracks.
    LibraryPageFacts(SQLiteDatabase& db, KeptLists::Use& kept, const TrackQuery& query, const BuiltQuery& b,
                     const std::string& order, std::int64_t limit, RuleIDs rulesIDs);

    std::int64_t firstID() override;
    std::int64_t lastID() override;
    std::optional<OrderSample> orderSample() override;
    std::int64_t searchSampled() override;
    std::int64_t rulesSampled() override;
    bool listingKept(const std::string& match) override;
    const std::vector<std::int64_t>* rulesList(bool onlyKept) override;
    std::int64_t flagScopeSize() override;
    std::int64_t joinedScopeRows() override;
    bool tempoWalkIsShort() override;
    double passNanosecondsPerTrack(PassKind kind) override;

private:
    SQLiteDatabase& db_;
    KeptLists::Use& kept_;
    const TrackQuery& query_;
    const BuiltQuery& b_;
    const std::string& order_;
    std::int64_t limit_;
    RuleIDs rulesIDs_;
    std::optional<std::int64_t> firstID_, lastID_, searchSampled_, rulesSampled_, flagScopeSize_, joinedScopeRows_;
    std::optional<std::optional<OrderSample>> orderSample_;
    std::optional<bool> tempoWalkIsShort_;
    TrackIDs::Lent rulesList_;
};

// The ids of a favourite, missing or unanalysed scope's tracks, in id order, from an index that
// holds them alone: the favourite and missing tracks' ids (schema 6), the unanalysed tracks' tempo
// order. Empty text for other scopes.
std::string flagIDsSelection(const TrackQuery& query);

}  // namespace kova
