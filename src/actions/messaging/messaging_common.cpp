/*
 * Builds and sends the JSON requests the messaging actions share. json_body serializes a value,
 * json_post wraps it in a POST with the service time-out, and post_to_webhook sends that request
 * and turns an unexpected reply status into an exception. status_text, utf8_text and service_url
 * format replies and addresses for the action files.
 */
#include "actions/messaging/messaging_common.hpp"

#include <fmt/format.h>

#include "config/deployment_settings.hpp"
#include "net/http_client.hpp"
#include "util/utf8.hpp"

namespace pavix::messaging {

std::string json_body(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

net::HttpRequest json_post(std::string url, const Json& body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json_body(body);
  request.timeout = kServiceTimeout;
  return request;
}

void post_to_webhook(const std::string& url, const Json& body, int success_status,
                     std::string_view service) {
  net::HttpResponse response = net::perform_request(json_post(url, body));
  // Error statuses are checked before the exact match, so a 404 reads "HTTP 404 <reason>" rather
  // than the service's status message.
  if (response.status >= 400) throw Error(status_text(response));
  if (response.status != success_status)
    throw Error(fmt::format("{} API returned status {}", service, response.status));
}

std::string status_text(const net::HttpResponse& response) {
  std::string text = fmt::format("HTTP {}", response.status);
  if (!response.reason.empty()) text += " " + response.reason;
  return text;
}

std::string utf8_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8(bytes));
}

std::string service_url(std::string_view base_setting, std::string_view path) {
  std::string base = deployment_setting(base_setting);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

}  // namespace pavix::messaging
