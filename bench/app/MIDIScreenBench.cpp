// The MIDI monitor under a message flood of 10,000 messages a second: every 80 ms pump pass finds
// the buffer full (400 waiting) and moves them into the monitor, whose list drops as many rows
// from the top as it adds at the bottom. Measured: one pass plus the shown list's update.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIMonitorPanel.h"
#include "midi/MIDIMonitorBuffer.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;

struct MIDIRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;

    MIDIRig() { model = bench::isolatedModel(dir.path()); }
    ~MIDIRig() { model->shutdown(); }
    static MIDIRig& shared() { return bench::sharedRig<MIDIRig>(); }
};

void BM_MIDIMonitorFloodPump(benchmark::State& state) {
    MIDIRig& rig = MIDIRig::shared();
    MIDIController controller(*rig.model);
    MIDIMonitorPanel panel(controller);
    panel.resize(400, 500);
    panel.show();
    QApplication::processEvents();
    MIDIDeviceInfo device;
    device.name = "A controller with a long port name";
    std::uint8_t value = 0;
    const auto fill = [&] {
        for (std::size_t i = 0; i < MIDIMonitorBuffer::capacity; ++i)
            controller.buffer()->append(device, MIDIMessage::controlChange(0, 7, value++ & 0x7F),
                                        MIDIManager::currentHostTime());
    };
    // The list starts full, as it is during a flood.
    fill();
    controller.pump();
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        controller.pump();
        // The list view lays out the changed rows.
        QApplication::processEvents();
    }
    state.counters["rows"] = static_cast<double>(panel.model().rowCount());
}
BENCHMARK(BM_MIDIMonitorFloodPump)->Unit(benchmark::kMicrosecond);

}  // namespace
