// A small HTTP server on 127.0.0.1 (an ephemeral port) standing in for the web services in
// tests: it records every request and answers each method and path with a scripted reply.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavix::testing {

struct RecordedRequest {
  struct File {
    std::string field;
    std::string filename;
    std::string content_type;
    std::string content;
  };

  std::string method;
  // The path percent-decoded (what handlers are matched on), and as it was sent.
  std::string path;
  std::string raw_path;
  // Query parameters and, for URL-encoded forms, the decoded fields of the body; for multipart
  // forms the parts without a file name.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> form;
  std::vector<File> files;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value under the name ("" when absent); header names match without regard to case.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::string form_field(std::string_view name) const;
  // The user and password of a basic Authorization header ("" when none).
  std::pair<std::string, std::string> basic_auth() const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Promise the whole body, send only this many bytes of it, then drop the connection.
  std::optional<std::size_t> break_after;
  // Send the body in pieces of this size, with `piece_delay` between them.
  std::size_t piece_size = 0;
  std::chrono::milliseconds piece_delay{0};

  static FakeReply json(std::string body, int status = 200);
  static FakeReply text(std::string body, int status = 200);
  static FakeReply bytes(std::string body);  // application/octet-stream
  static FakeReply status_only(int status);  // no body
  static FakeReply redirect(std::string location, int status = 302);

  FakeReply with_header(std::string name, std::string value) const;
  FakeReply delayed(std::chrono::milliseconds wait) const;
  FakeReply broken_after(std::size_t bytes) const;
  FakeReply in_pieces(std::size_t size, std::chrono::milliseconds pause) const;
};

// A certificate and its private key (PEM files) for a server that speaks https.
struct TlsIdentity {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

// A self-signed certificate for 127.0.0.1, made with the openssl program in `folder`.
TlsIdentity self_signed_identity(const std::filesystem::path& folder);

class FakeHttpServer {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  // Plain http, or https with the identity.
  explicit FakeHttpServer(const std::optional<TlsIdentity>& tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Answers requests of that method and exact decoded path (no query) with the handler's reply; any
  // other request gets 404 (and is still recorded).
  void on(const std::string& method, const std::string& path, Handler handler);
  void reply(const std::string& method, const std::string& path, FakeReply reply);

  int port() const;
  // "http://127.0.0.1:<port>" (https with TLS) followed by the path.
  std::string url(std::string_view path = "") const;
  // Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

}  // namespace pavix::testing
