// send_slack: a message through a connected workspace (Web API under the workspace's token, to a
// channel or as a direct message to the user) or through an incoming webhook.
#include <fmt/format.h>

#include "actions/messaging/messaging_actions.hpp"
#include "actions/messaging/messaging_common.hpp"
#include "config/config_store.hpp"
#include "net/http_client.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/stored_json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix {

namespace messaging {
namespace {

// Row limit of the table that slack_text_with_data builds; rows past it are only counted. For
// example, 25 records show 10 rows and then "... and 15 more rows".
constexpr std::size_t kTableRows = 10;

// Reads a member of the record as text: strings as they are, other non-null values in
// display_form. The fallback is returned when the key is absent or null. Used for the workspace's
// stored fields and for the error code of a Slack reply.
std::string text_of(const Json& record, std::string_view key, std::string fallback = "") {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return fallback;
  return it->is_string() ? it->get<std::string>() : display_form(*it);
}

// One line of a table: the row's values under the headers; a row that is not a record, or a
// table without headers, shows the row as a whole.
std::string table_row(const Json& row, const std::vector<std::string>& headers) {
  if (!row.is_object() || headers.empty()) return display_form(row);
  std::vector<std::string> cells;
  cells.reserve(headers.size());
  for (const std::string& header : headers) {
    auto it = row.find(header);
    // A header the row lacks gets an empty cell, so the cells stay in the same columns as the
    // header line.
    cells.push_back(it == row.end() ? std::string() : display_form(*it));
  }
  return join(cells, " | ");
}

// A call of the Slack Web API; the reply's JSON object.
Json slack_api(const std::string& method, const std::string& token, const Json& body) {
  // The method name becomes the path under SLACK_API_BASE, e.g. "chat.postMessage" gives
  // "<base>/chat.postMessage", and the token goes as a bearer token. Slack reports a refused call
  // inside a 2xx reply through "ok", so only a non-2xx status throws here, and callers must check
  // reply_ok themselves.
  net::HttpRequest request = json_post(service_url("SLACK_API_BASE", "/" + method), body);
  request.bearer_token = token;
  net::HttpResponse response = net::perform_request(request);
  if (response.status < 200 || response.status >= 300) throw Error(status_text(response));
  std::optional<Json> reply = try_parse_json_text(response.body);
  // Rejecting anything but an object lets callers use find on the reply without further checks.
  if (!reply || !reply->is_object()) throw Error("Slack API returned a reply that is not JSON");
  return *reply;
}

// An absent "ok" counts as failure, so only an explicit truthy "ok" passes.
bool reply_ok(const Json& reply) {
  auto ok = reply.find("ok");
  return ok != reply.end() && is_truthy(*ok);
}

// Returns Slack's error code, such as "not_in_channel", which send_slack maps to longer messages.
std::string reply_error(const Json& reply) {
  return text_of(reply, "error", "Unknown error");
}

// On the webhook path, channel is optional and is sent only when non-empty. The webhook must
// answer exactly 200, and any other status thrown by post_to_webhook becomes a failure result.
ActionResult send_through_webhook(const ActionSettings& settings, const std::string& webhook) {
  const std::string message = settings.get_string("message");
  if (message.empty()) return ActionResult::failure("Must specify 'message'");
  const std::string channel = settings.get_string("channel");
  const std::string username = settings.get_string("username", "Pavix");
  const std::string icon_emoji = settings.get_string("icon_emoji", ":robot_face:");
  print_line("\n  💬 Sending Slack notification (webhook)...");
  try {
    Json body = {{"text", message}, {"username", username}, {"icon_emoji", icon_emoji}};
    if (!channel.empty()) body["channel"] = channel;
    post_to_webhook(webhook, body, 200, "Slack");
    print_line("  ✓ Slack notification sent");
    print_line();
    logger().info("Sent Slack notification");
    Json data = Json::object();
    // Takes the raw setting rather than the string read above, so the result carries channel as
    // given, including null when it was absent.
    data["channel"] = settings.get("channel");
    data["message"] = message;
    return ActionResult::ok("Slack notification sent", std::move(data));
  } catch (const std::exception& e) {
    logger().error("Error sending Slack notification: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to send Slack notification: {}", e.what()));
  }
}

}  // namespace

// Data that is not truthy leaves the message unchanged, and so does any truthy value that is
// neither a list nor a record. A record is appended pretty-printed with an indent of 2.
std::string slack_text_with_data(const std::string& message, const Json& data) {
  if (!is_truthy(data)) return message;
  std::string text = message;
  if (data.is_array()) {
    text += "\n\n```\n";
    // A list of records is a table under the first record's keys; a list of plain values shows
    // one value per line, under the same row limit.
    std::vector<std::string> headers;
    if (data.front().is_object()) {
      for (const auto& [key, value] : data.front().items()) headers.push_back(key);
      std::string header_line = join(headers, " | ");
      text += header_line + "\n";
      // The rule under the header counts characters rather than bytes, so it stays as wide as a
      // header with non-ASCII keys. For example, "name | size" gets 11 dashes.
      text += std::string(utf8_length(header_line), '-') + "\n";
    }
    for (std::size_t i = 0; i < data.size() && i < kTableRows; ++i) {
      text += table_row(data[i], headers) + "\n";
    }
    if (data.size() > kTableRows)
      text += fmt::format("... and {} more rows\n", data.size() - kTableRows);
    text += "```";
  } else if (data.is_object()) {
    text += "\n\n```\n" + data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n```";
  }
  return text;
}

}  // namespace messaging

// Steps run in this order: a webhook_url short-circuits everything; otherwise the workspace is
// looked up (the alias, or the default when empty) before channel and message are checked. A
// missing configuration is therefore reported even when channel is also missing.
ActionResult actions::send_slack(const ActionSettings& settings, ActionContext&, StateManager&) {
  using namespace messaging;
  const std::string webhook = settings.get_string("webhook_url");
  if (!webhook.empty()) return send_through_webhook(settings, webhook);

  const std::string alias = settings.get_string("workspace");
  std::optional<Json> workspace =
      get_slack_workspace(alias.empty() ? std::nullopt : std::optional<std::string>(alias));
  if (!workspace) {
    if (!alias.empty()) {
      return ActionResult::failure(
          fmt::format("Slack workspace '{}' not configured. Run: pavix slack list", alias));
    }
    return ActionResult::failure("Slack not configured. Run: pavix configure slack");
  }
  const std::string token = text_of(*workspace, "access_token");
  const std::string user_id = text_of(*workspace, "user_id");
  const std::string workspace_name = text_of(*workspace, "workspace_name", "Unknown");
  const bool use_previous = settings.get_bool("use_previous_data");
  // The previous step's data is read only when use_previous_data is set; otherwise previous stays
  // null and is never used.
  const Json previous = use_previous ? settings.get("data") : Json();

  std::string channel = settings.get_string("channel");
  const std::string message = settings.get_string("message");
  if (channel.empty() || message.empty())
    return ActionResult::failure("Must specify 'channel' and 'message'");
  const std::string attach_file = settings.get_string("attach_file");

  print_line(fmt::format("\n  💬 Sending Slack message to {} ({})...", channel, workspace_name));
  try {
    const std::string lowered = ascii_lower(channel);
    // For "me", "dm" or "@me" in any case, conversations.open is called with the stored user_id.
    // The returned channel.id replaces channel, so the message, the log and the result name the DM
    // channel's id.
    if (lowered == "me" || lowered == "dm" || lowered == "@me") {
      if (user_id.empty()) {
        throw Error(
            "Direct messages not configured. Run 'pavix configure slack' and provide your User ID "
            "from the authorization page.");
      }
      Json reply = slack_api("conversations.open", token, Json{{"users", user_id}});
      if (!reply_ok(reply)) throw Error("Failed to open DM: " + reply_error(reply));
      const Json* id = nullptr;
      if (auto opened = reply.find("channel"); opened != reply.end() && opened->is_object()) {
        if (auto it = opened->find("id"); it != opened->end() && it->is_string()) id = &*it;
      }
      if (!id) throw Error("Failed to open DM: the reply names no channel");
      channel = id->get<std::string>();
      print_line("  💬 Opening DM conversation...");
    }

    // The text with the appended data is also what the result returns as "message".
    const std::string text = use_previous ? slack_text_with_data(message, previous) : message;
    Json reply = slack_api("chat.postMessage", token, Json{{"channel", channel}, {"text", text}});
    if (!reply_ok(reply)) {
      const std::string error = reply_error(reply);
      // These two error codes get guidance naming the channel; any other code is thrown as Slack
      // sent it.
      if (error == "not_in_channel") {
        throw Error(fmt::format(
            "Bot not in {}. Add the Pavix app to the channel first: /invite @Pavix", channel));
      }
      if (error == "channel_not_found") {
        throw Error(
            fmt::format("Channel {} not found. Make sure the channel name is correct.", channel));
      }
      throw Error(error);
    }

    print_line("  ✓ Slack message sent to " + channel);
    print_line();
    logger().info("Sent Slack message to {}", channel);
    // The file is never uploaded; its path is only printed after a successful send.
    if (!attach_file.empty()) {
      print_line(
          "  ℹ️  File attachments require manual sharing for now. The Excel file is saved "
          "locally at: " +
          attach_file);
      print_line(
          "  💡 Tip: Upload it to Slack manually or use email integration for automatic file "
          "delivery.");
    }
    Json data = Json::object();
    data["channel"] = channel;
    data["message"] = text;
    return ActionResult::ok("Slack message sent", std::move(data));
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Error sending Slack message: {}", e.what()), e);
    return ActionResult::failure(fmt::format("Failed to send Slack message: {}", e.what()));
  }
}

}  // namespace pavix
