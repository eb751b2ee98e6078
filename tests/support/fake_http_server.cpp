#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/process_runner.hpp"

namespace pavix::testing {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "+" becomes a space and "%" with two hex digits becomes that byte: "a+b%20c" gives "a b c". Any
// other "%" is kept as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "a=1&b" gives ("a","1") and ("b",""); empty text gives no pairs and a trailing "&" adds none.
std::vector<std::pair<std::string, std::string>> decoded_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    std::size_t eq = piece.find('=');
    pairs.emplace_back(percent_decoded(piece.substr(0, eq)),
                       eq == std::string_view::npos ? "" : percent_decoded(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

// Decoding stops at the first character outside the alphabet, such as "=" padding. "YTpi" gives
// "a:b": 24 and 19 fill twelve bits and yield 'a', 41 yields ':', and 34 completes 'b'.
std::string base64_decoded(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    std::size_t value = alphabet.find(c);
    if (value == std::string::npos) break;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The first matching value, or "" when none matches, so a missing name and an empty value look the
// same.
std::string first(const std::vector<std::pair<std::string, std::string>>& pairs,
                  std::string_view name, bool any_case) {
  for (const auto& [key, value] : pairs) {
    if (any_case ? lower(key) == lower(name) : key == name) return value;
  }
  return {};
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  return first(headers, name, true);
}

// Tells a missing header from an empty one, which header() cannot.
bool RecordedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return lower(h.first) == lower(name); });
}

std::string RecordedRequest::form_field(std::string_view name) const {
  return first(form, name, false);
}

// No "Basic " prefix gives two empty strings; decoded text with no colon is all user name with an
// empty password.
std::pair<std::string, std::string> RecordedRequest::basic_auth() const {
  std::string value = header("Authorization");
  if (value.rfind("Basic ", 0) != 0) return {};
  std::string decoded = base64_decoded(value.substr(6));
  std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) return {decoded, ""};
  return {decoded.substr(0, colon), decoded.substr(colon + 1)};
}

// Keeps the content type the struct declares by default.
FakeReply FakeReply::json(std::string body, int status) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

FakeReply FakeReply::text(std::string body, int status) {
  FakeReply reply = json(std::move(body), status);
  reply.content_type = "text/plain";
  return reply;
}

FakeReply FakeReply::bytes(std::string body) {
  FakeReply reply = json(std::move(body));
  reply.content_type = "application/octet-stream";
  return reply;
}

FakeReply FakeReply::status_only(int status) {
  return json("", status);
}

FakeReply FakeReply::redirect(std::string location, int status) {
  // Status-only reply with a Location header.
  return status_only(status).with_header("Location", std::move(location));
}

// Each modifier returns a changed copy and leaves the reply it was called on unchanged.
FakeReply FakeReply::with_header(std::string name, std::string value) const {
  FakeReply reply = *this;
  reply.headers.emplace_back(std::move(name), std::move(value));
  return reply;
}

FakeReply FakeReply::delayed(std::chrono::milliseconds wait) const {
  FakeReply reply = *this;
  reply.delay = wait;
  return reply;
}

FakeReply FakeReply::broken_after(std::size_t bytes) const {
  FakeReply reply = *this;
  reply.break_after = bytes;
  return reply;
}

FakeReply FakeReply::in_pieces(std::size_t size, std::chrono::milliseconds pause) const {
  FakeReply reply = *this;
  reply.piece_size = size;
  reply.piece_delay = pause;
  return reply;
}

TlsIdentity self_signed_identity(const std::filesystem::path& folder) {
  TlsIdentity identity{folder / "server.crt", folder / "server.key"};
  ProcessResult made = run_process(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
       identity.private_key.string(), "-out", identity.certificate.string()});
  if (made.exit_code != 0) throw std::runtime_error("openssl req failed: " + made.err);
  return identity;
}

struct FakeHttpServer::Impl {
  // Holds either a plain or a TLS server; it is declared before `server` so it is built before the
  // reference is bound to it.
  std::unique_ptr<httplib::Server> owned;
  httplib::Server& server;
  bool tls = false;

  explicit Impl(const std::optional<TlsIdentity>& identity)
      : owned(identity ? std::make_unique<httplib::SSLServer>(identity->certificate.c_str(),
                                                              identity->private_key.c_str())
                       : std::make_unique<httplib::Server>()),
        server(*owned),
        tls(identity.has_value()) {}

  std::thread thread;
  int port = 0;
  // Guards stopping, handlers and requests, which the server thread and the test thread both
  // reach.
  mutable std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<RecordedRequest> requests;

  // Waits the delay, or less when the server stops; false when it stopped.
  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    return !stopping_changed.wait_for(lock, delay, [&] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    // The target as sent, up to any query, beside the path the library gives.
    recorded.raw_path = req.target.substr(0, req.target.find('?'));
    recorded.body = req.body;
    for (const auto& [name, value] : req.headers) recorded.headers.emplace_back(name, value);
    if (std::size_t q = req.target.find('?'); q != std::string::npos)
      recorded.query = decoded_pairs(std::string_view(req.target).substr(q + 1));
    // A URL-encoded body is decoded into form fields; multipart parts below go to the form without
    // a file name and to files with one.
    if (lower(req.get_header_value("Content-Type")).rfind("application/x-www-form-urlencoded", 0) ==
        0) {
      recorded.form = decoded_pairs(req.body);
    }
    for (const auto& [name, part] : req.files) {
      if (part.filename.empty()) {
        recorded.form.emplace_back(part.name, part.content);
      } else {
        recorded.files.push_back({part.name, part.filename, part.content_type, part.content});
      }
    }

    Handler handler;
    {
      std::lock_guard lock(mutex);
      // The request is recorded before any handler runs. A HEAD request looks up the GET handler.
      requests.push_back(recorded);
      auto it = handlers.find({req.method == "HEAD" ? "GET" : req.method, req.path});
      // The handler is copied out and called after the lock is released.
      if (it != handlers.end()) handler = it->second;
    }
    FakeReply reply;
    if (handler) {
      reply = handler(recorded);
    } else {
      reply.status = 404;
      reply.body = R"({"error": "no such path"})";
    }
    // When the server stops during the delay, the request returns without a response being set.
    if (reply.delay.count() > 0 && !wait(reply.delay)) return;

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.break_after || reply.piece_size > 0) {
      auto body = std::make_shared<std::string>(reply.body);
      // The declared length is the whole body while writing stops at `limit`, so a reply broken
      // after 5 bytes of 10 sends 5 and then ends the connection.
      std::size_t limit = reply.break_after.value_or(body->size());
      // With a 10-byte body and pieces of 4, the writes are 4, 4 and 2 bytes, with a pause before
      // the second and third.
      std::size_t piece = reply.piece_size > 0 ? reply.piece_size : body->size();
      auto delay = reply.piece_delay;
      res.set_content_provider(
          body->size(), reply.content_type,
          [this, body, limit, piece, delay](std::size_t offset, std::size_t length,
                                            httplib::DataSink& sink) {
            if (offset >= limit) return false;
            if (offset > 0 && delay.count() > 0 && !wait(delay)) return false;
            std::size_t count = std::min({length, limit - offset, piece});
            return sink.write(body->data() + offset, count);
          });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, reply.content_type);
    }
  }
};

FakeHttpServer::FakeHttpServer(const std::optional<TlsIdentity>& tls)
    : impl_(std::make_unique<Impl>(tls)) {
  // Every method and path, through the pattern ".*", reaches the one serve function.
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->serve(req, res);
  };
  impl_->server.Get(".*", serve);
  impl_->server.Post(".*", serve);
  impl_->server.Put(".*", serve);
  impl_->server.Patch(".*", serve);
  impl_->server.Delete(".*", serve);
  impl_->server.Options(".*", serve);
  // Binding to a free port on the loopback address lets several servers run at once.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake server: cannot bind to 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set and signalled before stop(), so replies waiting in a delay or between pieces end early
    // and the thread can be joined.
    impl_->stopping = true;
  }
  impl_->stopping_changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // A second registration for the same method and path replaces the first.
  impl_->handlers[{method, path}] = std::move(handler);
}

void FakeHttpServer::reply(const std::string& method, const std::string& path, FakeReply reply) {
  // Each request gets a copy of the same reply.
  on(method, path, [reply](const RecordedRequest&) { return reply; });
}

int FakeHttpServer::port() const {
  return impl_->port;
}

std::string FakeHttpServer::url(std::string_view path) const {
  // The scheme follows whether the server was built with a TLS identity.
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port) +
         std::string(path);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy taken under the lock, safe to read while the server keeps recording.
  return impl_->requests;
}

// Asks the system for a free loopback port, then closes the socket so nothing is bound there; 0
// when binding or reading the address fails.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace pavix::testing
