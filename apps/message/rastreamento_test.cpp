#include "apps/message/rastreamento.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "requests/requests.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;

const Rastreio kRastreio{"segredo", "https://rastreio.exemplo//"};

TEST(Rastreamento, SignatureAndUrls) {
  const std::string sig = TrackingSignature("segredo", "m1", "https://loja.exemplo/a?b=1&c=2");
  EXPECT_EQ(sig.size(), 32u);
  EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(sig, TrackingSignature("outro", "m1", "https://loja.exemplo/a?b=1&c=2"));
  EXPECT_NE(sig, TrackingSignature("segredo", "m2", "https://loja.exemplo/a?b=1&c=2"));
  // The base loses every trailing "/".
  EXPECT_EQ(kRastreio.ClickURL("m1", "https://loja.exemplo/a?b=1&c=2"),
            absl::StrCat("https://rastreio.exemplo/api/message/track/click/m1?url=",
                         requests::QueryEscape("https://loja.exemplo/a?b=1&c=2"), "&sig=", sig));
  EXPECT_EQ(kRastreio.OpenURL("m 1", ""), "https://rastreio.exemplo/api/message/track/open/m%201");
  EXPECT_TRUE(absl::StrContains(kRastreio.OpenURL("m1", "https://i.exemplo/x.png"),
                                "?src=https%3A%2F%2Fi.exemplo%2Fx.png&sig="));
}

TEST(Rastreamento, HtmlMarkersAndPublicUrls) {
  for (const char* s : {"<html>", "a<br/>b", "<p>x</p>", "<a href=\"x\">", "<span>"}) {
    EXPECT_TRUE(IsHTML(s)) << s;
  }
  for (const char* s : {"texto simples", "<P>x</P>", "<A HREF=\"x\">", "<table>"}) {
    EXPECT_FALSE(IsHTML(s)) << s;
  }
  for (const char* s : {"https://a.exemplo", "HTTP://a.exemplo/x", "https://u@a.exemplo:8080/"}) {
    EXPECT_TRUE(IsPublicHTTPURL(s)) << s;
  }
  for (const char* s : {"/relativo", "#ancora", "mailto:a@b.c", "tel:+551199", "cid:img1",
                        "data:image/png;base64,AA", "https://", "ftp://a.exemplo", "https://a b"}) {
    EXPECT_FALSE(IsPublicHTTPURL(s)) << s;
  }
}

TEST(Rastreamento, InjectRewritesLinksAndOneImage) {
  const std::string corpo =
      "<html><body><a href=\"https://loja.exemplo/p?a=1&amp;b=2\">ver</a>"
      "<A HREF=\"https://loja.exemplo/q\">q</A>"
      "<a href=\"mailto:x@y.z\">m</a><a href=\"https://loja.exemplo/UnSubscribe\">sair</a>"
      "<img src=\"cid:logo\"><img src=\"https://i.exemplo/x.png\"></body></html>";
  const std::string out = kRastreio.Inject(corpo, "m1");
  // The resolved "&" is what is tracked and signed.
  EXPECT_TRUE(absl::StrContains(out, kRastreio.ClickURL("m1", "https://loja.exemplo/p?a=1&b=2")));
  EXPECT_TRUE(absl::StrContains(out, kRastreio.ClickURL("m1", "https://loja.exemplo/q")));
  EXPECT_TRUE(absl::StrContains(out, "href=\"mailto:x@y.z\""));
  EXPECT_TRUE(absl::StrContains(out, "href=\"https://loja.exemplo/UnSubscribe\""));
  EXPECT_TRUE(absl::StrContains(out, "<img src=\"cid:logo\">"));
  EXPECT_TRUE(absl::StrContains(out, kRastreio.OpenURL("m1", "https://i.exemplo/x.png")));
  EXPECT_FALSE(absl::StrContains(out, "display:none"));  // no hidden pixel

  // A second run tracks nothing twice.
  EXPECT_EQ(kRastreio.Inject(out, "m1"), out);
  // Empty base, id or body: unchanged.
  EXPECT_EQ((Rastreio{"k", ""}).Inject(corpo, "m1"), corpo);
  EXPECT_EQ(kRastreio.Inject(corpo, ""), corpo);
  EXPECT_EQ(kRastreio.Inject("", "m1"), "");
}

TEST(Rastreamento, HiddenPixelPlacement) {
  const std::string pixel = kRastreio.OpenURL("m1", "");
  const std::string tag = absl::StrCat(
      "<img src=\"", pixel,
      "\" width=\"1\" height=\"1\" border=\"0\" alt=\"\" "
      "style=\"display:none;width:1px;height:1px;border:0;overflow:hidden\"/>");
  EXPECT_EQ(kRastreio.InjectOpenTracking("<body><img src=\"/logo.png\"><p>x</p></BODY>", "m1"),
            "<body><img src=\"/logo.png\"><p>x</p>" + tag + "</BODY>");
  EXPECT_EQ(kRastreio.InjectOpenTracking("<p>x</p>", "m1"), "<p>x</p>" + tag);
  // A link without its closing quote ends the rewriting with what was done.
  EXPECT_EQ(kRastreio.RewriteLinks("<a href=\"https://a.exemplo", "m1"),
            "<a href=\"https://a.exemplo");
  EXPECT_EQ(NormalizeExternalMessageID("  <ABC@Mail.Exemplo>  "), "abc@mail.exemplo");
}

TEST(Rastreamento, EventsClimbTheLadder) {
  msg::Message m;
  m.set_status(msg::STATUS_DRAFT);
  auto evento = [](msg::TrackingEventType t, const std::string& id = "") {
    msg::TrackingEvent e;
    e.set_type(t);
    e.set_external_event_id(id);
    return e;
  };
  EXPECT_TRUE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_SENT)));
  EXPECT_EQ(m.status(), msg::STATUS_SENT);
  EXPECT_TRUE(m.tracking_events(0).has_occurred_at());  // no time: now
  EXPECT_TRUE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_CLICKED)));
  EXPECT_EQ(m.status(), msg::STATUS_CLICKED);
  // Delivered after a click: recorded, status kept; a second delivery with
  // another provider id is a duplicate all the same.
  EXPECT_TRUE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_DELIVERED, "d1")));
  EXPECT_EQ(m.status(), msg::STATUS_CLICKED);
  EXPECT_FALSE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_DELIVERED, "d2")));
  // Opens: every one counts, but not the same provider event twice.
  EXPECT_TRUE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_OPENED)));
  EXPECT_TRUE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_OPENED)));
  EXPECT_TRUE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_OPENED, "o1")));
  EXPECT_FALSE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_OPENED, "o1")));
  EXPECT_FALSE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_UNSPECIFIED)));
  EXPECT_FALSE(ApplyTrackingEvent(nullptr, evento(msg::TRACKING_EVENT_TYPE_SENT)));
  EXPECT_TRUE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_BOUNCED)));
  EXPECT_EQ(m.status(), msg::STATUS_FAILED);
  EXPECT_TRUE(ApplyTrackingEvent(&m, evento(msg::TRACKING_EVENT_TYPE_CLICKED)));
  EXPECT_EQ(m.status(), msg::STATUS_FAILED);  // never replaced
  EXPECT_EQ(m.tracking_events_size(), 8);
}

}  // namespace
}  // namespace dv::message
