// What actions that call the AI service themselves share: the check that its client is
// installed, the one way a request is sent (the action's secrets never leave with it), and
// how the start of a text file is read for a prompt.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/messages_client.hpp"
#include "util/json_fwd.hpp"

namespace pavix {

// The model of the actions that ask the AI service for a fixed kind of answer (scores, names,
// plans, extracted fields), whatever model the configuration names for the assistant.
inline constexpr const char* kActionModel = "claude-haiku-4-5-20251001";

// Why the AI service cannot be reached from this installation (its client, the net module, is
// missing), in a message saying what it is required for; nothing when it can.
std::optional<std::string> missing_ai_client(std::string_view purpose);

// Sends one request through the Messages API client (retries included) and returns the text of
// the reply's first content block ("" when the reply has none). Before it leaves, every text
// value of a secret-looking key of the action's settings (a password, a token, an API key, at
// any depth) and the API key itself are masked in the system prompt and the user message, so
// that no secret of the workflow reaches a prompt, whatever a document or a query quotes.
// Throws what MessagesClient::create_message throws.
std::string ask_ai_service(const std::string& api_key, ai::MessageRequest request,
                           const Json& settings);

// The first `max_characters` characters of a file read as UTF-8 text, bytes that do not decode
// dropped; only as much of the file is read as they take. Throws pavix::Error when it cannot be
// read (a folder, a FIFO or a device is refused without being waited on).
std::string text_file_start(const std::filesystem::path& path, std::size_t max_characters);

}  // namespace pavix
