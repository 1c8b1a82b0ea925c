/*
 * Drives the MIDI side of a real AppModel from tests, with scripted answers in place of file
 * choosers and a loopback layer in place of MIDI ports. SetUp builds the model, after which a test
 * adds sources, starts MIDI and sends messages through the loopback. Work finishes on queues away
 * from the test's own calls, so the settling helpers have to run before results are checked.
 * TearDown shuts the model down.
 */
#pragma once

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "app/support/SettleTasks.h"
#include "ScreenTestSupport.h"
#include "features/midi/MIDIController.h"
#include "library/LibraryDocument.h"
#include "library/LibraryStore.h"
#include "midi/LoopbackMIDIPorts.h"

namespace kova::test {

// Answers the profile file choosers with fixed places and records what they were asked.
class MIDIFilePanels final : public FilePanels {
public:
    std::vector<std::filesystem::path> openAnswer;
    // Unset by default, so a save request gets no location until a test assigns one.
    std::optional<std::filesystem::path> saveAnswer;
    std::vector<OpenRequest> openRequests;
    std::vector<SaveRequest> saveRequests;
    // Returns nothing and leaves no record, unlike the two choosers below.
    std::vector<std::filesystem::path> chooseFilesAndFolders(const std::string&) override { return {}; }
    std::vector<std::filesystem::path> chooseFilesToOpen(const OpenRequest& request) override {
        openRequests.push_back(request);
        return openAnswer;
    }
    std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) override {
        saveRequests.push_back(request);
        return saveAnswer;
    }
};

// A real model whose MIDI manager runs on a loopback port layer the test plays.
struct MIDIFixture : ::testing::Test {
    TempDir dir;
    // Borrowed pointer: ownership moves into the model's services, so use it only while the model
    // built with it is alive.
    LoopbackMIDIPorts* ports = nullptr;
    std::shared_ptr<MIDIFilePanels> panels = std::make_shared<MIDIFilePanels>();
    std::unique_ptr<AppModel> model;

    void SetUp() override { makeModel(true); }
    void makeModel(bool withLoopback) {
        AppModel::Services services = testServices(panels);
        if (withLoopback) {
            auto owned = std::make_unique<LoopbackMIDIPorts>();
            // Taken before the move below, which leaves the unique_ptr null.
            ports = owned.get();
            services.midiPorts = std::move(owned);
        }
        model = std::make_unique<AppModel>(testOptions(dir / "data"), std::move(services));
    }
    void TearDown() override {
        // Puts the appearance back to dark so a test that changed it does not affect the next one.
        KOVA::setCurrentAppearance(Appearance::dark);
        if (model) model->shutdown();
    }

    MIDIManager& midi() { return model->session().midi(); }
    LibraryStore& library() { return model->session().library(); }
    // Lets work off the interface thread (a profile file read) finish and its result arrive.
    void settle() { ASSERT_TRUE(settleTasks(*model)) << "the screen's work never ended"; }

    MIDIEndpointRef addSource(std::int32_t id, const std::string& name, bool online = true,
                              bool isVirtual = true) {
        MIDIDeviceInfo d;
        d.uniqueID = id;
        d.name = name;
        d.isOnline = online;
        d.isVirtual = isVirtual;
        return ports->addEndpoint(d);
    }
    void send(MIDIEndpointRef source, const MIDIMessage& message) {
        LoopbackMIDIPorts::Packet p;
        p.timeStamp = MIDIManager::currentHostTime();
        // Each call sends one packet holding a single word, so the message must be one that
        // umpWord can express whole.
        p.words = {message.umpWord()};
        ports->sendFrom(source, {p});
    }
    // Starts MIDI and waits until the manager has connected every source added so far.
    void startMIDI(std::size_t sources) {
        model->session().startMIDI();
        ASSERT_TRUE(waitUntil([&] {
            midi().workQueue().drain();
            // The count is a minimum: with sources = 2, two or more connections end the wait.
            // Draining on every poll lets queued connection work finish before the count is read.
            return midi().connectedSources().size() >= sources;
        }));
        // Skipped when the wait fails, because the assertion returns from this helper; the calling
        // test still continues.
        model->refreshSlow();
    }
    void storeProfile(const std::string& name, std::vector<MIDIMapping> mappings = {}) {
        MIDIMappingProfile p;
        p.name = name;
        p.mappings = std::move(mappings);
        model->session().saveMIDIProfile(p, false);
    }
    // The learn report travels the manager's work queue and then the main thread's events.
    void settleLearn() {
        // Drain first: the report reaches the main thread's events only after the queue has run,
        // so the reverse order could miss it.
        midi().workQueue().drain();
        QCoreApplication::processEvents();
    }
    std::optional<std::string> notice() const { return model->notice(); }

    static MIDIMapping mapping(MIDIControlID control, std::string target,
                               MIDIMappingMode mode = MIDIMappingMode::absolute) {
        MIDIMapping m;
        m.control = control;
        m.target = std::move(target);
        m.mode = mode;
        return m;
    }
    static std::vector<std::string> names(const std::vector<MIDIMappingProfile>& profiles) {
        std::vector<std::string> out;
        // Keeps order and duplicates, so comparing the result also checks how the profiles are
        // sorted.
        for (const MIDIMappingProfile& p : profiles) out.push_back(p.name);
        return out;
    }
};

}  // namespace kova::test
