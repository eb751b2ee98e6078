// What the AI document extraction actions share: reading a document's text the way they send
// it, and cutting the JSON object out of a reply.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/messages_client.hpp"
#include "util/json_fwd.hpp"

namespace pavix {

// The JSON slice of a reply: the first match of \{[^{]*(?:\{[^}]*\}[^{]*)*\}, which starts at an
// opening brace, takes objects nested one level deep and stops before a second top-level object.
// Nothing when the reply holds none.
std::optional<std::string> json_reply_slice(std::string_view reply);

// Sends the request (ask_ai_service) and parses the JSON slice of the reply; nothing when the
// reply holds none. Throws on a service error and on a slice that is not valid JSON.
std::optional<Json> ask_for_json_object(const std::string& api_key, ai::MessageRequest request,
                                        const Json& settings);

// Whether Word documents can be read (the office module is installed).
bool word_reading_available();

// A Word document's body paragraphs, each followed by a line break, read by the office module.
// Throws pavix::Error (CapabilityError when the module is missing).
std::string word_document_text(const std::filesystem::path& path);

}  // namespace pavix
