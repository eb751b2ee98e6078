// The HTTP client against a local fake server: what goes out on the wire, what comes back, the
// time-outs, redirects and broken transfers, what is refused before anything is sent, and what
// never reaches an error message or the log.
#include "net/http_client.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <thread>

#include "engine/stop_flag.hpp"
#include "net_fixture.hpp"

extern "C" const pavix::ModuleManifest* pavix_module_manifest();

namespace pavix {
namespace {

namespace fs = std::filesystem;
using net::HttpError;
using net::HttpErrorKind;
using net::HttpRequest;
using net::perform_request;
using testing::FakeReply;
using testing::read_text;
using testing::write_text;

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

HttpErrorKind error_kind_of(const HttpRequest& request, std::string* message = nullptr) {
  try {
    perform_request(request);
  } catch (const HttpError& e) {
    if (message) *message = e.what();
    return e.kind;
  }
  ADD_FAILURE() << "no error for " << request.url;
  return HttpErrorKind::invalid_request;
}

class HttpClientTest : public NetTest {};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheWholeReply) {
  server.reply("PATCH", "/items/7",
               FakeReply::json(R"({"id": 7})", 201)
                   .with_header("X-Request-Id", "abc")
                   .with_header("Set-Cookie", "a=1"));
  HttpRequest request;
  request.method = "PATCH";
  request.url = server.url("/items/7?verbose=1&name=a%20b");
  request.headers = {{"X-Custom", "value one"}, {"Content-Type", "application/json"}};
  request.body = R"({"name": "x"})";
  auto response = perform_request(request);

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.reason, "Created");
  EXPECT_EQ(response.body, R"({"id": 7})");
  EXPECT_EQ(response.header("x-request-id"), "abc");
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_FALSE(response.header("X-Missing").has_value());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].path, "/items/7");
  EXPECT_EQ(requests[0].query,
            (std::vector<std::pair<std::string, std::string>>{{"verbose", "1"}, {"name", "a b"}}));
  EXPECT_EQ(requests[0].header("X-Custom"), "value one");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"name": "x"})");
  EXPECT_FALSE(requests[0].has_header("Expect"));
}

TEST_F(HttpClientTest, MethodsWithoutBody) {
  for (const char* method : {"GET", "DELETE", "POST"}) {
    server.reply(method, "/plain", FakeReply::text("ok"));
    HttpRequest request;
    request.method = method;
    request.url = server.url("/plain");
    auto response = perform_request(request);
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(response.body, "ok") << method;
    auto last = server.requests().back();
    EXPECT_EQ(last.method, method);
    EXPECT_EQ(last.body, "");
  }
}

TEST_F(HttpClientTest, UrlEncodedFormWithBasicAuth) {
  server.reply("POST", "/v3/mg/messages", FakeReply::json(R"({"id": "<1@mg>"})"));
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/v3/mg/messages");
  request.basic_auth = net::BasicAuth{"api", "key-123:with colon"};
  request.form = {{"to", "a+b@example.com"}, {"text", "line 1\nline 2 & more=yes"}, {"to", "c@d"}};
  perform_request(request);

  auto got = server.requests().at(0);
  EXPECT_EQ(got.header("Content-Type").rfind("application/x-www-form-urlencoded", 0), 0u);
  EXPECT_EQ(got.basic_auth(), (std::pair<std::string, std::string>{"api", "key-123:with colon"}));
  EXPECT_EQ(got.form,
            (std::vector<std::pair<std::string, std::string>>{
                {"to", "a+b@example.com"}, {"text", "line 1\nline 2 & more=yes"}, {"to", "c@d"}}));
}

TEST_F(HttpClientTest, MultipartFormWithAFilePart) {
  server.reply("POST", "/upload", FakeReply::json("{}"));
  const std::string content = random_bytes(70000);
  write_text(home.path() / "report q1.xlsx", content);
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/upload");
  request.bearer_token = "xoxb-secret";
  request.form = {{"subject", "Report"}, {"html", "<p>é</p>"}};
  request.files = {{"attachment", home.path() / "report q1.xlsx", "", ""}};
  perform_request(request);

  auto got = server.requests().at(0);
  EXPECT_EQ(got.header("Content-Type").rfind("multipart/form-data", 0), 0u);
  EXPECT_EQ(got.header("Authorization"), "Bearer xoxb-secret");
  EXPECT_EQ(got.form, (std::vector<std::pair<std::string, std::string>>{{"html", "<p>é</p>"},
                                                                        {"subject", "Report"}}));
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(got.files[0].field, "attachment");
  EXPECT_EQ(got.files[0].filename, "report q1.xlsx");
  EXPECT_EQ(got.files[0].content_type, "application/octet-stream");
  EXPECT_TRUE(got.files[0].content == content);
}

TEST_F(HttpClientTest, UnreadableFilePartFailsBeforeAnythingIsSent) {
  fs::create_directories(home.path() / "folder");
  for (const fs::path& path : {home.path() / "missing.pdf", home.path() / "folder"}) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/upload");
    request.files = {{"attachment", path, "", ""}};
    std::string message;
    EXPECT_EQ(error_kind_of(request, &message), HttpErrorKind::file) << path;
    EXPECT_TRUE(has(message, path.string())) << message;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, RefusedRequestsSendNothing) {
  struct Case {
    const char* name;
    std::string url;
    std::vector<net::Header> headers;
    std::string method = "GET";
    const char* message;
  } cases[] = {
      {"no scheme", "127.0.0.1:" + std::to_string(server.port()) + "/x", {}, "GET", "no scheme"},
      {"bare host", "example.com", {}, "GET", "no scheme"},
      {"ftp", "ftp://127.0.0.1/x", {}, "GET", "unsupported URL scheme 'ftp'"},
      {"file", "file:///etc/passwd", {}, "GET", "unsupported URL scheme 'file'"},
      {"no host", "http://", {}, "GET", "invalid URL"},
      {"line break in URL", server.url("/x\r\nX-Injected: 1"), {}, "GET", "line break"},
      {"CRLF in value", server.url("/x"), {{"X-A", "v\r\nX-Injected: 1"}}, "GET", "header X-A"},
      {"LF in value", server.url("/x"), {{"X-A", "v\nInjected"}}, "GET", "header X-A"},
      {"NUL in value", server.url("/x"), {{"X-A", std::string("v\0w", 3)}}, "GET", "header X-A"},
      {"CRLF in name", server.url("/x"), {{"X-A\r\nX-B", "v"}}, "GET", "invalid header name"},
      {"colon in name", server.url("/x"), {{"X-A: y", "v"}}, "GET", "invalid header name"},
      {"empty name", server.url("/x"), {{"", "v"}}, "GET", "invalid header name"},
      {"method with blank", server.url("/x"), {}, "GET /admin HTTP/1.1\r\n", "invalid HTTP method"},
      {"empty method", server.url("/x"), {}, "", "invalid HTTP method"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.url = c.url;
    request.headers = c.headers;
    std::string message;
    EXPECT_EQ(error_kind_of(request, &message), HttpErrorKind::invalid_request) << c.name;
    EXPECT_TRUE(has(message, c.message)) << c.name << ": " << message;
    EXPECT_FALSE(has(message, "Injected")) << c.name << ": " << message;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ClosedPortIsAConnectionError) {
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
  EXPECT_EQ(error_kind_of(request), HttpErrorKind::connection);
}

TEST_F(HttpClientTest, CertificatesAreVerified) {
  testing::FakeHttpServer tls_server(testing::self_signed_identity(home.path()));
  tls_server.reply("GET", "/", FakeReply::text("page"));
  HttpRequest request;
  request.url = tls_server.url("/");
  std::string message;
  EXPECT_EQ(error_kind_of(request, &message), HttpErrorKind::tls) << message;
  EXPECT_TRUE(has(message, "certificate")) << message;
  EXPECT_TRUE(tls_server.requests().empty());
}

TEST_F(HttpClientTest, SlowServerHitsTheTimeOuts) {
  server.reply("GET", "/slow", FakeReply::text("late").delayed(std::chrono::milliseconds(3000)));
  HttpRequest whole;
  whole.url = server.url("/slow");
  whole.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(error_kind_of(whole), HttpErrorKind::timeout);

  // A body that stops flowing: no overall limit, only the idle one.
  server.reply("GET", "/stalls",
               FakeReply::text(std::string(1000, 'x')).in_pieces(100, std::chrono::seconds(3)));
  HttpRequest idle;
  idle.url = server.url("/stalls");
  idle.timeout = std::chrono::milliseconds(0);
  idle.idle_timeout = std::chrono::milliseconds(1000);
  EXPECT_EQ(error_kind_of(idle), HttpErrorKind::timeout);

  // A body that trickles a byte at a time never stops moving, and is still a stall.
  server.reply("GET", "/trickles",
               FakeReply::text(std::string(100, 'x')).in_pieces(1, std::chrono::milliseconds(100)));
  idle.url = server.url("/trickles");
  std::string message;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_kind_of(idle, &message), HttpErrorKind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(message, "the transfer stalled: less than 1024 bytes moved in 1000 ms");
}

TEST_F(HttpClientTest, AStopRequestEndsATransfer) {
  server.reply("GET", "/slow", FakeReply::text("late").delayed(std::chrono::milliseconds(20000)));
  HttpRequest request;
  request.url = server.url("/slow");
  request.timeout = std::chrono::milliseconds(0);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    request_stop();
  });
  std::string message;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_kind_of(request, &message), HttpErrorKind::transfer);
  stopper.join();
  reset_stop_for_testing();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(message, "stopped before the transfer completed");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttp) {
  server.reply("GET", "/old", FakeReply::redirect("/new"));
  server.reply("GET", "/new", FakeReply::text("here").with_header("X-Final", "yes"));
  HttpRequest request;
  request.url = server.url("/old");
  auto direct = perform_request(request);
  EXPECT_EQ(direct.status, 302);
  EXPECT_EQ(direct.reason, "Found");

  request.follow_redirects = true;
  auto followed = perform_request(request);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "here");
  EXPECT_EQ(followed.header("X-Final"), "yes");
  EXPECT_FALSE(followed.header("Location").has_value());

  server.reply("GET", "/to-file", FakeReply::redirect("file:///etc/passwd"));
  request.url = server.url("/to-file");
  std::string message;
  EXPECT_EQ(error_kind_of(request, &message), HttpErrorKind::transfer);
  EXPECT_TRUE(has(message, "not http or https")) << message;
}

TEST_F(HttpClientTest, DownloadLargerThanOneBufferReplacesTheFileKeepingItsMode) {
  const std::string content = random_bytes(3 * 1024 * 1024 + 17);
  server.reply("GET", "/big.bin", FakeReply::bytes(content));
  fs::path target = home.path() / "dl" / "big.bin";
  write_text(target, "old content");
  ::chmod(target.c_str(), 0640);

  HttpRequest request;
  request.url = server.url("/big.bin");
  request.download_to = target;
  auto response = perform_request(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.downloaded_bytes, content.size());
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(read_text(target) == content);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folder_entries(target.parent_path()), std::vector<std::string>{"big.bin"});
}

TEST_F(HttpClientTest, FailedDownloadsLeaveTheExistingFileAlone) {
  const std::string content = random_bytes(200000);
  server.reply("GET", "/broken", FakeReply::bytes(content).broken_after(50000));
  server.reply("GET", "/gone", FakeReply::text("no such file", 404));
  server.reply("GET", "/slow", FakeReply::bytes(content).in_pieces(10000, std::chrono::seconds(3)));
  fs::path target = home.path() / "dl" / "file.bin";
  write_text(target, "precious");

  HttpRequest request;
  request.download_to = target;
  request.idle_timeout = std::chrono::milliseconds(1000);

  request.url = server.url("/broken");
  EXPECT_EQ(error_kind_of(request), HttpErrorKind::transfer);
  request.url = server.url("/slow");
  EXPECT_EQ(error_kind_of(request), HttpErrorKind::timeout);
  request.url = server.url("/gone");
  auto response = perform_request(request);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "no such file");
  EXPECT_EQ(response.downloaded_bytes, 0u);

  EXPECT_EQ(read_text(target), "precious");
  EXPECT_EQ(folder_entries(target.parent_path()), std::vector<std::string>{"file.bin"});
}

TEST_F(HttpClientTest, ErrorsAndLogNeverShowTheUrlsSecrets) {
  const std::string secret_path = "/bot123456:SECRET-token/sendMessage";
  HttpRequest request;
  request.url = "http://someone:pa55word@127.0.0.1:" + std::to_string(testing::closed_port()) +
                secret_path + "?key=QUERYSECRET";
  request.headers = {{"X-Api-Key", "HEADERSECRET"}};
  std::string message;
  EXPECT_EQ(error_kind_of(request, &message), HttpErrorKind::connection);

  server.reply("GET", secret_path, FakeReply::json("{}"));
  request.url = server.url(secret_path + "?key=QUERYSECRET");
  request.bearer_token = "BEARERSECRET";
  perform_request(request);

  for (const char* secret :
       {"pa55word", "SECRET-token", "QUERYSECRET", "HEADERSECRET", "BEARERSECRET"}) {
    EXPECT_FALSE(has(message, secret)) << message;
    EXPECT_FALSE(has(log(), secret)) << log();
  }
}

TEST_F(HttpClientTest, TheCoreReachesTheClientThroughTheModule) {
  // The module's own manifest names the client for the core's loader.
  const ModuleManifest* manifest = pavix_module_manifest();
  ASSERT_EQ(manifest->functions.size(), 1u);
  EXPECT_STREQ(manifest->functions[0].name, net::kHttpRequest.name);
  EXPECT_EQ(manifest->handlers.size(), 7u);

  // The built module, loaded as the program loads it; its errors arrive as HttpError.
  server.reply("GET", "/ping", FakeReply::text("pong"));
  HttpRequest request;
  request.url = server.url("/ping");
  EXPECT_EQ(net::perform(request).body, "pong");
  request.url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
  try {
    net::perform(request);
    ADD_FAILURE() << "no error";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind, HttpErrorKind::connection);
  }
}

}  // namespace
}  // namespace pavix
