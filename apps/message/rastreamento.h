// Open and click tracking of HTML e-mail, and the tracking events of a
// message: links become signed click URLs of the platform, one image (or a
// hidden pixel) loads from its open URL, and each event recorded on a
// message raises its status along sent < delivered < read < clicked <
// failed, never down.
#pragma once

#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "apps/message/message.pb.h"

namespace dv::message {

inline constexpr char kCaminhoDeAbertura[] = "/api/message/track/open/";
inline constexpr char kCaminhoDeClique[] = "/api/message/track/click/";

// A body with any of "<html", "<body", "<div", "<p>", "<br", "<h1", "<h2",
// "<h3", "<span", "<a href" (exact case).
bool IsHTML(std::string_view body);
// An absolute http or https address (scheme in any case) with a host.
bool IsPublicHTTPURL(std::string_view url);

// The 32 lower-case hex digits of the first 16 bytes of HMAC-SHA256 under
// key over "message/track|" id "|" value.
std::string TrackingSignature(std::string_view key, std::string_view message_id,
                              std::string_view value);

// The signing key and the base address every URL starts with.
struct Rastreio {
  std::string chave;  // security.jwt.token
  std::string base;   // trailing "/" removed when used

  std::string OpenURL(std::string_view message_id, std::string_view image) const;
  std::string ClickURL(std::string_view message_id, std::string_view target) const;
  // The body with its links rewritten and its open tracking; unchanged when
  // the body, the id or the base is empty.
  std::string Inject(std::string_view html, std::string_view message_id) const;
  std::string RewriteLinks(std::string_view html, std::string_view message_id) const;
  std::string InjectOpenTracking(std::string_view html, std::string_view message_id) const;
};

// The 1x1 hidden image before the last "</body>" (any case), or at the end.
std::string InjectHiddenOpenPixel(std::string_view html, std::string_view pixel_url);

// Trimmed, one "<" and one ">" around removed, lower case.
std::string NormalizeExternalMessageID(std::string_view id);

::apps::message::Status StatusForTrackingEvent(::apps::message::TrackingEventType t);
int TrackingStatusRank(::apps::message::Status s);

// An event of type and source at t (the zero time: now).
::apps::message::TrackingEvent NewTrackingEvent(::apps::message::TrackingEventType type,
                                                std::string_view source,
                                                absl::Time t = absl::InfinitePast());
// Whether m already holds this event: the same provider event id, or any
// event of the type for every type but opens and clicks.
bool HasTrackingEvent(const ::apps::message::Message& m, const ::apps::message::TrackingEvent& e);
// Appends the event and raises the status; false (nothing changed) for an
// unspecified type or a duplicate. A missing or invalid time becomes now.
bool ApplyTrackingEvent(::apps::message::Message* m, ::apps::message::TrackingEvent e);

}  // namespace dv::message
