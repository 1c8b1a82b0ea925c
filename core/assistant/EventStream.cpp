#include "assistant/EventStream.h"

#include "assistant/AnthropicError.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace kova {

std::optional<std::string> EventStreamSplitter::finish() {
    if (pending_.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(pending_);
    pending_.clear();
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

namespace {

long long integerOrZero(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return 0;
    }
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) ? 0 : static_cast<long long>(u);
    }
    return it->get<long long>();
}

}  // namespace

void MessageStreamReader::feed(std::string_view chunk) {
    splitter_.feed(chunk, [this](std::string_view line) { handleLine(line); });
}

void MessageStreamReader::handleLine(std::string_view line) {
    constexpr std::string_view prefix = "data:";
    if (line.substr(0, prefix.size()) != prefix) {
        return;
    }
    std::string_view payload = line.substr(prefix.size());
    while (!payload.empty() && (payload.front() == ' ' || payload.front() == '\t')) {
        payload.remove_prefix(1);
    }
    while (!payload.empty() && (payload.back() == ' ' || payload.back() == '\t')) {
        payload.remove_suffix(1);
    }
    if (payload.empty()) {
        return;
    }
    nlohmann::json event = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (!event.is_object()) {
        return;
    }
    auto typeIt = event.find("type");
    if (typeIt == event.end() || !typeIt->is_string()) {
        return;
    }
    const std::string& type = typeIt->get_ref<const std::string&>();

    if (type == "content_block_delta") {
        auto delta = event.find("delta");
        if (delta == event.end() || !delta->is_object()) {
            return;
        }
        auto dtype = delta->find("type");
        auto text = delta->find("text");
        if (dtype == delta->end() || !dtype->is_string() || *dtype != "text_delta" || text == delta->end() ||
            !text->is_string()) {
            return;
        }
        const std::string& fragment = text->get_ref<const std::string&>();
        result_.text += fragment;
        if (onText_) {
            onText_(fragment);
        }
    } else if (type == "message_start") {
        auto message = event.find("message");
        if (message == event.end() || !message->is_object()) {
            return;
        }
        if (auto model = message->find("model"); model != message->end() && model->is_string()) {
            result_.model = model->get<std::string>();
        }
        if (auto usage = message->find("usage"); usage != message->end() && usage->is_object()) {
            result_.inputTokens = integerOrZero(*usage, "input_tokens");
            result_.cacheReadTokens = integerOrZero(*usage, "cache_read_input_tokens");
            result_.cacheCreationTokens = integerOrZero(*usage, "cache_creation_input_tokens");
        }
    } else if (type == "message_delta") {
        if (auto delta = event.find("delta"); delta != event.end() && delta->is_object()) {
            if (auto stop = delta->find("stop_reason"); stop != delta->end() && stop->is_string()) {
                result_.stopReason = stop->get<std::string>();
            }
            if (auto details = delta->find("stop_details"); details != delta->end() && details->is_object()) {
                auto category = details->find("category");
                refusalCategory_ = (category != details->end() && category->is_string())
                                       ? std::optional<std::string>(category->get<std::string>())
                                       : std::nullopt;
            }
        }
        if (auto usage = event.find("usage"); usage != event.end() && usage->is_object()) {
            if (auto out = usage->find("output_tokens"); out != usage->end() && out->is_number_integer()) {
                result_.outputTokens = integerOrZero(*usage, "output_tokens");
            }
        }
    } else if (type == "error") {
        std::string errorType;
        std::string message = "stream error";
        if (auto error = event.find("error"); error != event.end() && error->is_object()) {
            if (auto t = error->find("type"); t != error->end() && t->is_string()) {
                errorType = t->get<std::string>();
            }
            if (auto m = error->find("message"); m != error->end() && m->is_string()) {
                message = m->get<std::string>();
            }
        }
        if (errorType == "overloaded_error") {
            throw AnthropicError::overloaded();
        }
        throw AnthropicError::server(500, message);
    }
}

AnthropicResult MessageStreamReader::finish() {
    if (auto last = splitter_.finish()) {
        handleLine(*last);
    }
    if (result_.stopReason == "refusal") {
        throw AnthropicError::refusal(refusalCategory_);
    }
    if (result_.stopReason == "max_tokens") {
        throw AnthropicError::truncated();
    }
    if (result_.text.empty()) {
        throw AnthropicError::invalidResponse();
    }
    return result_;
}

}  // namespace kova
