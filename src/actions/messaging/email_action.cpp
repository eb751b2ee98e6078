// send_email: one message through the managed mail service's HTTP API, with a plain-text body,
// its HTML rendering and optionally one attached file.
#include <fmt/format.h>

#include <filesystem>

#include "actions/common/path_helpers.hpp"
#include "actions/messaging/messaging_actions.hpp"
#include "actions/messaging/messaging_common.hpp"
#include "analytics/usage_analytics.hpp"
#include "config/config_store.hpp"
#include "config/deployment_settings.hpp"
#include "net/http_client.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/markup.hpp"
#include "util/stored_json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;

namespace messaging {
namespace {

// The number as a size text: a byte count by the byte rule; any other value as it is.
std::string size_text(const Json& value, bool in_megabytes) {
  // Values that are not numbers are returned as displayed. With in_megabytes the number is already
  // in MB, and values from 1024 up are shown in GB. Example: 2048 gives "2.00 GB" and 512.5 gives
  // "512.50 MB". Otherwise the number is treated as bytes.
  if (!value.is_number()) return display_form(value);
  double number = value.get<double>();
  if (!in_megabytes) return byte_size_text(number);
  if (number >= 1024) return fmt::format("{:.2f} GB", number / 1024);
  return fmt::format("{:.2f} MB", number);
}

// The first of the keys that the record holds (even with an empty value), as text.
std::string first_present(const Json& record, std::initializer_list<const char*> keys) {
  // Keys are tried in the order given. A key holding null or an empty string still wins over later
  // keys.
  for (const char* key : keys) {
    if (auto it = record.find(key); it != record.end()) return display_form(*it);
  }
  return "Unknown";
}

void add_path_line(std::vector<std::string>& lines, const Json& record) {
  auto path = record.find("path");
  // The path line is added only when the path is present and truthy, so a null or empty path
  // leaves no line.
  if (path != record.end() && is_truthy(*path)) lines.push_back("   Path: " + display_form(*path));
}

// Lines are joined with a newline between them and none at the end. The empty entries the callers
// push become blank lines.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string list_text(const Json& items) {
  // An item that is an object gets its name, its size, an optional path line and a blank line. Any
  // other item gets one numbered line. "size_mb" is preferred over "size"; with neither, the text
  // is "Unknown size".
  std::vector<std::string> lines{fmt::format("Found {} item(s):", items.size()), ""};
  std::size_t index = 0;
  for (const Json& item : items) {
    ++index;
    if (!item.is_object()) {
      lines.push_back(fmt::format("{}. {}", index, display_form(item)));
      continue;
    }
    lines.push_back(
        fmt::format("{}. {}", index, first_present(item, {"name", "file", "filename"})));
    std::string size = "Unknown size";
    if (auto mb = item.find("size_mb"); mb != item.end()) {
      size = size_text(*mb, /*in_megabytes=*/true);
    } else if (auto bytes = item.find("size"); bytes != item.end()) {
      size = size_text(*bytes, /*in_megabytes=*/false);
    }
    lines.push_back("   Size: " + size);
    add_path_line(lines, item);
    lines.push_back("");
  }
  return joined_lines(lines);
}

std::string files_text(const Json& files) {
  // The header counts every entry. Entries that are not objects are skipped but still use up an
  // index, so numbers can have gaps. A missing size shows as "0 bytes".
  if (files.empty()) return "No files found.";
  std::vector<std::string> lines{fmt::format("Found {} file(s):", files.size()), ""};
  std::size_t index = 0;
  for (const Json& file : files) {
    ++index;
    if (!file.is_object()) continue;
    lines.push_back(fmt::format("{}. {}", index, first_present(file, {"name"})));
    auto size = file.find("size");
    lines.push_back("   Size: " + size_text(size == file.end() ? Json(0) : *size, false));
    add_path_line(lines, file);
    lines.push_back("");
  }
  return joined_lines(lines);
}

std::string record_text(const Json& record) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : record.items()) {
    // "success" and "message" are left out. Every other key gets one line, in the order items()
    // returns them.
    if (key == "success" || key == "message") continue;
    lines.push_back(key + ": " + display_form(value));
  }
  return joined_lines(lines);
}

std::string html_escaped(std::string_view text) {
  return escape_markup(text, MarkupContext::html);
}

// Escaped first, so that the inserted line breaks stay markup.
std::string html_body_text(std::string_view body) {
  std::string escaped = html_escaped(body);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    // Only '\n' becomes a break. In a "\r\n" pair the '\r' stays in the text.
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

std::string attachment_block(std::string_view name) {
  // Without an attachment name the HTML slot is left empty.
  if (name.empty()) return {};
  return fmt::format(
      R"(<table width="100%" cellpadding="0" cellspacing="0" border="0" style="margin: 32px 0;">
<tr><td style="background: #1a1a1a; border: 1px solid #2a2a2a; border-radius: 8px; padding: 16px 20px;">
<table cellpadding="0" cellspacing="0" border="0"><tr>
<td width="36" style="width: 36px; vertical-align: middle;"><div style="width: 32px; height: 32px; background: rgba(34, 197, 94, 0.1); border-radius: 6px; text-align: center; line-height: 32px; font-size: 16px;">📎</div></td>
<td style="padding-left: 12px; vertical-align: middle;"><div style="font-family: 'Courier New', monospace; font-size: 14px; font-weight: 500; color: #e5e5e5;">{}</div><div style="font-size: 12px; color: #737373; margin-top: 4px;">See attachment below</div></td>
</tr></table>
</td></tr>
</table>
)",
      html_escaped(name));
}

// The footer row: the product's web site and the support address, when the deployment names
// them.
std::string footer_row() {
  // When neither setting is present, the footer row is left out entirely.
  const std::string site = deployment_setting("DOCS_URL");
  const std::string support = deployment_setting("SUPPORT_EMAIL");
  if (site.empty() && support.empty()) return {};
  std::string cell;
  if (!site.empty()) {
    std::string shown = site;
    if (std::size_t scheme = shown.find("://"); scheme != std::string::npos)
      shown.erase(0, scheme + 3);
    while (!shown.empty() && shown.back() == '/') shown.pop_back();
    cell += fmt::format(
        R"(<p style="margin: 0 0 8px 0; font-size: 13px;"><a href="{}" style="color: #22c55e; text-decoration: none; font-weight: 500;">{}</a></p>)",
        html_escaped(site), html_escaped(shown));
  }
  if (!support.empty()) {
    cell += fmt::format(
        R"(<p style="margin: 0; font-size: 12px; color: #666;">Need help? <a href="mailto:{0}" style="color: #22c55e; text-decoration: none;">{0}</a></p>)",
        html_escaped(support));
  }
  return fmt::format(
      R"(<tr><td style="padding: 28px 40px; background: #0a0a0a; border-top: 1px solid #1f1f1f; text-align: center;">{}</td></tr>
)",
      cell);
}

// The error text of a refused request: the reply's `message`, else the reply itself, else the
// status.
std::string mail_error_text(const net::HttpResponse& response) {
  // The reply's "message" is used only when the body parses as a JSON object holding that key.
  // Otherwise the raw body is used, and for an empty body the text is "HTTP " plus the status.
  if (auto reply = try_parse_json_text(response.body); reply && reply->is_object()) {
    if (auto message = reply->find("message"); message != reply->end())
      return display_form(*message);
  }
  if (!response.body.empty()) return utf8_text(response.body);
  return fmt::format("HTTP {}", response.status);
}

}  // namespace

// The thresholds are powers of 1024. Example: 1536 gives "1.50 KB" and 512 gives "512 bytes". A
// fractional count under 1024, such as 10.5, goes through float_text.
std::string byte_size_text(double bytes) {
  if (bytes >= 1073741824.0) return fmt::format("{:.2f} GB", bytes / 1073741824.0);
  if (bytes >= 1048576.0) return fmt::format("{:.2f} MB", bytes / 1048576.0);
  if (bytes >= 1024.0) return fmt::format("{:.2f} KB", bytes / 1024.0);
  if (bytes == static_cast<double>(static_cast<long long>(bytes)))
    return fmt::format("{} bytes", static_cast<long long>(bytes));
  return fmt::format("{} bytes", float_text(bytes));
}

std::string email_data_text(const Json& data) {
  // Falsy data gives empty text, so the caller leaves the body as it is. An object with a "files"
  // array is formatted as a file list. Any other object is shown key by key, and scalars are shown
  // as they are.
  if (!is_truthy(data)) return {};
  if (data.is_array()) return list_text(data);
  if (data.is_object()) {
    if (auto files = data.find("files"); files != data.end() && files->is_array())
      return files_text(*files);
    return record_text(data);
  }
  return display_form(data);
}

std::string email_html(std::string_view subject, std::string_view body,
                       std::string_view attachment_name) {
  // The subject fills both the title and the heading, escaped. The body is escaped and gets line
  // breaks. The attachment block and footer are already markup and are inserted unchanged.
  return fmt::format(
      R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>{0}</title>
</head>
<body style="margin: 0; padding: 0; font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; background: #0a0a0a;">
<table width="100%" cellpadding="0" cellspacing="0" border="0" style="background: #0a0a0a;">
<tr><td align="center" style="padding: 60px 24px;">
<table width="100%" cellpadding="0" cellspacing="0" border="0" style="max-width: 600px; background: #0f0f0f; border: 1px solid #1f1f1f; border-radius: 12px; overflow: hidden;">
<tr><td style="padding: 40px;">
<div style="margin-bottom: 36px;"><span style="font-family: 'Courier New', monospace; font-size: 17px; font-weight: 600; color: #22c55e; letter-spacing: -0.5px;">pavix</span></div>
<h1 style="margin: 0 0 24px 0; font-size: 26px; font-weight: 600; color: #ffffff; letter-spacing: -0.03em; line-height: 1.2;">{0}</h1>
<div style="color: #b3b3b3; font-size: 15px; line-height: 1.7; margin-bottom: 24px;">{1}</div>
{2}<div style="margin-top: 40px; padding-top: 28px; border-top: 1px solid #1f1f1f;"><span style="font-size: 15px; color: #737373;">— Pavix</span></div>
</td></tr>
{3}</table>
</td></tr>
</table>
</body>
</html>
)",
      html_escaped(subject), html_body_text(body), attachment_block(attachment_name), footer_row());
}

}  // namespace messaging

ActionResult actions::send_email(const ActionSettings& settings, ActionContext&, StateManager&) {
  using namespace messaging;
  const std::string to = settings.get_string("to");
  if (to.empty()) return ActionResult::failure("Must specify 'to' email address");
  // The address check only requires an '@' to be present somewhere.
  if (to.find('@') == std::string::npos)
    return ActionResult::failure("Invalid email address: " + to);
  const std::string subject = settings.get_string("subject", "Pavix Notification");
  std::string body = settings.get_string("body");
  const std::string attach_file = settings.get_string("attach_file");

  try {
    // Text listed from the data is appended after the body with a blank line between them, or
    // becomes the body when the body is empty.
    if (settings.get_bool("use_previous_data")) {
      std::string listed = email_data_text(settings.get("data"));
      if (!listed.empty()) body = body.empty() ? listed : body + "\n\n" + listed;
    }
    print_line("\n  📧 Sending email to " + to + "...");

    std::optional<Json> mailgun = get_mailgun_config();
    if (!mailgun) return ActionResult::failure("Mailgun not configured");

    net::HttpRequest request;
    request.method = "POST";
    // The endpoint is the configured api_base plus "/messages". Basic auth uses the fixed user
    // "api" and the configured key.
    request.url = (*mailgun)["api_base"].get<std::string>() + "/messages";
    request.basic_auth = net::BasicAuth{"api", (*mailgun)["api_key"].get<std::string>()};
    request.timeout = kServiceTimeout;

    Json attachment = nullptr;
    std::string attachment_name;
    if (!attach_file.empty()) {
      fs::path path = resolve_path(attach_file);
      std::error_code ec;
      // A missing attachment only logs a warning. The mail is still sent, and the result's
      // "attachment" stays null.
      if (fs::exists(path, ec)) {
        attachment_name = path.filename().string();
        attachment = path.string();
        request.files.push_back({"attachment", path, attachment_name, ""});
        print_line("  📎 Attaching: " + attachment_name);
      } else {
        logger().warning("Attachment file not found: {}", path.string());
      }
    }

    // The same body is sent as plain text and as its HTML rendering. The HTML names the attachment
    // only when the file was found.
    request.form = {{"from", (*mailgun)["from_email"].get<std::string>()},
                    {"to", to},
                    {"subject", subject},
                    {"text", body},
                    {"html", email_html(subject, body, attachment_name)}};

    // The attached file is open only while the request is sent.
    net::HttpResponse response = net::perform_request(request);
    // Only status 200 counts as sent. Any other status, including other 2xx codes, is a failure.
    if (response.status != 200) {
      std::string error = mail_error_text(response);
      logger().error("Mailgun API error (HTTP {}): {}", response.status, error);
      return ActionResult::failure(
          fmt::format("Failed to send email (HTTP {}): {}", response.status, error));
    }

    print_line("  ✓ Email sent successfully");
    print_line();
    logger().info("Sent email to {} via Mailgun", to);
    // Usage events stay anonymous: the recipient's domain, never the address.
    std::size_t at = to.rfind('@');
    track_event("email_sent",
                Json{{"to_domain", at == std::string::npos ? std::string() : to.substr(at + 1)}});
    // A sent message stays a success even when the service's reply cannot be read.
    Json id = nullptr;
    // The id stays null when the reply is not a JSON object or holds no "id".
    if (auto reply = try_parse_json_text(response.body);
        reply && reply->is_object() && reply->contains("id"))
      id = (*reply)["id"];
    Json data = Json::object();
    data["to"] = to;
    data["subject"] = subject;
    data["attachment"] = attachment;
    data["mailgun_id"] = id;
    return ActionResult::ok("Email sent to " + to, std::move(data));
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Error sending email: {}", e.what()), e);
    return ActionResult::failure(fmt::format("Failed to send email: {}", e.what()));
  }
}

}  // namespace pavix
