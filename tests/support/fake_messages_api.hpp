// A stand-in for the Anthropic Messages API on 127.0.0.1: POST /v1/messages is answered from a
// queue of scripted replies, in order, and every request is recorded. A request that finds the
// queue empty gets a 500 error reply, so a test that sends more requests than it expected
// fails visibly.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"
#include "util/json.hpp"

namespace pavix::testing {

class FakeMessagesApi {
 public:
  FakeMessagesApi() {
    server_.on("POST", "/v1/messages", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return error_reply(500, "api_error", "no scripted reply left");
      FakeReply reply = queue_.front();
      queue_.pop_front();
      return reply;
    });
  }

  // A message whose content is one text block.
  static FakeReply text_reply(const std::string& text) {
    return message_reply(Json::array({{{"type", "text"}, {"text", text}}}));
  }
  // A message with the given content list.
  static FakeReply message_reply(const Json& content) {
    Json body = {{"id", "msg_test"},
                 {"type", "message"},
                 {"role", "assistant"},
                 {"model", "claude-test"},
                 {"content", content},
                 {"stop_reason", "end_turn"},
                 {"usage", {{"input_tokens", 10}, {"output_tokens", 20}}}};
    return FakeReply::json(body.dump());
  }
  // The service's error form: {"type": "error", "error": {"type": ..., "message": ...}}.
  static FakeReply error_reply(int status, const std::string& type, const std::string& message) {
    Json body = {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
    return FakeReply::json(body.dump(), status);
  }

  void push(FakeReply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
  }
  void push_text(const std::string& text) { push(text_reply(text)); }

  // Requests to /v1/messages, in arrival order.
  std::vector<RecordedRequest> requests() const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_.requests()) {
      if (request.path == "/v1/messages") found.push_back(std::move(request));
    }
    return found;
  }
  // Their bodies, parsed.
  std::vector<Json> bodies() const {
    std::vector<Json> parsed;
    for (const auto& request : requests()) parsed.push_back(Json::parse(request.body));
    return parsed;
  }

  // The base URL to hand the client (ANTHROPIC_BASE_URL).
  std::string base_url() const { return server_.url(); }
  // The server itself, for other endpoints a test needs beside the API.
  FakeHttpServer& server() { return server_; }

 private:
  // The server goes first when the object is destroyed, so no handler runs on a dead queue.
  mutable std::mutex mutex_;
  std::deque<FakeReply> queue_;
  FakeHttpServer server_;
};

}  // namespace pavix::testing
