// send_discord, send_telegram, http_request, download_file and check_website_status: actions
// that reach the web with nothing but what their settings give them.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "actions/common/path_helpers.hpp"
#include "actions/messaging/messaging_actions.hpp"
#include "actions/messaging/messaging_common.hpp"
#include "net/http_client.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/secrets.hpp"
#include "util/stored_json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

using messaging::json_body;
using messaging::json_post;
using messaging::status_text;

// Only ASCII letters change, so other bytes, including UTF-8 sequences, pass through untouched.
// For example, "post" becomes "POST".
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A bot token as one path segment: characters that could end the segment or start a query are
// percent-encoded, so a token can never point the request at another path.
std::string path_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // Every other byte becomes %XX, e.g. "/" becomes "%2F" and "?" becomes "%3F". The token
      // therefore cannot add path segments or a query to the Telegram URL.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A time-out setting in seconds; it must be positive.
std::chrono::milliseconds timeout_setting(const ActionSettings& settings, double fallback) {
  // The negated comparison also rejects NaN. Rounding up keeps a tiny positive value from becoming
  // zero: 0.0004 s gives 1 ms, and 1.5 s gives 1500 ms.
  double seconds = settings.get_number("timeout", fallback);
  if (!(seconds > 0)) throw Error("timeout must be a positive number of seconds");
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// The last segment of the URL's path, as written (not percent-decoded).
std::string last_path_segment(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t path = url.find_first_of("/?#", start);
  if (path == std::string_view::npos || url[path] != '/') return {};
  std::size_t end = url.find_first_of("?#", path);
  std::string_view segments = url.substr(path, end == std::string_view::npos ? end : end - path);
  return std::string(segments.substr(segments.rfind('/') + 1));
}

}  // namespace

// A Discord webhook must answer exactly 204 here, so a 200 throws "Discord API returned status
// 200". avatar_url is added only when it is non-empty.
ActionResult actions::send_discord(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string webhook = settings.get_string("webhook_url");
  const std::string message = settings.get_string("message");
  if (webhook.empty() || message.empty())
    return ActionResult::failure("Must specify 'webhook_url' and 'message'");
  const std::string username = settings.get_string("username", "Pavix");
  const std::string avatar_url = settings.get_string("avatar_url");
  print_line("\n  🎮 Sending Discord notification...");
  try {
    Json body = {{"content", message}, {"username", username}};
    if (!avatar_url.empty()) body["avatar_url"] = avatar_url;
    messaging::post_to_webhook(webhook, body, 204, "Discord");
    print_line("  ✓ Discord notification sent");
    print_line();
    logger().info("Sent Discord notification");
    Json data = Json::object();
    data["message"] = message;
    return ActionResult::ok("Discord notification sent", std::move(data));
  } catch (const std::exception& e) {
    logger().error("Error sending Discord notification: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to send Discord notification: {}", e.what()));
  }
}

ActionResult actions::send_telegram(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string token = settings.get_string("bot_token");
  // Chat ids are often numbers; both forms are sent as given.
  const Json chat_id = settings.get("chat_id");
  const std::string message = settings.get_string("message");
  // Only a string or a number can be a chat_id; a boolean, object or array is rejected even when
  // truthy.
  const bool chat_id_given = (chat_id.is_string() || chat_id.is_number()) && is_truthy(chat_id);
  if (token.empty() || !chat_id_given || message.empty())
    return ActionResult::failure("Must specify 'bot_token', 'chat_id', and 'message'");
  print_line("\n  📱 Sending Telegram notification...");
  try {
    // The token travels in the URL's path, so neither the URL nor the token may reach a
    // message or the log.
    std::string url =
        messaging::service_url("TELEGRAM_API_BASE", "/bot" + path_segment(token) + "/sendMessage");
    Json body = {{"chat_id", chat_id}, {"text", message}, {"parse_mode", "Markdown"}};
    net::HttpResponse response = net::perform_request(json_post(std::move(url), body));
    std::optional<Json> reply = try_parse_json_text(response.body);
    // Success needs both a JSON object with a truthy "ok" and a status below 400. On failure,
    // Telegram's description is preferred, then the HTTP status line, then a generic text.
    bool ok = reply && reply->is_object() && reply->contains("ok") && is_truthy((*reply)["ok"]);
    if (!ok || response.status >= 400) {
      const Json* description = nullptr;
      if (reply && reply->is_object()) {
        if (auto it = reply->find("description"); it != reply->end() && !it->is_null())
          description = &*it;
      }
      if (description) throw Error("Telegram API error: " + display_form(*description));
      if (response.status >= 400) throw Error(status_text(response));
      throw Error("Telegram API error: Unknown error");
    }
    print_line("  ✓ Telegram notification sent");
    print_line();
    logger().info("Sent Telegram notification");
    Json data = Json::object();
    data["chat_id"] = chat_id;
    data["message"] = message;
    return ActionResult::ok("Telegram notification sent", std::move(data));
  } catch (const std::exception& e) {
    // The token is stripped from the error text before it reaches the log or the result, since the
    // request URL contains it.
    const std::string error = without_secret(e.what(), token, "[redacted]");
    logger().error("Error sending Telegram notification: {}", error);
    return ActionResult::failure("Failed to send Telegram notification: " + error);
  }
}

ActionResult actions::http_request(const ActionSettings& settings, ActionContext& context,
                                   StateManager&) {
  const std::string url = settings.get_string("url");
  if (url.empty()) return ActionResult::failure("Must specify 'url'");
  // Any method string is passed on. Only POST, PUT and PATCH carry a body, so a GET or DELETE
  // never sends one.
  const std::string method = ascii_upper(settings.get_string("method", "GET"));
  // The masked, escaped form is used only for the console and the log; the request itself uses the
  // unmasked url.
  const std::string shown = escape_control_chars(mask_secret_text(url));
  print_line(fmt::format("\n  🌐 Making {} request to {}...", method, shown));
  try {
    net::HttpRequest request;
    request.method = method;
    request.url = url;
    request.timeout = messaging::kServiceTimeout;
    request.follow_redirects = true;

    const Json headers = settings.get("headers");
    // An absent headers setting is null, and items() of null yields nothing, so no headers are
    // added.
    if (!headers.is_null() && !headers.is_object())
      throw Error("headers must be an object of header names to values");
    for (const auto& [name, value] : headers.items()) {
      // The body is always JSON: a Content-Type of the settings is replaced.
      if (ascii_lower(name) == "content-type") continue;
      if (value.is_string()) {
        request.headers.push_back({name, value.get<std::string>()});
      } else if (value.is_number() || value.is_boolean()) {
        // Numbers and booleans are sent as their JSON text, e.g. 3 as "3" and true as "true".
        request.headers.push_back({name, value.dump()});
      } else {
        throw Error("header values must be text");
      }
    }
    request.headers.push_back({"Content-Type", "application/json"});

    Json body = settings.get("body");
    // The previous step's data replaces body only when it is truthy. Whichever value results is
    // sent only if it is truthy too.
    if (settings.get_bool("use_previous_data") && is_truthy(context.last_result_data))
      body = context.last_result_data;
    if ((method == "POST" || method == "PUT" || method == "PATCH") && is_truthy(body))
      request.body = json_body(body);

    net::HttpResponse response = net::perform_request(request);
    // A failing status returns a failure result directly rather than throwing, so the message
    // keeps the "HTTP request failed" wording and is logged once.
    if (response.status >= 400) {
      std::string failure =
          fmt::format("HTTP request failed: {} {}", response.status, response.reason);
      logger().error("{}", failure);
      return ActionResult::failure(failure);
    }
    // The body is made valid UTF-8 before parsing, so a reply that is not JSON is still stored as
    // a usable string under "response".
    std::string text = messaging::utf8_text(response.body);
    print_line(fmt::format("  ✓ Request successful (status: {})", response.status));
    print_line();
    logger().info("{} request to {} returned {}", method, shown, response.status);
    std::optional<Json> parsed = try_parse_json_text(text);
    Json data = Json::object();
    data["status_code"] = response.status;
    data["response"] = parsed ? std::move(*parsed) : Json(std::move(text));
    return ActionResult::ok(fmt::format("HTTP {} request successful", method), std::move(data));
  } catch (const std::exception& e) {
    logger().error("Error making HTTP request: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to make HTTP request: {}", e.what()));
  }
}

ActionResult actions::download_file(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string url = settings.get_string("url");
  if (url.empty()) return ActionResult::failure("url is required");
  try {
    // The timeout is parsed inside the try, so a bad value becomes "Error downloading file:
    // timeout must be a positive number of seconds".
    const std::chrono::milliseconds timeout = timeout_setting(settings, 30);
    std::string output = settings.get_string("output_file");
    if (output.empty()) {
      std::string name = last_path_segment(url);
      // "." and ".." would name a folder, not a file in ~/Downloads.
      if (name.empty() || name == "." || name == "..") name = "downloaded_file";
      output = "~/Downloads/" + name;
    }
    const fs::path target = resolve_path(output);

    net::HttpRequest request;
    request.url = url;
    request.follow_redirects = true;
    // The setting limits connecting and idle gaps; the overall time-out field is set to zero, so a
    // large file is bounded per gap rather than as a whole.
    request.connect_timeout = timeout;
    request.idle_timeout = timeout;
    request.timeout = std::chrono::milliseconds(0);
    // Streamed to a temporary file that replaces the target only once complete.
    request.download_to = target;
    net::HttpResponse response = net::perform_request(request);
    if (response.status >= 400) throw Error(status_text(response));

    // The size is read from the file on disk after the download. MB uses 1024 × 1024 bytes, so
    // 1572864 bytes is reported as "1.50 MB".
    const double size_mb = static_cast<double>(fs::file_size(target)) / (1024.0 * 1024.0);
    Json data = Json::object();
    data["output_file"] = target.string();
    data["size_mb"] = size_mb;
    return ActionResult::ok(
        fmt::format("Downloaded file: {} ({:.2f} MB)", target.filename().string(), size_mb),
        std::move(data));
  } catch (const std::exception& e) {
    return ActionResult::failure(fmt::format("Error downloading file: {}", e.what()));
  }
}

ActionResult actions::check_website_status(const ActionSettings& settings, ActionContext&,
                                           StateManager&) {
  const std::string url = settings.get_string("url");
  if (url.empty()) return ActionResult::failure("url is required");
  const std::string shown = escape_control_chars(mask_secret_text(url));
  // Read from the raw setting before parsing, so the TIMEOUT message shows the value as the user
  // wrote it, with 10 when the setting is absent.
  const std::string timeout_text = display_form(settings.get("timeout", Json(10)));
  try {
    const std::chrono::milliseconds timeout = timeout_setting(settings, 10);
    net::HttpRequest request;
    request.url = url;
    request.follow_redirects = true;
    request.connect_timeout = timeout;
    // The same limit applies to connecting and to the whole request, so a slow site fails as a
    // time-out instead of hanging.
    request.timeout = timeout;

    // The measured time covers the whole exchange, including any redirects that were followed.
    const auto start = std::chrono::steady_clock::now();
    net::HttpResponse response = net::perform_request(request);
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // Any 2xx or 3xx status counts as up. An error status such as 500 still returns ok, with is_up
    // false, so a following step can test it.
    const bool is_up = response.status >= 200 && response.status < 400;
    Json data = Json::object();
    data["url"] = url;
    data["status_code"] = response.status;
    data["is_up"] = is_up;
    data["response_time_ms"] = elapsed_ms;
    return ActionResult::ok(fmt::format("Website {}: HTTP {} ({}), {:.0f}ms", shown,
                                        response.status, is_up ? "UP" : "DOWN", elapsed_ms),
                            std::move(data));
  } catch (const net::HttpError& e) {
    // Only a transport time-out gets the TIMEOUT wording; every other HTTP or general failure
    // reports its own text.
    if (e.kind == net::HttpErrorKind::timeout)
      return ActionResult::failure(
          fmt::format("Website {}: TIMEOUT after {}s", shown, timeout_text));
    return ActionResult::failure(fmt::format("Website {}: ERROR - {}", shown, e.what()));
  } catch (const std::exception& e) {
    return ActionResult::failure(fmt::format("Website {}: ERROR - {}", shown, e.what()));
  }
}

}  // namespace pavix
