/*
 * Picks an automation, runs it in a debug session and hands over the recorded result.
 */
#include "script/runtime/Simulator.h"

#include "script/runtime/DebugSession.h"

namespace kova::Simulator {

std::optional<SimulationResult> run(std::shared_ptr<const Program> program, std::optional<std::string_view> automation,
                                    const SimulationConfig& config) {
    if (!program || program->automations.empty()) return std::nullopt;
    const CompiledAutomation* chosen = automation ? program->automation(*automation) : nullptr;
    if (!chosen) chosen = &program->automations.front();
    // chosen points into the Program, which moving the shared pointer does not relocate.
    DebugSession session(std::move(program), *chosen, config);
    session.run();
    return session.takeResult();
}

}  // namespace kova::Simulator
