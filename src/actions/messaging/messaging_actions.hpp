// Handlers of the messaging and web actions: e-mail through the managed mail service, Slack,
// Discord, Telegram, plain HTTP requests, downloads and site checks. They live in the net module.
#pragma once

#include <string>
#include <string_view>

#include "engine/action_handler.hpp"
#include "util/json_fwd.hpp"

namespace pavix {
namespace actions {

ActionResult send_email(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);
ActionResult send_slack(const ActionSettings& settings, ActionContext& context,
                        StateManager& state);
ActionResult send_discord(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);
ActionResult send_telegram(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);
ActionResult http_request(const ActionSettings& settings, ActionContext& context,
                          StateManager& state);
ActionResult download_file(const ActionSettings& settings, ActionContext& context,
                           StateManager& state);
ActionResult check_website_status(const ActionSettings& settings, ActionContext& context,
                                  StateManager& state);
}  // namespace actions

namespace messaging {

// The previous step's data as the plain-text list an e-mail body carries ("" for empty data).
std::string email_data_text(const Json& data);

// A byte count as "1023 bytes", "2.00 KB", "1.50 MB", "3.25 GB".
std::string byte_size_text(double bytes);

// The HTML rendering of a message: subject, body (line breaks kept) and the name of the attached
// file ("" when none), every text escaped.
std::string email_html(std::string_view subject, std::string_view body,
                       std::string_view attachment_name);

// The Slack message text with the previous step's data appended (a table of the first rows of a
// list of records, or a record as JSON), each in a code fence.
std::string slack_text_with_data(const std::string& message, const Json& data);

}  // namespace messaging
}  // namespace pavix
