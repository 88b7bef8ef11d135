// The Telegram bot's client: text messages and files to a chat, and the
// small readers the senders and the inbound side share (references to a
// sent message, a user's display name, a message's media). The bot token
// travels inside the request's address, so no log line and no error text
// ever shows that address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"

namespace dv::message::telegram {

inline constexpr char kSemToken[] = "token do bot do Telegram não informado";
inline constexpr absl::Duration kTempo = absl::Seconds(60);

// The Bot API answered "ok" false.
struct APIError {
  int code = 0;
  std::string description;
  // "Telegram recusou (código %d): %s"
  std::string Text() const;
};
std::optional<APIError> RefusalOf(const absl::Status& st);

struct Chat {
  int64_t id = 0;
  std::string type;
};
struct User {
  int64_t id = 0;
  bool is_bot = false;
  std::string first_name, last_name, username;
};
struct FileRef {
  std::string file_id, file_name, mime_type;
};
struct Message {
  int64_t message_id = 0;
  std::optional<User> from;
  Chat chat;
  std::string text, caption;
  std::vector<FileRef> photo;
  std::optional<FileRef> document, audio, voice, video, video_note, animation, sticker;
  bool location = false, contact = false;  // present; their content is not read
  std::shared_ptr<const Message> reply_to_message;
};
// A Bot API message, read leniently.
Message MessageFromJson(const nlohmann::json& j);

class Client {
 public:
  Client(std::string token, std::string base, std::shared_ptr<const requests::Client> http);

  // reply_to above 0: the message answers that one (sent even when it is gone).
  absl::StatusOr<Message> SendMessage(const Context& ctx, const std::string& chat,
                                      const std::string& text, int64_t reply_to) const;
  // "sendPhoto" for a JPEG or PNG, "sendDocument" for anything else.
  absl::StatusOr<Message> SendFile(const Context& ctx, const std::string& chat,
                                   const std::string& caption, int64_t reply_to,
                                   const std::string& name, const std::string& content_type,
                                   const std::string& content) const;
  // One method with JSON parameters; "result" into *out when wanted.
  absl::Status Call(const Context& ctx, const std::string& method, const nlohmann::json& params,
                    nlohmann::json* out) const;
  absl::Status Do(const Context& ctx, const std::string& method, const std::string& content_type,
                  std::string body, nlohmann::json* out) const;

 private:
  std::string token_;
  std::string base_;
  std::shared_ptr<const requests::Client> http_;
};

// "<chat>:<message>"
std::string MessageRef(int64_t chat, int64_t message);
// The chat (as text) and the message number of a reference; nullopt when it
// is not one.
std::optional<std::pair<std::string, int64_t>> ParseMessageRef(std::string_view ref);
// "First Last", else "@username", else empty.
std::string Name(const User* u);
// The media kind ("image", "audio", "video", "document", "sticker",
// "location", "contact" or empty) and its file.
std::pair<std::string, std::optional<FileRef>> Media(const Message& m);

}  // namespace dv::message::telegram
