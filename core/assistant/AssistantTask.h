#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kova {

// What the user asks the assistant for. The raw value is the identifier and the JSON form.
enum class AssistantTask { generate, explain, fix, improve, effect, midi, plan };

inline constexpr std::array<AssistantTask, 7> allAssistantTasks = {
    AssistantTask::generate, AssistantTask::explain, AssistantTask::fix,  AssistantTask::improve,
    AssistantTask::effect,   AssistantTask::midi,    AssistantTask::plan,
};

std::string_view toString(AssistantTask task);  // the raw value, also the task's id
std::optional<AssistantTask> assistantTaskFromString(std::string_view raw);
std::string_view title(AssistantTask task);
// The fixed instruction that opens the user message of the task.
std::string_view instruction(AssistantTask task);

}  // namespace kova
