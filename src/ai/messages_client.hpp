// The one client of the Anthropic Messages API: every part that asks the AI service something
// (the assistant, and actions that call the service themselves) sends one user message through
// it and gets back the text of the reply's first content block.
//
// Requests go through the net module (loaded on the first request) to
// <base>/v1/messages, where the base is $ANTHROPIC_BASE_URL or the public endpoint. Rate limits
// (429), server errors (5xx) and the overloaded status (529), as well as a refused or broken
// connection, are retried a few times with exponential back-off and jitter, waiting at least
// as long as a retry-after header asks; other client errors (4xx) are never retried. The API
// key goes only into the x-api-key header: it is never logged, and never part of an error text.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "util/errors.hpp"

namespace pavix::ai {

inline constexpr const char* kDefaultMessagesBaseUrl = "https://api.anthropic.com";
inline constexpr const char* kAnthropicVersion = "2023-06-01";

// One request: a single user message, with an optional system prompt and temperature.
struct MessageRequest {
  std::string model;
  int max_tokens = 4096;
  std::optional<double> temperature;
  std::optional<std::string> system;
  std::string user_message;
};

// The service answered with an error status. The message is the service's own error message
// (with its status and error type), never the key.
struct MessagesApiError : Error {
  MessagesApiError(int status, std::string error_type, const std::string& message)
      : Error(message), status(status), error_type(std::move(error_type)) {}
  int status;
  std::string error_type;
};

class MessagesClient {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  struct Options {
    // Scheme and host (and an optional path prefix), without /v1/messages.
    std::string base_url = kDefaultMessagesBaseUrl;
    // Retries after the first attempt.
    int max_retries = 3;
    // Back-off before retry n (0-based) without a retry-after header: initial * 2^n, capped,
    // then scaled by a random factor in [0.75, 1].
    std::chrono::milliseconds initial_backoff{500};
    std::chrono::milliseconds max_backoff{8'000};
    // A retry-after longer than this is not waited for: the request fails at once.
    std::chrono::milliseconds max_retry_after{60'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // The whole exchange; a long reply takes a while to generate.
    std::chrono::milliseconds timeout{300'000};
    // How the client waits between attempts (tests record instead of waiting).
    Sleep sleep;
  };

  // Options with the base URL from $ANTHROPIC_BASE_URL when it is set and not empty.
  static Options default_options();

  explicit MessagesClient(std::string api_key, Options options = default_options());

  // Sends the request and returns the text of the reply's first content block, or "" when the
  // reply has no content blocks. Throws MessagesApiError when the service reports an error
  // (after the retries), net::HttpError when no reply came, CapabilityError when the net
  // module is missing, and pavix::Error for a reply that cannot be read or whose first block
  // holds no text.
  std::string create_message(const MessageRequest& request) const;

  const std::string& base_url() const { return options_.base_url; }

 private:
  std::string api_key_;
  Options options_;
};

}  // namespace pavix::ai
