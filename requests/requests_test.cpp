#include "requests/requests.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/match.h"
#include "base/testing/log_capture.h"
#include "gtest/gtest.h"
#include "requests/shortener.h"
#include "requests/testing/test_server.h"
#include "validation/checks.h"

namespace dv::requests {
namespace {

using testing::Answer;
using testing::SeenRequest;
using testing::TestServer;

// Captures the log lines written while it lives.

TEST(MaskTest, MasksSecretsInJson) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"Authorization":"Bearer x","X-Api-Key":"k","Monkey":"m","Content-Type":"application/json"})",
       R"({"Authorization":"***","Content-Type":"application/json","Monkey":"***","X-Api-Key":"***"})"},
      {R"({"card":{"number":"4111","holder":"A"},"number":7})",
       R"({"card":{"holder":"A","number":"***"},"number":7})"},
      {R"({"creditCard":[{"number":1}],"cardNumber":"x"})",
       R"({"cardNumber":"***","creditCard":[{"number":"***"}]})"},
      {R"({"token":null,"senha":"","secret":0,"password":{"a":1}})",
       R"({"password":"***","secret":"***","senha":"","token":null})"},
      {R"({"b":1.50,"a":12345678901234567890123,"c":[1e2,true,null,"<&>"]})",
       R"({"a":12345678901234567890123,"b":1.50,"c":[1e2,true,null,"\u003c\u0026\u003e"]})"},
      {"not json at all", "not json at all"},
      {"", ""},
      {"null", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecretsJSON(c.in), c.want) << c.in;
}

TEST(MaskTest, MasksSecretQueryValues) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://api.test/x?token=abc", "https://api.test/x?token=***"},
      {"https://api.test/x?a=1&api_key=s3&b=2#frag", "https://api.test/x?a=1&api_key=***&b=2#frag"},
      {"https://api.test/x?token=&page=2", "https://api.test/x?token=&page=2"},
      {"https://api.test/x", "https://api.test/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskURL(c.in), c.want) << c.in;
}

TEST(RequestTest, LogsMaskedCallAndDecodesAnswer) {
  TestServer server([](const SeenRequest& r) {
    return Answer{
        200, {{"Content-Type", "application/json"}}, R"({"ok":true,"accessToken":"tt","n":10})"};
  });
  ::dv::testing::LogCapture capture;
  Model m;
  m.LogResponse = true;
  nlohmann::json out;
  auto body = nlohmann::json::parse(
      R"({"card":{"number":"4111"},"number":"12","nome":"Ana","senha":null})");
  auto r = m.Request("POST", server.Url("/pay?token=abc&x=1"),
                     {{"Authorization", "Bearer secret"},
                      {"x-api-key", "k"},
                      {"Monkey", "m"},
                      {"Content-Type", "application/json"}},
                     body, IntoJson(&out));
  ASSERT_TRUE(r.status.ok()) << r.status;
  ASSERT_TRUE(r.response.has_value());
  EXPECT_EQ(m.StatusCode, 200);
  EXPECT_EQ(out["n"], 10);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("X-Api-Key"), "k");  // canonical name on the wire
  EXPECT_EQ(nlohmann::json::parse(seen[0].body), body);

  std::string log = capture.Text();
  EXPECT_NE(log.find("Realizando request Method=POST Url=\"http://127.0.0.1:"), std::string::npos)
      << log;
  EXPECT_NE(log.find("/pay?token=***&x=1"), std::string::npos) << log;
  EXPECT_EQ(log.find("token=abc"), std::string::npos) << log;
  EXPECT_EQ(log.find("Bearer secret"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(\"Authorization\":\"***\")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(\"Monkey\":\"***\")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(\"x-api-key\":\"***\")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(\"Content-Type\":\"application/json\")"), std::string::npos) << log;
  EXPECT_NE(
      log.find(
          R"(params="{\"card\":{\"number\":\"***\"},\"nome\":\"Ana\",\"number\":\"12\",\"senha\":null}")"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(\"accessToken\":\"***\")"), std::string::npos) << log;
  EXPECT_NE(log.find("http request sucesso com log POST"), std::string::npos) << log;
  EXPECT_NE(log.find("responseTimeMS="), std::string::npos) << log;
}

TEST(RequestTest, ErrorAnswersAndUndecodableBodies) {
  TestServer server([](const SeenRequest& r) {
    if (r.target == "/missing") return Answer{404, {}, "nada aqui"};
    if (r.target == "/boom") return Answer{500, {}, R"({"password":"p"})"};
    return Answer{200, {}, "<html>not json</html>"};
  });
  ::dv::testing::LogCapture capture;

  Model plain;
  auto r = plain.Request("GET", server.Url("/missing"), {}, {});
  ASSERT_TRUE(r.response.has_value());
  EXPECT_EQ(r.status.message(), "Status Code 404  message: nada aqui");
  EXPECT_EQ(plain.StatusCode, 404);
  EXPECT_EQ(plain.Body, "nada aqui");

  // Safe mode with loopback standing in for an outside host.
  Model safe;
  safe.Safe = true;
  safe.resolve = [](const std::string&) -> absl::StatusOr<std::vector<std::string>> {
    return std::vector<std::string>{*validation::ParseIP("127.0.0.1")};
  };
  safe.is_internal = [](std::string_view raw) { return raw != *validation::ParseIP("127.0.0.1"); };
  r = safe.Request("GET", "http://outside.test:" + std::to_string(server.port()) + "/missing", {},
                   {});
  ASSERT_TRUE(r.response.has_value());
  EXPECT_EQ(r.status.message(), "Status Code 404");
  EXPECT_EQ(safe.Body, "nada aqui");

  Model boom;
  r = boom.Request("GET", server.Url("/boom"), {}, {});
  EXPECT_EQ(r.status.message(), R"(Status Code 500  message: {"password":"p"})");

  Model undecodable;
  nlohmann::json out;
  r = undecodable.Request("GET", server.Url("/ok"), {}, {}, IntoJson(&out));
  EXPECT_TRUE(r.status.ok());
  ASSERT_TRUE(r.response.has_value());
  EXPECT_EQ(undecodable.Body, "<html>not json</html>");

  std::string log = capture.Text();
  EXPECT_NE(log.find("warning http request response GET"), std::string::npos) << log;
  EXPECT_NE(log.find("error http request response error GET"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(response="{\"password\":\"***\"}")"), std::string::npos) << log;
  EXPECT_NE(log.find("Erro ao fazer unmarshal de json da request GET"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(response="<html>not json</html>")"), std::string::npos) << log;
}

TEST(RequestTest, SafeModeRefusesInternalAddressesAndLogsAWarning) {
  ::dv::testing::LogCapture capture;
  Model safe;
  safe.Safe = true;
  safe.resolve = [](const std::string&) -> absl::StatusOr<std::vector<std::string>> {
    return std::vector<std::string>{*validation::ParseIP("10.0.0.5")};
  };
  auto r = safe.Request("GET", "http://intranet.test/x?password=p", {}, {});
  EXPECT_FALSE(r.response.has_value());
  EXPECT_TRUE(Is(r.status, ErrInternalNetwork));
  std::string log = capture.Text();
  EXPECT_NE(
      log.find(
          "warning http request recusada GET http://intranet.test/x?password=*** (408 timeout)"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(": o endereço aponta para a rede interna"), std::string::npos) << log;
}

TEST(RequestTest, SecretValuesNeverShowInTheLog) {
  // The answers echo what they got: the path and the Authorization header.
  TestServer server([](const SeenRequest& r) {
    if (r.target.find("/fail") != std::string::npos) {
      return Answer{401, {}, "recusado para " + r.Header("Authorization") + " em " + r.target};
    }
    return Answer{200, {}, R"({"echo":")" + r.target + R"("})"};
  });
  ::dv::testing::LogCapture capture;
  const std::string bot = "123456:bot-token-in-the-path";
  const std::string chave = "sk-live-0123456789abcdef";
  Model em_caminho;
  em_caminho.HttpClient = std::make_shared<Client>(ClientOptions{});
  em_caminho.Secrets = {bot};
  em_caminho.LogResponse = true;
  nlohmann::json out;
  auto r = em_caminho.Request(Context(), "POST", server.Url("/bot" + bot + "/send"),
                              {{"Content-Type", "application/json"}},
                              nlohmann::json{{"text", "oi"}}, IntoJson(&out));
  ASSERT_TRUE(r.status.ok()) << r.status;
  EXPECT_EQ(out["echo"], "/bot" + bot + "/send");  // the caller still gets the answer

  Model cabecalho;
  r = cabecalho.Request("GET", server.Url("/fail"), {{"Authorization", "Bearer " + chave}}, {});
  ASSERT_TRUE(r.response.has_value());
  Model curto;  // a short secret-named value stays masked only under its name
  r = curto.Request("GET", server.Url("/fail?x=1"), {{"Authorization", "k"}}, {});

  const std::string log = capture.Text();
  EXPECT_NE(log.find("/bot***/send"), std::string::npos) << log;
  EXPECT_EQ(log.find(bot), std::string::npos) << log;
  EXPECT_EQ(log.find(chave), std::string::npos) << log;
  EXPECT_NE(log.find("recusado para *** em /fail"), std::string::npos) << log;
  EXPECT_NE(log.find("recusado para k em /fail?x=1"), std::string::npos) << log;

  // An error keeps its code and sentinels with its text masked.
  absl::Status e = Mark(absl::UnavailableError("sem rota para /bot" + bot + "/send"), ErrTimeout);
  absl::Status m = MaskSecretValues(e, {bot});
  EXPECT_EQ(m.code(), absl::StatusCode::kUnavailable);
  EXPECT_TRUE(Is(m, ErrTimeout));
  EXPECT_EQ(m.message(), "sem rota para /bot***/send");
  EXPECT_EQ(MaskSecretValues("aaaa", {"aa", ""}), "******");
}

TEST(ShortenerTest, ShortensAndResolvesLinks) {
  TestServer api([](const SeenRequest& r) {
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    std::string url = j.is_object() ? j.value("url", "") : "";
    if (url == "https://empty.test") return Answer{200, {}, R"({"link":""})"};
    if (url == "https://fail.test") return Answer{500, {}, "quebrou"};
    if (url == "https://garbage.test") return Answer{200, {}, "<p>"};
    if (r.Header("Content-Type") != "application/json") return Answer{400, {}, "tipo"};
    return Answer{200, {}, R"({"link":"https://s.test/abc"})"};
  });
  EXPECT_FALSE(ShortenURL(Context(), {}, "https://loja.test/nota.xml").ok());

  const ShortenerSettings encurtador{api.Url("/api/shorten"), "Encurtador"};
  EXPECT_EQ(ShortURLHost(encurtador), "127.0.0.1");
  struct Case {
    const char* link;
    const char* want;  // short link, or error text
    bool ok;
  } cases[] = {
      {"https://loja.test/nota.xml", "https://s.test/abc", true},
      {"ftp://loja.test/nota.xml", "URL deve conter http:// ou https://", false},
      {"HTTPS://loja.test/nota.xml", "URL deve conter http:// ou https://", false},
      {"https://empty.test", "resposta vazia da API do Encurtador", false},
      {"https://fail.test", "erro HTTP 500: quebrou", false},
  };
  size_t calls_before = api.requests().size();
  for (const auto& c : cases) {
    auto got = ShortenURL(Context(), encurtador, c.link);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << c.link << ": " << got.status();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << c.link;
      EXPECT_EQ(got.status().message(), c.want) << c.link;
    }
  }
  EXPECT_EQ(api.requests().size() - calls_before, 3u);  // the scheme checks call nothing
  auto garbage = ShortenURL(Context(), encurtador, "https://garbage.test");
  EXPECT_TRUE(absl::StartsWith(garbage.status().message(), "erro ao fazer parse da resposta"));

  auto down =
      ShortenURL(Context(), {"http://127.0.0.1:1/x", "Encurtador"}, "https://loja.test/nota.xml");
  EXPECT_TRUE(absl::StartsWith(down.status().message(), "erro ao chamar API do Encurtador: "));

  TestServer links([](const SeenRequest& r) {
    if (r.target == "/abc") return Answer{301, {{"Location", "https://loja.test/final"}}, "body"};
    return Answer{200, {}, "sem destino"};
  });
  auto outside = [](const std::string&) -> absl::StatusOr<std::vector<std::string>> {
    return std::vector<std::string>{*validation::ParseIP("127.0.0.1")};
  };
  auto not_loopback = [](std::string_view raw) { return raw != *validation::ParseIP("127.0.0.1"); };
  std::string base = "http://s.test:" + std::to_string(links.port());
  auto target = ResolveShortURL(Context(), base + "/abc", outside, not_loopback);
  ASSERT_TRUE(target.ok()) << target.status();
  EXPECT_EQ(*target, "https://loja.test/final");
  auto none = ResolveShortURL(Context(), base + "/zzz", outside, not_loopback);
  EXPECT_EQ(none.status().message(),
            "o link encurtado " + base + "/zzz respondeu 200 OK sem destino");
  auto inward = ResolveShortURL(Context(), links.Url("/abc"));
  EXPECT_TRUE(Is(inward.status(), ErrInternalNetwork));
}

}  // namespace
}  // namespace dv::requests
