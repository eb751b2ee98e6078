// send_email against a fake mail service: the exact request, the replies it reads, the body it
// builds from the previous step's data, and its HTML rendering.
#include <gtest/gtest.h>

#include "actions/messaging/messaging_actions.hpp"
#include "net_fixture.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using messaging::email_data_text;
using messaging::email_html;
using testing::FakeReply;
using testing::write_text;

// The fake server answers only this path. Its middle segment is the MAILGUN_DOMAIN set in the
// fixture, so a request lands here only if the action puts the configured domain into the path
// under the API base.
const char* kMessagesPath = "/v3/mg.example.test/messages";

class EmailActionTest : public NetTest {
 protected:
  // Every test starts with all four mail settings, the API base pointing at the fake server, and a
  // 200 JSON reply whose id the action must hand back as mailgun_id.
  EmailActionTest() {
    deployment(Json{{"MAILGUN_API_KEY", "key-SECRET"},
                    {"MAILGUN_DOMAIN", "mg.example.test"},
                    {"MAILGUN_FROM_ADDRESS", "noreply@mg.example.test"},
                    {"MAILGUN_API_BASE", server.url()}});
    server.reply("POST", kMessagesPath,
                 FakeReply::json(R"({"id": "<20250115.1@mg.example.test>", "message": "Queued"})"));
  }
};

TEST_F(EmailActionTest, SendsTheFormAndReturnsTheServicesId) {
  // The subject and body carry angle brackets, quotes and a newline, so the test can check that
  // the plain text part keeps them as they are while the html part escapes them.
  auto result = run(&actions::send_email, {{"type", "send_email"},
                                           {"to", "ops@example.com"},
                                           {"subject", "Disk <almost> full"},
                                           {"body", "Free space: 2 GB\nCheck \"/data\""}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Email sent to ops@example.com");
  // attachment is present as null when no file was attached, so the data always has four keys.
  EXPECT_EQ(result.data, (Json{{"to", "ops@example.com"},
                               {"subject", "Disk <almost> full"},
                               {"attachment", nullptr},
                               {"mailgun_id", "<20250115.1@mg.example.test>"}}));
  EXPECT_EQ(out, "\n  📧 Sending email to ops@example.com...\n  ✓ Email sent successfully\n\n");
  EXPECT_TRUE(has(log(), "Sent email to ops@example.com via Mailgun"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& got = requests[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, kMessagesPath);
  // Basic auth sends the fixed user name "api" with the configured key as the password.
  EXPECT_EQ(got.basic_auth(), (std::pair<std::string, std::string>{"api", "key-SECRET"}));
  // rfind with position 0 is a starts-with test, so a charset parameter after the media type still
  // passes.
  EXPECT_EQ(got.header("Content-Type").rfind("application/x-www-form-urlencoded", 0), 0u);
  std::vector<std::string> names;
  for (const auto& [name, value] : got.form) names.push_back(name);
  // The form fields go in a fixed order, and text and html are both sent for every mail.
  EXPECT_EQ(names, (std::vector<std::string>{"from", "to", "subject", "text", "html"}));
  // The sender is a display name followed by the configured from address in angle brackets.
  EXPECT_EQ(got.form_field("from"), "Pavix <noreply@mg.example.test>");
  EXPECT_EQ(got.form_field("to"), "ops@example.com");
  EXPECT_EQ(got.form_field("subject"), "Disk <almost> full");
  EXPECT_EQ(got.form_field("text"), "Free space: 2 GB\nCheck \"/data\"");
  const std::string html = got.form_field("html");
  EXPECT_TRUE(has(html, "Disk &lt;almost&gt; full</h1>")) << html;
  // Escaping runs before newlines become <br>, so the inserted break stays markup while the quotes
  // become entities.
  EXPECT_TRUE(has(html, "Free space: 2 GB<br>Check &quot;/data&quot;")) << html;
  EXPECT_FALSE(has(html, "See attachment below"));
  // The API key must never be written to the log.
  EXPECT_FALSE(has(log(), "key-SECRET"));
}

TEST_F(EmailActionTest, AttachmentGoesAsAMultipartFilePart) {
  // The explicit length of 13 keeps exactly these bytes, including the two control bytes, and the
  // upload is later compared byte for byte.
  write_text(home.path() / "Documents" / "expenses.xlsx", std::string("PK\x03\x04 workbook", 13));
  auto result = run(&actions::send_email, {{"type", "send_email"},
                                           {"to", "me@example.com"},
                                           {"attach_file", "~/Documents/expenses.xlsx"}});
  ASSERT_TRUE(result.success) << result.message;
  const std::string path = (home.path() / "Documents" / "expenses.xlsx").string();
  // The reported attachment is the path with "~" expanded against the test home.
  EXPECT_EQ(result.data["attachment"], path);
  // With no subject given, the default subject is used.
  EXPECT_EQ(result.data["subject"], "Pavix Notification");
  EXPECT_TRUE(has(out, "  📎 Attaching: expenses.xlsx\n")) << out;

  const auto got = server.requests().at(0);
  // A file switches the request from a urlencoded form to multipart.
  EXPECT_EQ(got.header("Content-Type").rfind("multipart/form-data", 0), 0u);
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(got.files[0].field, "attachment");
  EXPECT_EQ(got.files[0].filename, "expenses.xlsx");
  EXPECT_EQ(got.files[0].content, std::string("PK\x03\x04 workbook", 13));
  EXPECT_EQ(got.form_field("to"), "me@example.com");
  // With no body, the text field is still sent, empty.
  EXPECT_EQ(got.form_field("text"), "");
  const std::string html = got.form_field("html");
  EXPECT_TRUE(has(html, ">expenses.xlsx</div>")) << html;
  EXPECT_TRUE(has(html, "See attachment below"));
}

// A missing attachment only logs a warning with the expanded path, and the mail is sent without a
// file part.
TEST_F(EmailActionTest, MissingAttachmentIsLoggedAndTheMailStillGoes) {
  auto result = run(
      &actions::send_email,
      {{"type", "send_email"}, {"to", "me@example.com"}, {"attach_file", "~/nowhere/report.pdf"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["attachment"], nullptr);
  EXPECT_TRUE(has(log(), "WARNING - Attachment file not found: " +
                             (home.path() / "nowhere" / "report.pdf").string()));
  const auto got = server.requests().at(0);
  EXPECT_TRUE(got.files.empty());
  EXPECT_EQ(got.header("Content-Type").rfind("application/x-www-form-urlencoded", 0), 0u);
}

TEST_F(EmailActionTest, AttachmentThatCannotBeReadFailsTheSend) {
  // The path exists but is a directory, so reading it fails and the send stops before any request
  // is made.
  fs::create_directories(home.path() / "a-folder");
  auto result =
      run(&actions::send_email,
          {{"type", "send_email"}, {"to", "me@example.com"}, {"attach_file", "~/a-folder"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message.rfind("Failed to send email: cannot read ", 0), 0u) << result.message;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(has(log(), "Error sending email: cannot read"));
}

TEST_F(EmailActionTest, RecipientIsCheckedBeforeAnythingIsSent) {
  struct Case {
    Json to;
    const char* message;
  } cases[] = {
      {nullptr, "Must specify 'to' email address"},
      {"", "Must specify 'to' email address"},
      {"ops-team", "Invalid email address: ops-team"},
  };
  for (const auto& c : cases) {
    Json action = {{"type", "send_email"}, {"body", "x"}};
    // A null case leaves "to" out of the action entirely, while the empty string is sent as given;
    // both get the same message.
    if (!c.to.is_null()) action["to"] = c.to;
    auto result = run(&actions::send_email, action);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
    // Nothing is printed, so the recipient is checked before the "Sending email" line.
    EXPECT_EQ(out, "");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EmailActionTest, WithoutMailSettingsItSaysSoAfterTheSendingLine) {
  // Without MAILGUN_API_KEY, unlike a bad recipient, the sending line is printed before the
  // failure.
  deployment(Json{{"MAILGUN_DOMAIN", "mg.example.test"}, {"MAILGUN_API_BASE", server.url()}});
  auto result = run(&actions::send_email, {{"type", "send_email"}, {"to", "a@b.c"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Mailgun not configured");
  EXPECT_EQ(out, "\n  📧 Sending email to a@b.c...\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EmailActionTest, RefusedRequestsReportTheServicesMessage) {
  // How the message is chosen: a JSON "message" field is used alone, any other body is quoted raw,
  // and an empty body falls back to "HTTP <code>".
  struct Case {
    FakeReply reply;
    const char* message;
  } cases[] = {
      {FakeReply::json(R"({"message": "Invalid private key"})", 401),
       "Failed to send email (HTTP 401): Invalid private key"},
      {FakeReply::json(R"({"error": "quota"})", 402),
       R"(Failed to send email (HTTP 402): {"error": "quota"})"},
      {FakeReply::text("Bad gateway upstream", 502),
       "Failed to send email (HTTP 502): Bad gateway upstream"},
      {FakeReply::status_only(503), "Failed to send email (HTTP 503): HTTP 503"},
      // Only 200 counts as sent.
      {FakeReply::json(R"({"message": "Queued"})", 202), "Failed to send email (HTTP 202): Queued"},
  };
  for (const auto& c : cases) {
    // Each case replaces the fixture's reply on the same path before the send.
    server.reply("POST", kMessagesPath, c.reply);
    auto result = run(&actions::send_email, {{"type", "send_email"}, {"to", "a@b.c"}});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
  // The log gets the same service message as the result.
  EXPECT_TRUE(has(log(), "Mailgun API error (HTTP 401): Invalid private key"));
}

TEST_F(EmailActionTest, UnreachableServiceIsAFailedSend) {
  // Nothing listens on the closed port, so the connection itself fails and its error text follows
  // "Failed to send email: ".
  deployment(
      Json{{"MAILGUN_API_KEY", "key-SECRET"},
           {"MAILGUN_DOMAIN", "mg.example.test"},
           {"MAILGUN_FROM_ADDRESS", "noreply@mg.example.test"},
           {"MAILGUN_API_BASE", "http://127.0.0.1:" + std::to_string(testing::closed_port())}});
  auto result = run(&actions::send_email, {{"type", "send_email"}, {"to", "a@b.c"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message.rfind("Failed to send email: ", 0), 0u) << result.message;
  EXPECT_TRUE(has(log(), "Error sending email: "));
}

TEST_F(EmailActionTest, PreviousDataIsListedUnderTheBody) {
  Json files = Json::array({{{"name", "a.pdf"}, {"size", 2048}, {"path", "/r/a.pdf"}},
                            {{"name", "b.pdf"}, {"size", 2048}, {"path", "/r/b.pdf"}}});
  // Each record gives a name, a size (2048 bytes shows as 2.00 KB) and a path, with a blank line
  // between records.
  const std::string listing =
      "Found 2 item(s):\n\n1. a.pdf\n   Size: 2.00 KB\n   Path: /r/a.pdf\n\n"
      "2. b.pdf\n   Size: 2.00 KB\n   Path: /r/b.pdf\n";
  struct Case {
    Json action;
    std::string text;
  } cases[] = {
      {{{"body", "New receipts:"}, {"use_previous_data", true}, {"data", files}},
       "New receipts:\n\n" + listing},
      {{{"use_previous_data", true}, {"data", files}}, listing},
      {{{"body", "Nothing new"}, {"use_previous_data", true}, {"data", Json::array()}},
       "Nothing new"},
      {{{"body", "Off"}, {"use_previous_data", false}, {"data", files}}, "Off"},
  };
  // Taken by reference because type and to are added to each case's action before the run.
  for (auto& c : cases) {
    c.action["type"] = "send_email";
    c.action["to"] = "a@b.c";
    auto result = run(&actions::send_email, c.action);
    ASSERT_TRUE(result.success) << result.message;
    // back() is the request just made, since the fake server keeps every request across the loop.
    EXPECT_EQ(server.requests().back().form_field("text"), c.text);
  }
}

TEST(EmailDataText, FormsOfThePreviousData) {
  // In the sizes case, size_mb 1536 is 1536/1024 = 1.50 GB, 1023 bytes stays in bytes, 1572864 is
  // 1.5 × 1048576 = 1.50 MB, and 3221225472 is 3 × 2^30 = 3.00 GB. An empty path prints no Path
  // line, and an entry with no name and no size shows "Unknown" and "Unknown size". In the record
  // of files, the entry that is not a record prints nothing but still uses number 2, and the
  // missing size shows as 0 bytes.
  struct Case {
    const char* name;
    Json data;
    std::string text;
  } cases[] = {
      {"empty list", Json::array(), ""},
      {"empty record", Json::object(), ""},
      {"zero", 0, ""},
      {"text", "plain words", "plain words"},
      {"number", 85.0, "85.0"},
      {"sizes",
       Json::array({{{"file", "big.mov"}, {"size_mb", 1536}},
                    {{"filename", "tiny.txt"}, {"size", 1023}},
                    {{"name", "mid.bin"}, {"size", 1572864}, {"path", ""}},
                    {{"name", "huge.iso"}, {"size", 3221225472LL}},
                    {{"name", "small.mov"}, {"size_mb", 12.5}},
                    {{"other", 1}}}),
       "Found 6 item(s):\n\n"
       "1. big.mov\n   Size: 1.50 GB\n\n"
       "2. tiny.txt\n   Size: 1023 bytes\n\n"
       "3. mid.bin\n   Size: 1.50 MB\n\n"
       "4. huge.iso\n   Size: 3.00 GB\n\n"
       "5. small.mov\n   Size: 12.50 MB\n\n"
       "6. Unknown\n   Size: Unknown size\n"},
      {"a present name wins even when empty",
       Json::array({{{"name", ""}, {"file", "f.txt"}, {"size", 10}}}),
       "Found 1 item(s):\n\n1. \n   Size: 10 bytes\n"},
      {"plain entries", Json::array({"a.txt", 3, true}),
       "Found 3 item(s):\n\n1. a.txt\n2. 3\n3. True"},
      {"record of files",
       {{"files", Json::array({{{"name", "x.csv"}, {"size", 2048}, {"path", "/d/x.csv"}},
                               "not a record",
                               {{"path", "/d/y"}}})},
        {"count", 3}},
       "Found 3 file(s):\n\n1. x.csv\n   Size: 2.00 KB\n   Path: /d/x.csv\n\n"
       "3. Unknown\n   Size: 0 bytes\n   Path: /d/y\n"},
      {"record of no files", {{"files", Json::array()}}, "No files found."},
      {"other record",
       {{"success", true},
        {"message", "done"},
        {"count", 2},
        {"ok", false},
        {"items", Json::array({"a", "b"})}},
       "count: 2\nok: False\nitems: ['a', 'b']"},
      {"record of only success and message", {{"success", true}, {"message", "m"}}, ""},
  };
  // The case name is printed with any mismatch to show which form failed.
  for (const auto& c : cases) EXPECT_EQ(email_data_text(c.data), c.text) << c.name;
}

TEST(EmailHtml, EscapesEveryInsertedTextBeforeLineBreaks) {
  // The arguments are the subject, the body and the attachment name; each one gets the apostrophe
  // escaped as &#x27; and the double quote as &quot;.
  const std::string html =
      email_html("Q&A <today>", "<b>bold</b> & 'quoted'\nnext line", "r\"e<p>ort.pdf");
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_TRUE(
      has(html, R"(<meta name="viewport" content="width=device-width, initial-scale=1.0">)"));
  EXPECT_TRUE(has(html, "Q&amp;A &lt;today&gt;</h1>"));
  EXPECT_TRUE(has(html, "&lt;b&gt;bold&lt;/b&gt; &amp; &#x27;quoted&#x27;<br>next line</div>"));
  // The body's own tags must not survive as markup.
  EXPECT_FALSE(has(html, "<b>bold"));
  EXPECT_TRUE(has(html, "r&quot;e&lt;p&gt;ort.pdf</div>"));
  EXPECT_TRUE(has(html, "— Pavix"));
  // An empty attachment name leaves out the attachment note.
  EXPECT_FALSE(has(email_html("s", "b", ""), "See attachment below"));
}

}  // namespace
}  // namespace pavix
