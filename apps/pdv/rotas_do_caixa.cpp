/*
 * Answers with this terminal's device record and lets its own screen point it at another terminal
 * as the main one. Dispositivo travels both ways: DispositivoDoCaixa fills it and Json writes it
 * for the device route, while FromJson reads what ConsultaTerminal fetches from another terminal.
 * DefineCaixaPrincipal joins the pieces: the origin rule first, then the body, the records still
 * to send and the other terminal's answer, and only then the state is changed. EscreveJson and
 * ErroEmTexto each write a complete answer, so a handler has to return after calling one.
 */
#include "apps/pdv/rotas_do_caixa.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/pdv/auth_local.h"
#include "apps/pdv/iniciar.h"
#include "apps/pdv/montagem_login.h"
#include "apps/sync/device/http.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::pdv {

namespace {

// The host part of "host", "host:port", "[v6]" or "[v6]:port".
std::string_view HostPart(std::string_view addr) {
  // An opening bracket with no closing one returns the text whole, which then fails to parse as an
  // IP.
  if (!addr.empty() && addr.front() == '[') {
    size_t end = addr.find(']');
    return end == std::string_view::npos ? addr : addr.substr(1, end - 1);
  }
  // Exactly one colon means "host:port". A bare IPv6 address such as "::1" has more than one and
  // is kept whole.
  if (std::count(addr.begin(), addr.end(), ':') == 1) return addr.substr(0, addr.find(':'));
  return addr;
}

// `host` is stored without the IPv6 brackets, and `port` is empty when the URL names none.
struct Origem {
  std::string scheme, host, port;
};

// An Origin as a URL: scheme "://" authority, nothing else of note.
std::optional<Origem> ParseOrigin(std::string_view text) {
  size_t sep = text.find("://");
  // The Origin "null", which browsers send for opaque origins, has no "://" and ends here.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Origem o;
  o.scheme = absl::AsciiStrToLower(ToAbsl(text.substr(0, sep)));
  std::string_view rest = text.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t end = authority.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    o.host = std::string(authority.substr(1, end - 1));
    std::string_view after = authority.substr(end + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      o.port = std::string(after.substr(1));
    }
  } else {
    size_t colon = authority.find(':');
    o.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) o.port = std::string(authority.substr(colon + 1));
  }
  for (char c : o.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return o;
}

}  // namespace

bool IsLoopback(std::string_view host) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

bool OwnScreenRule(std::string_view peer, const std::optional<std::string>& origin,
                   std::string_view env, std::string_view http_port,
                   std::string_view frontend_host) {
  // The peer address comes first: an Origin header alone cannot make a request from another
  // machine pass.
  if (!IsLoopback(HostPart(peer))) return false;
  // No Origin at all is accepted from a loopback peer, whereas one that is present must pass every
  // test below.
  if (!origin) return true;
  auto o = ParseOrigin(*origin);
  if (!o || o->scheme != "http") return false;
  if (o->host != "localhost" && !IsLoopback(o->host)) return false;
  // The page was served from this terminal's own HTTP port. Outside "prod" the tests below let a
  // loopback page on another port in as well.
  if (o->port == http_port) return true;
  if (env != "prod") return true;
  std::string_view front = frontend_host;
  while (!front.empty() && front.back() == '/') front.remove_suffix(1);
  // An Origin carries no trailing slash, so the configured address loses its own before the exact
  // comparison. With none configured nothing matches, since an Origin that was parsed is not
  // empty.
  return *origin == front;
}

bool FromOwnScreen(const api::HttpRequest& r, const TelaPropria* tela) {
  if (tela == nullptr) return false;
  std::optional<std::string> origin;
  // An absent header has to stay distinct from an empty one: the rule accepts the first and
  // refuses the second.
  if (r.HasHeader("Origin")) origin = r.Header("Origin");
  return OwnScreenRule(r.remote_address, origin, tela->env, tela->porta_http,
                       tela->enderecos ? tela->enderecos->Texto("frontendHost") : std::string());
}

void EscreveJson(api::ResponseWriter& w, const nlohmann::json& value) {
  std::string text;
  try {
    // The text is made before any header is written, so a value that fails to serialize can still
    // be answered with a clean 500.
    text = JsonCompacto(value);
  } catch (const std::exception& e) {
    return ErroEmTexto(w, 500, e.what());
  }
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(text + "\n");
}

// Same steps for the type that keeps insertion order, so the keys leave in the order the code set
// them instead of sorted.
void EscreveJson(api::ResponseWriter& w, const nlohmann::ordered_json& value) {
  std::string text;
  try {
    text = JsonCompacto(value);
  } catch (const std::exception& e) {
    return ErroEmTexto(w, 500, e.what());
  }
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(text + "\n");
}

void ErroEmTexto(api::ResponseWriter& w, int status, std::string_view message) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // Keeps a browser from guessing another content type for a message that may quote input.
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(std::string(message) + "\n");
}

nlohmann::ordered_json Dispositivo::Json() const {
  nlohmann::ordered_json d;
  d["deviceId"] = DeviceId;
  d["deviceName"] = DeviceName;
  d["sequencePrefix"] = SequencePrefix;
  d["serieNfce"] = SerieNfce;
  d["cloudUrl"] = CloudUrl;
  d["orgId"] = OrgId;
  d["registrado"] = Registrado;
  d["aguardandoAutorizacao"] = AguardandoAutorizacao;
  // The codes and the unavailability reason are left out when empty, while "enderecosNaRede" is
  // always present, as null when there is no list.
  if (!CodigoAutorizacao.empty()) d["codigoAutorizacao"] = CodigoAutorizacao;
  if (!EmpresaAutorizacao.empty()) d["empresaAutorizacao"] = EmpresaAutorizacao;
  if (EnderecosNaRede) {
    d["enderecosNaRede"] = *EnderecosNaRede;
  } else {
    d["enderecosNaRede"] = nullptr;
  }
  if (!EnderecoIndisponivel.empty()) d["enderecoIndisponivel"] = EnderecoIndisponivel;
  d["caixaPrincipal"] = CaixaPrincipal;
  d["modoCliente"] = ModoCliente;
  return d;
}

absl::StatusOr<Dispositivo> Dispositivo::FromJson(std::string_view text) {
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("o corpo não é um objeto JSON");
  Dispositivo d;
  try {
    // A key that is missing or null leaves the field as constructed, so answers lacking some keys
    // still load. A value of the wrong type throws and turns into the error returned below.
    auto text_of = [&](const char* key, std::string& out) {
      if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<std::string>();
    };
    auto bool_of = [&](const char* key, bool& out) {
      if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<bool>();
    };
    text_of("deviceId", d.DeviceId);
    text_of("deviceName", d.DeviceName);
    text_of("sequencePrefix", d.SequencePrefix);
    if (auto it = j.find("serieNfce"); it != j.end() && !it->is_null())
      d.SerieNfce = it->get<int32_t>();
    text_of("cloudUrl", d.CloudUrl);
    text_of("orgId", d.OrgId);
    bool_of("registrado", d.Registrado);
    bool_of("aguardandoAutorizacao", d.AguardandoAutorizacao);
    text_of("codigoAutorizacao", d.CodigoAutorizacao);
    text_of("empresaAutorizacao", d.EmpresaAutorizacao);
    if (auto it = j.find("enderecosNaRede"); it != j.end() && !it->is_null()) {
      d.EnderecosNaRede = it->get<std::vector<std::string>>();
    }
    text_of("enderecoIndisponivel", d.EnderecoIndisponivel);
    text_of("caixaPrincipal", d.CaixaPrincipal);
    bool_of("modoCliente", d.ModoCliente);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  return d;
}

absl::StatusOr<std::string> IpDeSaida() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::strerror(errno));
  // "Connecting" a UDP socket sends nothing: it only asks the system which
  // interface it would use (a documentation address, the discard port).
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
  absl::Status st;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    // The error is taken before close, which may overwrite errno.
    st = Error(std::strerror(errno));
  }
  ::close(fd);
  if (!st.ok()) return st;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf);
  return std::string(buf);
}

absl::StatusOr<std::vector<std::string>> EnderecosNaRede(std::string_view porta_http) {
  auto ip = IpDeSaida();
  if (!ip.ok())
    return Errorf("sem endereço na rede local (%s)", std::string(ip.status().message()));
  return std::vector<std::string>{"http://" + *ip + ":" + std::string(porta_http)};
}

Dispositivo DispositivoDoCaixa(const DeviceState& estado, std::string_view porta_http,
                               const RegistroNaNuvem& configurado) {
  // The state is read once, so every field below comes from the same reading.
  const DeviceFields f = estado.Campos();
  Dispositivo d;
  d.DeviceId = f.DeviceId;
  // The configured name only stands in until the state has one of its own.
  d.DeviceName = f.DeviceName.empty() ? configurado.nomeConfigurado : f.DeviceName;
  d.SequencePrefix = f.SequencePrefix;
  d.SerieNfce = f.SerieNfce;
  d.CloudUrl = configurado.enderecoDaNuvem;
  d.OrgId = f.OrgId;
  // Needs both the id and the sequence prefix; either one alone does not count as registered.
  d.Registrado = !f.DeviceId.empty() && !f.SequencePrefix.empty();
  d.CodigoAutorizacao = f.PendingCode;
  d.EmpresaAutorizacao = f.PendingOrgName;
  d.AguardandoAutorizacao = !f.PendingCode.empty();
  auto enderecos = EnderecosNaRede(porta_http);
  if (enderecos.ok()) {
    d.EnderecosNaRede = *enderecos;
  } else {
    // Having no network is not a failure of the whole record: the reason goes along in place of
    // the list.
    d.EnderecoIndisponivel = std::string(enderecos.status().message());
  }
  return d;
}

api::RouteHandler RotaDoDispositivo(std::shared_ptr<DeviceState> estado, std::string porta_http,
                                    RegistroNaNuvem configurado) {
  // The handler owns its copies and a share of the state, so it can outlive the caller. The record
  // is rebuilt on every request and follows changes of network or registration.
  return [estado, porta_http, configurado](api::ResponseWriter& w, api::HttpRequest& r,
                                           const api::PathParams&) {
    AnswerChallenge(w, r);
    EscreveJson(w, DispositivoDoCaixa(*estado, porta_http, configurado).Json());
  };
}

absl::StatusOr<Dispositivo> ConsultaTerminal(const Context& ctx, const std::string& base) {
  sync::HttpOptions opts;
  opts.timeout = absl::Seconds(5);
  // The person at the screen waits for this call, so an address that does not answer has to give
  // up soon.
  opts.connect_timeout = absl::Seconds(5);
  opts.max_body_bytes = size_t{1} << 20;
  // Created on the first call and shared by the later ones. The options are constants, so it does
  // not matter which call creates it.
  static const std::shared_ptr<sync::HttpTransport> http = sync::NewHttpTransport(opts);
  sync::HttpRequest req;
  req.method = "GET";
  req.url = base + "/api/pdv/device";
  auto answer = http->Do(ctx, req);
  if (!answer.ok()) return answer.status();
  if (answer->status != 200) return Errorf("resposta %d", answer->status);
  auto d = Dispositivo::FromJson(answer->body);
  if (!d.ok()) return Wrap(d.status(), "resposta inesperada");
  return d;
}

void DefineCaixaPrincipal(api::ResponseWriter& w, api::HttpRequest& r, DeviceState& estado,
                          const TelaPropria* tela, const ContadorAEnviar& a_enviar) {
  // Checked before the body is even parsed, so a request from elsewhere changes nothing and
  // triggers no outgoing call.
  if (!FromOwnScreen(r, tela)) return Recusa(w, 403, kSoNaTelaDoCaixa);
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  std::string endereco;
  if (body.is_discarded() || !body.is_object()) {
    return ErroEmTexto(w, 400, "endereço inválido: o corpo não é um objeto JSON");
  }
  if (auto it = body.find("endereco"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return ErroEmTexto(w, 400, "endereço inválido: endereco deve ser texto");
    endereco = it->get<std::string>();
  }
  endereco = std::string(absl::StripAsciiWhitespace(endereco));
  while (!endereco.empty() && endereco.back() == '/') endereco.pop_back();

  // An empty address means going back to no main terminal. It skips this check and the query
  // below, so it works with records pending or the network down.
  if (!endereco.empty() && a_enviar) {
    auto n = a_enviar(r.ctx);
    // If the count fails the change is refused, since records might still be waiting.
    if (!n.ok()) return ErroEmTexto(w, 500, std::string(n.status().message()));
    if (*n > 0) {
      return ErroEmTexto(
          w, 400,
          absl::StrFormat(
              "Este caixa ainda tem %d registro(s) para enviar à nuvem. Sincronize e resolva os "
              "recusados "
              "antes de usar outro caixa como principal: como cliente, o que ficou aqui não é mais "
              "enviado.",
              *n));
    }
  }
  if (!endereco.empty()) {
    if (!absl::StartsWith(endereco, "http://") && !absl::StartsWith(endereco, "https://")) {
      endereco = "http://" + endereco;
    }
    auto outro = ConsultaTerminal(r.ctx, endereco);
    if (!outro.ok()) {
      log::Warn("endereço do caixa principal não respondeu como um caixa",
                {log::Err(outro.status()), {"endereco", endereco}});
      std::string sem_esquema = endereco.substr(endereco.find("://") + 3);
      return ErroEmTexto(
          w, 400,
          absl::StrFormat("Nenhum caixa respondeu em %s. Confira o endereço e se o caixa principal "
                          "está aberto e na mesma rede.",
                          sem_esquema));
    }
    // The other terminal must be a main one itself, so that clients do not end up chained to
    // clients.
    if (outro->ModoCliente) {
      return ErroEmTexto(
          w, 400, "O caixa informado também é cliente de outro: informe o endereço do principal");
    }
    // Two unregistered terminals both have an empty id, so equality only counts when there is one.
    if (!outro->DeviceId.empty() && outro->DeviceId == estado.DeviceId()) {
      return ErroEmTexto(w, 400, "O endereço informado é deste próprio caixa");
    }
  }
  // The state changes only after every check has passed, so a refusal leaves the previous choice
  // in place.
  if (absl::Status st = estado.DefineCaixaPrincipal(endereco); !st.ok()) {
    return ErroEmTexto(w, 500, std::string(st.message()));
  }
  // Returns the address as stored, after trimming and with its scheme. The restart is only
  // announced here, not carried out.
  nlohmann::json answer = {{"caixaPrincipal", endereco}, {"reiniciar", true}};
  EscreveJson(w, answer);
}

}  // namespace dv::pdv
