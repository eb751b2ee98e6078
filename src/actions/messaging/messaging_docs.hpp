// Planner documentation of the messaging and web actions (e-mail, Slack, Discord, Telegram, HTTP,
// downloads, site checks): per type its description line, free text and a full example settings
// object, from which the planner's catalogue entry is cut. Included by the catalogue.
#pragma once

#include <string_view>

namespace pavix::actions::docs {

// clang-format off
inline constexpr std::string_view send_email = R"DOC(Send an e-mail notification through the managed mail service, optionally with an attachment and the previous step's data in the body

Sends through the installation's mail service, so no mail account of the user's own is needed.
With use_previous_data the previous step's files or records are listed under the body. A missing
attachment is logged and the mail goes out without it.

    {
        "type": "send_email",
        "to": "you@example.com",
        "subject": "Weekly expense report",  # optional, default "Pavix Notification"
        "body": "The expense workbook has been updated.",  # optional, default ""; plain text
        "attach_file": "~/Documents/expenses.xlsx",  # optional, default none; one file to attach
        "use_previous_data": true  # optional, default false; list the previous step's files or records under the body
    }
)DOC";

// In send_slack, the direct-message channel also answers to "dm" and "@me", in any letter case.
// The 10-row limit is kTableRows there. A non-empty webhook_url is checked first, so workspace is
// then never read.
inline constexpr std::string_view send_slack = R"DOC(Send a Slack message through a connected workspace (channel or direct message) or through an incoming webhook

Normally posts through the workspace connected with "pavix configure slack"; the channel "me"
sends a direct message to the user. A non-empty webhook_url posts through that incoming webhook
instead. With use_previous_data a list of records is appended as a small table (first 10 rows)
and a record as JSON. Files are not uploaded: attach_file is only mentioned.

    {
        "type": "send_slack",
        "channel": "#general",  # required unless webhook_url is set; a channel name or id, or "me" for a direct message to the user
        "message": "The weekly report is ready",
        "workspace": "",  # optional, default "" (the default connected workspace); alias of another connected workspace
        "use_previous_data": false,  # optional, default false; append the previous step's data as a table
        "attach_file": "",  # optional, default ""; a file path to mention in the message (it is not uploaded)
        "webhook_url": "",  # optional, default ""; an incoming-webhook URL, used instead of the workspace
        "username": "Pavix",  # optional, default "Pavix"; sender name, webhook only
        "icon_emoji": ":robot_face:"  # optional, default ":robot_face:"; sender icon, webhook only
    }
)DOC";

// send_discord fails unless both webhook_url and message are non-empty. The webhook must answer
// exactly 204 for the send to count, and avatar_url is sent only when it is non-empty.
inline constexpr std::string_view send_discord = R"DOC(Post a message to a Discord channel through its webhook URL

The webhook URL comes from the channel's settings in Discord (Integrations, Webhooks).

    {
        "type": "send_discord",
        "webhook_url": "https://discord.com/api/webhooks/YOUR_WEBHOOK_ID/YOUR_WEBHOOK_TOKEN",
        "message": "Backup finished",
        "username": "Pavix",  # optional, default "Pavix"; sender name shown
        "avatar_url": ""  # optional, default none; URL of the sender's picture
    }
)DOC";

// send_telegram also accepts a number for chat_id and sends it as given. The bot token is
// percent-encoded into the request path and replaced by "[redacted]" in any error text.
inline constexpr std::string_view send_telegram = R"DOC(Send a message to a Telegram chat through a bot

The bot token comes from Telegram's BotFather; the chat id is the chat the bot writes to. The
message is sent in Telegram's Markdown mode.

    {
        "type": "send_telegram",
        "bot_token": "YOUR_BOT_TOKEN",
        "chat_id": "YOUR_CHAT_ID",
        "message": "Backup finished"
    }
)DOC";

// http_request uppercases method, so "post" works as well. A Content-Type among the headers is
// dropped in favour of application/json, and header values may be text, numbers or booleans. The
// previous step's data replaces body only when it is truthy. The returned data holds status_code
// and response.
inline constexpr std::string_view http_request = R"DOC(Call an HTTP API and return its reply

The request is sent as JSON (Content-Type application/json). The body, or with use_previous_data
the previous step's data, is sent for POST, PUT and PATCH only. The reply is returned as data,
parsed when it is JSON; a status of 400 or more fails the action.

    {
        "type": "http_request",
        "url": "https://api.example.com/v1/reports",
        "method": "POST",  # optional, default "GET"; GET, POST, PUT, PATCH or DELETE
        "use_previous_data": false,  # optional, default false; send the previous step's data instead of body
        "body": {"status": "done", "count": 3},  # optional, default none; JSON value sent for POST, PUT and PATCH; also "headers": an object of header names to values
        "headers": {"Authorization": "Bearer YOUR_API_TOKEN"}  # optional, default none; request headers
    }
)DOC";

// When output_file is empty and the URL's path has no last segment, or that segment is "." or
// "..", the file is saved as ~/Downloads/downloaded_file. The timeout must be positive and is
// applied to connecting and to idle gaps of the transfer.
inline constexpr std::string_view download_file = R"DOC(Download a URL to a file

An existing file at the target is replaced; missing folders are created.

    {
        "type": "download_file",
        "url": "https://example.com/files/report.pdf",
        "output_file": "~/Downloads/report.pdf",  # optional, default ~/Downloads/ plus the last part of the URL
        "timeout": 30  # optional, default 30; seconds
    }
)DOC";

// Statuses from 200 to 399, after redirects are followed, count as up. The timeout must be
// positive and limits both connecting and the whole request. A time-out failure reads "Website
// <url>: TIMEOUT after <timeout>s", using the setting as given.
inline constexpr std::string_view check_website_status = R"DOC(Check whether a web site answers and how fast

A site that answers with an error status still succeeds, with is_up false; only an unreachable
site fails the action. The data holds url, status_code, is_up and response_time_ms, which a
following conditional_action can test.

    {
        "type": "check_website_status",
        "url": "https://example.com",
        "timeout": 10  # optional, default 10; seconds
    }
)DOC";

// clang-format on

}  // namespace pavix::actions::docs
