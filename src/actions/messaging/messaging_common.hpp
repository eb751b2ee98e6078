// What the messaging and web actions share: JSON bodies, reading replies, service addresses.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "util/json.hpp"

namespace pavix::messaging {

// How long a request to a messaging service may take as a whole.
inline constexpr std::chrono::seconds kServiceTimeout{30};

// Compact JSON text in UTF-8 with non-ASCII characters escaped (invalid UTF-8 replaced).
std::string json_body(const Json& value);

// A POST of the value as JSON (Content-Type application/json) with the service time-out.
net::HttpRequest json_post(std::string url, const Json& body);

// Posts the value as JSON to a webhook. Throws unless the reply's status is exactly the one the
// service answers a delivered message with: "HTTP <status> <reason>" for an error status,
// "<service> API returned status <status>" for any other.
void post_to_webhook(const std::string& url, const Json& body, int success_status,
                     std::string_view service);

// "HTTP <status> <reason>", the error of a reply whose status says the request failed.
std::string status_text(const net::HttpResponse& response);

// The text with invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_text(std::string_view bytes);

// The deployment setting's base address (without a trailing slash) followed by the path.
std::string service_url(std::string_view base_setting, std::string_view path);

}  // namespace pavix::messaging
