#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "script/compiler/Program.h"
#include "script/runtime/SimulationConfig.h"

namespace kova {

// Dry runs of compiled automations against a SimulatedRig, from beat 0 until the automation
// ends or the configuration's beat limit is reached. Stateless: callable from any thread, each
// call owns its own rig and instance.
namespace Simulator {

// Runs the named automation, or the program's first one when no name is given or the name is
// not found. Nothing when the program has no automation. Throws SimulationConfigError for a
// configuration that cannot be simulated (see validate).
std::optional<SimulationResult> run(std::shared_ptr<const Program> program,
                                    std::optional<std::string_view> automation,
                                    const SimulationConfig& config = SimulationConfig());

}  // namespace Simulator

}  // namespace kova
