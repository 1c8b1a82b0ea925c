# The tests that take longest, with their seconds in one parallel run of the release tree (and
# the sanitizer trees' own long ones), so that a parallel ctest starts them first. ctest orders
# tests by the times it recorded in earlier runs, but a fresh clone (as CI makes) has none and
# starts them in the order they were listed: a long test listed late would then run alone at the
# end while the other cores idle. The figures only order the tests; a name that no longer exists
# (or that a tree does not build) is skipped.
set(KOVA_TEST_COSTS
  "LibraryQueryPlans/EveryShapeOnRoute.givesTheDefiningStatementsRows/walk 20"
  "LibraryQueryPlans/EveryShapeOnRoute.givesTheDefiningStatementsRows/onePass 20"
  "LibraryQueryPlans/EveryShapeOnRoute.givesTheDefiningStatementsRows/trigramIndex 20"
  "LibraryQueryPlans/EveryShapeOnRoute.givesTheDefiningStatementsRows/walkWithTheTrigramIndex 20"
  "LibraryQueryPlans/EveryShapeOnRoute.givesTheDefiningStatementsRows/scopeFirst 20"
  "LibraryQueryPlans/EveryShapeOnRoute.givesTheDefiningStatementsRows/walkNarrowedToTheSearch 20"
  "LibraryQueryPlans/EveryShapeOnRoute.givesTheDefiningStatementsRows/rangeWithTheSearchsTracks 20"
  "LibraryQueryPlans/EveryShapeOnRoute.givesTheDefiningStatementsRows/rangePassedWithTheSearchsTracks 20"
  "LibraryQueryPlans/EveryShapeOnRoute.givesTheDefiningStatementsRows/rangeByItsRules 20"
  "LibraryQueryPlans.aPageAfterATrackIsThePageAtItsOffsetOnEveryRoute 43"
  "HostileFiles.everyCaseEndsInItsErrorOrWithoutArtworkInBoundedMemory 10"
  "HostileFiles.aFileOfZerosNamedAsAudioIsRefusedAfterABoundedReadAndTheFilesBesideItImport 6"
  "DamagedAudioFiles.aFileOfZerosNamedAsAudioIsRefusedAfterABoundedRead 7"
  "SingleInstanceProcess.theNextStartHandsItsFileOverWhateverJammedTheHandOver 10"
  "ShellFixture.theDeckRowFitsWithoutScrollingWithEveryDeckLoaded 25"
  "ShellFixture.everyScreenAndStudioArrangementFitsAtTheMinimumAndALargeSize 18"
  "SettingsAI.realSecretServiceOnAPrivateBus 16"
  "DeckPanel.everyLayoutGrabbedWithTwoAndFourDecksInBothAppearances 15"
  "LibrarySearchIndex.aMigrationKilledAnywhereLeavesAWholeFileOfAVersionOnTheWay 22"
  "AnalysisBlob.undecodableBlobsGiveNothing 13"
  "LibrarySearchIndex/OlderLibraryMigrates.withoutChangingARowOrAnAnswer/version4 6"
  "LibrarySearchIndex/OlderLibraryMigrates.withoutChangingARowOrAnAnswer/version5 6"
  "LibrarySearchIndex/OlderLibraryMigrates.withoutChangingARowOrAnAnswer/version6 6"
  "LibrarySearchIndex/OlderLibraryMigrates.withoutChangingARowOrAnAnswer/version7 6"
  "LibrarySearchIndex/OlderLibraryMigrates.withoutChangingARowOrAnAnswer/version8 6"
  "LibrarySearchIndex/OlderLibraryMigrates.withoutChangingARowOrAnAnswer/version9 6"
  "SingleInstanceProcess.aSecondStartHandsItsFilesToTheFirstAndExits 11"
  "SingleInstance.aHandOverAtItsBoundArrivesAndOneByteOverIsRefusedOnBothSides 15"
  "DeckPanel.dropsLoadTheFirstWholeTrackLine 11"
  "OperationsTest.theDemoLoadsFourDecksAndBuildsTheEffectsScene 11"
  "DeckPanel.transportWithoutTrackAndItsControls 11"
  "AutoDJScreenTest.aRunningAutoDJWithPreviewStatusAndBothScripts 10"
  "ShellFixture.everySectionButtonBuildsOnlyItsScreenAndTheSelectedOneRebuildsNothing 10"
  "DeckPanel.aMovingPlayheadRepaintsOnlyWhatChangedAndTheMasterOutlineRepaintsThePanel 10"
  "StudioFixture.twoDecksUnlessFourAreShownAndTheFourDeckOrder 10"
  "DeckPanel.platterTurnsTheShortWayAndAdjustsByAQuarterSecond 10"
  "DeckPanel.rowsFollowTheLayoutTable 9"
  "WaveformViews.pinchDividesTheZoomAtItsStartAndClamps 9"
  "WaveformViews.accessibilityTextsAndMessages 9"
  "WaveformViews.zoomButtonsStepByOneAndAHalfWithinOneToThirtyTwoSeconds 9"
  "DeckPanel.loopPadsLightForTheRunningLoopAndNoticesComeFromTheEngine 9"
  "DeckControllerTest.transportHotCuesAndLoopsActOnTheirDeckOnly 9"
  "SettingsWindowTest.aNewLaunchStartsOnTheAudioPage 9"
  "WaveformViews.scrubbingFollowsThePointerAndStopsAtTheStart 8"
  "AIPageTest.aSlowAnswerForAReplacedOrRemovedKeyIsDropped 8"
  "SettingsWindowTest.tabsFollowTheSharedSelectionBothWaysAndReopeningKeepsIt 8"
  "StudioFixture.restoreButtonOnlyForARecoverableSessionWhileNoDeckHoldsATrack 8"
  "DeckControllerTest.anEmptyDeckRefusesToPlayWithOneNoticeAndIgnoresGridEdits 8"
  "WaveformViews.overviewSeeksByFractionOfTheWidthClampedToTheTrack 8"
  "RecordingWindowTest.aTakeTheRecorderEndsIsClosedOnceWhicheverSectionIsShown 8"
  "PerformanceFixture.anEmptyPadStoresTheCueAndPersistsItThenJumps 8"
  "DeckPanel.hotCuePadsStoreJumpAndAltClearAndRewriteTheTrackCues 8"
  "WaveformViews.grabbedWithATrack 8"
  "WaveformViews.aPlayheadMoveRepaintsOnlyTheColumnsItCrossedAndAMarkTheWholeOverview 7"
  "DeckPanel.gridRowEditsThroughTheSessionAndTapsOnItsClock 7"
  "StudioFixture.pickersWriteTheSettingsEvenWhenTheValueIsUnchanged 7"
  "DeckPanel.headerShowsEmptyOrTheTrackWithKeyTempoAndTime 7"
  "WaveformViews.overviewDrawsMarksWithoutBandsAndTheCueAtZero 7"
  "SingleInstance.aRunningEntryOpensWhatASecondStartHandsOver 7"
  "LibraryQueryPlans.everySortKeyWalksItsOwnIndex 7"
  "DocsScreen.readerAtEveryTextSize 7"
  "WaveformViews.overviewRendersItsBandsOnceAcrossPlayheadMovesAndAgainOnResizeOrPalette 7"
  "PerformanceFixture.emergencyStopEndsBothRunsAndBypassesEffectsWhileTheDeckPlays 7"
  "LibraryStoreRecovery.damagedIndexesAreRebuiltWithoutLosingARow 12"
  "LibraryStoreRecovery.aRepairThatCannotWriteItsCopyLeavesTheOriginalAndSaysSo 8"
  "LibraryStoreRecovery.damagedFilesAreSetAsideAndAFreshLibraryOpens 6"
  "LibraryStoreRecovery.aRepairThatDropsTableRowsKeepsTheOriginalAndReportsPossibleLoss 6"
  "LibraryStoreRecovery.damagedTablePageIsSetAsideUntouched 5"
  "LibraryQueryPlans.trigramSearchesReadOnlyTheTracksTheIndexNames 5")

# kova_apply_test_costs(): writes the costs as a ctest script and has every folder below the
# calling one that lists tests run it after its own tests are listed (test names are only known
# then, since GoogleTest's tests are listed from the built executables).
function(kova_apply_test_costs)
  set(text "")
  foreach(entry IN LISTS KOVA_TEST_COSTS)
    string(REGEX MATCH "^([^ ]+) +([0-9.]+)$" matched "${entry}")
    if(NOT matched)
      message(FATAL_ERROR "KovaTestCosts: \"${entry}\" is not \"<test name> <seconds>\"")
    endif()
    string(APPEND text "set_tests_properties([=[${CMAKE_MATCH_1}]=] PROPERTIES COST ${CMAKE_MATCH_2})\n")
  endforeach()
  set(script "${PROJECT_BINARY_DIR}/KovaTestCosts.ctest.cmake")
  file(CONFIGURE OUTPUT "${script}" CONTENT "${text}")

  set(folders "${CMAKE_CURRENT_SOURCE_DIR}")
  set(index 0)
  list(LENGTH folders count)
  while(index LESS count)
    list(GET folders ${index} folder)
    get_property(children DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
    math(EXPR index "${index} + 1")
    list(LENGTH folders count)
  endwhile()
  foreach(folder IN LISTS folders)
    set_property(DIRECTORY "${folder}" APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endforeach()
endfunction()
