// A stand-in for the Anthropic Messages API on 127.0.0.1: POST /v1/messages is answered from a
// queue of scripted replies, in order, and every request is recorded. A request that finds the
// queue empty gets a 500 error reply, so a test that sends more requests than it expected
// fails visibly.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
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

// A stand-in that answers each request by what it is about, for actions that send one request
// per file in an order the file system decides: the reply of the first marker (in the order they
// were given) that the request's user message or system prompt contains; a request with no
// known marker gets a 400 error.
class MarkedMessagesApi {
 public:
  MarkedMessagesApi() {
    server_.on("POST", "/v1/messages", [this](const RecordedRequest& request) {
      const Json body = Json::parse(request.body);
      std::string text = body["messages"][0]["content"];
      if (body.contains("system")) text += body["system"].get<std::string>();
      std::lock_guard lock(mutex_);
      for (auto& [marker, replies] : replies_) {
        if (text.find(marker) == std::string::npos) continue;
        FakeReply reply = replies.queue.front();
        if (replies.queue.size() > 1) {
          replies.queue.pop_front();
        } else {
          replies.last_used = true;  // the last reply stays for every later request
        }
        return reply;
      }
      return FakeMessagesApi::error_reply(400, "invalid_request_error", "unexpected request");
    });
  }
  // Replies, in turn, to the requests that carry the marker; the last one repeats until a reply
  // given later takes its place.
  void answer(const std::string& marker, const std::string& text) {
    reply(marker, FakeMessagesApi::text_reply(text));
  }
  void fail(const std::string& marker, int status, const std::string& message) {
    reply(marker, FakeMessagesApi::error_reply(status, "api_error", message));
  }
  void reply(const std::string& marker, FakeReply reply) {
    std::lock_guard lock(mutex_);
    for (auto& [known, replies] : replies_) {
      if (known != marker) continue;
      if (replies.last_used) replies.queue.clear();
      replies.last_used = false;
      replies.queue.push_back(std::move(reply));
      return;
    }
    replies_.emplace_back(marker, Replies{{std::move(reply)}, false});
  }
  std::vector<Json> bodies() const {
    std::vector<Json> parsed;
    for (const auto& request : server_.requests()) parsed.push_back(Json::parse(request.body));
    return parsed;
  }
  // The body of the first request whose user message contains the marker (null when none).
  Json body_about(const std::string& marker) const {
    for (Json& body : bodies()) {
      if (body["messages"][0]["content"].get<std::string>().find(marker) != std::string::npos)
        return body;
    }
    return Json();
  }
  std::string base_url() const { return server_.url(); }

 private:
  struct Replies {
    std::deque<FakeReply> queue;
    bool last_used = false;
  };
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Replies>> replies_;
  FakeHttpServer server_;
};

}  // namespace pavix::testing
