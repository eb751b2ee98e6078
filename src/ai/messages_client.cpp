/*
 * Sends a single user message to the Messages API and returns the text of the reply's first
 * content block, retrying transient failures. create_message builds the JSON body with body_of and
 * then loops over attempts: each goes through net::perform, a success is read by first_text, and
 * an error status is turned into a MessagesApiError by api_error. retryable_status and
 * retryable_transport decide whether another attempt follows, requested_wait or backoff picks the
 * delay, and options_.sleep waits it out. Every error that leaves the loop is rebuilt with the API
 * key replaced by "***" in its text.
 */
#include "ai/messages_client.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include "net/http.hpp"
#include "storage/logger.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix::ai {
namespace {

using std::chrono::milliseconds;

// Status 429 and every 5xx (529 included) are retried; any other status of 400 or above fails at
// once.
bool retryable_status(int status) {
  return status == 429 || (status >= 500 && status <= 599);
}

// Only connection and transfer failures are retried; any other kind of HttpError leaves the loop
// on the first attempt.
bool retryable_transport(const net::HttpError& e) {
  return e.kind == net::HttpErrorKind::connection || e.kind == net::HttpErrorKind::transfer;
}

// A non-negative decimal number of the whole text, or nothing.
std::optional<double> number_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // Spaces and tabs may follow the number, but any other leftover character rejects the whole
  // text, and so do infinite and negative values: "1.5 " gives 1.5, "2s" and "-1" give nothing.
  double value = std::strtod(text.c_str(), &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return value;
}

// How long the reply asks to wait: retry-after-ms, else retry-after in seconds or as an
// HTTP date. Nothing when neither is present or readable.
std::optional<milliseconds> requested_wait(const net::HttpResponse& response) {
  if (auto ms = response.header("retry-after-ms")) {
    // Milliseconds are rounded up, so "1.2" waits 2 ms.
    if (auto value = number_of(*ms)) return milliseconds(static_cast<long long>(std::ceil(*value)));
  }
  auto after = response.header("retry-after");
  if (!after) return std::nullopt;
  if (auto seconds = number_of(*after)) {
    // Seconds are turned into milliseconds and rounded up: "1.5" gives 1500 ms, "0.0004" gives 1
    // ms.
    return milliseconds(static_cast<long long>(std::ceil(*seconds * 1000)));
  }
  // The date form must take up the whole header. timegm reads it as UTC, and a date already past
  // gives a wait of 0 rather than a negative one.
  std::tm tm{};
  if (const char* end = ::strptime(after->c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
      end && *end == '\0') {
    auto at = std::chrono::system_clock::from_time_t(::timegm(&tm));
    auto wait = std::chrono::duration_cast<milliseconds>(at - std::chrono::system_clock::now());
    return std::max(wait, milliseconds(0));
  }
  return std::nullopt;
}

milliseconds backoff(const MessagesClient::Options& options, int retry) {
  // initial_backoff * 2^retry, capped at max_backoff and then scaled by a factor in [0.75, 1).
  // With the defaults, retry 2 gives 500 * 4 = 2000 ms before scaling (for example 1600 ms at
  // 0.8), while retry 5 gives 16000, which the cap cuts to 8000.
  double base = static_cast<double>(options.initial_backoff.count()) * std::ldexp(1.0, retry);
  base = std::min(base, static_cast<double>(options.max_backoff.count()));
  // Each thread seeds its own generator once, so clients on different threads share no random
  // state.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  double factor = std::uniform_real_distribution<double>(0.75, 1.0)(random);
  return milliseconds(static_cast<long long>(base * factor));
}

// The service's own error message out of an error reply, with the status and error type.
MessagesApiError api_error(const net::HttpResponse& response) {
  std::string type;
  std::string message;
  Json body = try_parse_json_text(response.body).value_or(Json());
  if (body.is_object()) {
    const Json* error = &body;
    // The type and message are read from the "error" object when the body has one, and otherwise
    // from the top level of the body.
    if (auto it = body.find("error"); it != body.end() && it->is_object()) error = &*it;
    if (auto t = error->find("type"); t != error->end() && t->is_string()) type = *t;
    if (auto m = error->find("message"); m != error->end() && m->is_string()) message = *m;
  }
  // A 429 with type "x" and message "slow" reads "HTTP 429 x: slow". Without a message, the reason
  // phrase is appended instead, as in "HTTP 429 x Too Many Requests".
  std::string text = fmt::format("HTTP {}", response.status);
  if (!type.empty()) text += " " + type;
  if (!message.empty()) {
    text += ": " + message;
  } else if (!response.reason.empty()) {
    text += " " + response.reason;
  }
  return MessagesApiError(response.status, type, text);
}

// The text of the first content block; "" when there is none.
std::string first_text(const net::HttpResponse& response) {
  Json body = try_parse_json_text(response.body).value_or(Json());
  // A success reply that is not a JSON object is an error, not an empty text.
  if (!body.is_object()) throw Error("the AI service sent a reply that is not a JSON object");
  auto content = body.find("content");
  // A missing, non-list or empty content gives "".
  if (content == body.end() || !content->is_array() || content->empty()) return {};
  const Json& block = content->front();
  if (!block.is_object()) throw Error("the first content block of the reply holds no text");
  auto text = block.find("text");
  if (text == block.end() || !text->is_string()) {
    throw Error("the first content block of the reply holds no text");
  }
  return text->get<std::string>();
}

std::string body_of(const MessageRequest& request) {
  Json body = Json::object();
  body["model"] = request.model;
  body["max_tokens"] = request.max_tokens;
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.system) body["system"] = *request.system;
  // The system prompt is a top-level field; the messages list always holds exactly one user
  // message.
  body["messages"] = Json::array({{{"role", "user"}, {"content", request.user_message}}});
  // Non-ASCII characters are escaped, and invalid UTF-8 is replaced rather than making dump throw.
  return body.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

}  // namespace

MessagesClient::Options MessagesClient::default_options() {
  Options options;
  if (const char* base = std::getenv("ANTHROPIC_BASE_URL"); base && *base) {
    options.base_url = base;
  }
  return options;
}

MessagesClient::MessagesClient(std::string api_key, Options options)
    : api_key_(std::move(api_key)), options_(std::move(options)) {
  // Trailing slashes are stripped so that appending "/v1/messages" never yields a double slash.
  while (!options_.base_url.empty() && options_.base_url.back() == '/')
    options_.base_url.pop_back();
  if (!options_.sleep)
    options_.sleep = [](milliseconds wait) { std::this_thread::sleep_for(wait); };
}

std::string MessagesClient::create_message(const MessageRequest& request) const {
  net::HttpRequest http;
  http.method = "POST";
  http.url = options_.base_url + "/v1/messages";
  http.headers = {{"x-api-key", api_key_},
                  {"anthropic-version", kAnthropicVersion},
                  {"content-type", "application/json"}};
  http.body = body_of(request);
  http.connect_timeout = options_.connect_timeout;
  http.timeout = options_.timeout;

  // A key that an error text happened to echo is cut out of it.
  auto without_key = [this](std::string text) {
    // An empty key is left out of the search, because find("") matches at every position.
    if (api_key_.empty()) return text;
    for (std::size_t at = text.find(api_key_); at != std::string::npos;
         at = text.find(api_key_, at)) {
      text.replace(at, api_key_.size(), "***");
    }
    return text;
  };

  // Attempt 0 is the first try. With max_retries 3 there are at most four attempts, and attempt 3
  // is marked last, so its failure is thrown instead of retried.
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= options_.max_retries;
    std::optional<milliseconds> wait;
    std::string reason;
    try {
      net::HttpResponse response = net::perform(http);
      // Any status below 400 counts as success.
      if (response.status < 400) return first_text(response);
      MessagesApiError error = api_error(response);
      if (last || !retryable_status(response.status)) {
        throw MessagesApiError(error.status, error.error_type, without_key(error.what()));
      }
      wait = requested_wait(response);
      // A requested wait longer than max_retry_after (60 s by default) fails the request now
      // rather than blocking for it.
      if (wait && *wait > options_.max_retry_after) {
        throw MessagesApiError(error.status, error.error_type, without_key(error.what()));
      }
      reason = fmt::format("HTTP {}", response.status);
    } catch (const net::HttpError& e) {
      // Rethrown as a new HttpError of the same kind, with the key cut out of its message.
      if (last || !retryable_transport(e)) throw net::HttpError(e.kind, without_key(e.what()));
      reason = without_key(e.what());
    }
    // A readable retry-after wait from the reply is used as it is. Otherwise, including every
    // transport failure, where wait stays empty, the jittered back-off for this attempt is used.
    milliseconds delay = wait ? *wait : backoff(options_, attempt);
    logger().debug("Messages API request failed ({}); retry {} of {} in {} ms", reason, attempt + 1,
                   options_.max_retries, delay.count());
    // Waits through the configured sleep, which by default blocks the calling thread.
    options_.sleep(delay);
  }
}

}  // namespace pavix::ai
