/*
 * Sends WhatsApp instance operations over gRPC, either to a remote instance server or, when no
 * remote address is configured, to the API server's own connection. Every RPC goes through
 * Estado::Chama, which picks the connection, prepares the metadata, sets a deadline and converts
 * the gRPC status. One Estado is shared by the server object and the providers created from it, so
 * they reuse one remote channel, one token source and one record of token failures.
 * InstanceProvider translates the Provider interface into requests carrying its instance id.
 * Before a text or media send it may first move the instance's ownership to this environment, and
 * that step must come before the send itself.
 */
#include "integrations/whatsapp/instancia.h"

#include <grpcpp/grpcpp.h>

#include <mutex>
#include <optional>
#include <type_traits>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/grpc/internal_clients.h"
#include "apps/app/config/config.h"
#include "apps/whatsapp/whatsapp.grpc.pb.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/quote.h"
#include "integrations/google/credenciais.h"
#include "models/context_helpers.h"
#include "str/strings.h"

namespace dv::waprov {

namespace pb = ::apps::whatsapp;
using Stub = pb::InstanceService::Stub;

namespace {

// The caller's credentials, a marker it set itself and this process's own
// secrets (the internal and sync marks) never reach the server.
constexpr const char* kNuncaRepassados[] = {"authorization",      "grpcgateway-authorization",
                                            "grpcgateway-cookie", kChamadaDoSistema,
                                            "internaltoken",      "syncrequest"};

// host keeps the port but not the user info, and caminho is the raw text with its percent escapes
// undecoded. For an opaque form only esquema is filled.
struct Url {
  std::string esquema, host, caminho;
};

// Refuses ASCII control characters and any '%' not followed by two hex digits. "a%2Fb" passes,
// while "a%2" and "a%zz" fail.
bool EscapesValidos(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7f) return false;
    if (s[i] != '%') continue;
    // The length test comes first so that s[i + 1] and s[i + 2] are never read past the end. In
    // "%41" i is 0 and i + 2 is 2, below the size of 3, so the escape is read.
    if (i + 2 >= s.size() || !absl::ascii_isxdigit(s[i + 1]) || !absl::ascii_isxdigit(s[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// An absolute "scheme://host/path" or a reference without a scheme; an
// opaque form ("mailto:x") has neither host nor path. Query and fragment
// are dropped. Nothing when the text does not parse.
std::optional<Url> ParseUrl(std::string_view s) {
  // Runs on the whole text, so a bad escape in the query or fragment also rejects it, although
  // both are cut off next.
  if (!EscapesValidos(s)) return std::nullopt;
  s = s.substr(0, s.find_first_of("?#"));
  Url u;
  const size_t dois_pontos = s.find(':');
  const size_t barra = s.find('/');
  // A colon marks a scheme only when it comes before the first slash: "a:b/c" has the scheme "a",
  // whereas "a/b:c" is a plain path. A leading colon is rejected in the branch below.
  if (dois_pontos != std::string_view::npos && dois_pontos > 0 &&
      (barra == std::string_view::npos || dois_pontos < barra)) {
    const std::string_view esquema = s.substr(0, dois_pontos);
    if (!absl::ascii_isalpha(esquema[0])) return std::nullopt;
    for (char c : esquema) {
      if (!absl::ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    // Lowercasing makes "HTTPS" and "https" give the same base. The host is left as written.
    u.esquema = absl::AsciiStrToLower(absl::string_view(esquema.data(), esquema.size()));
    s.remove_prefix(dois_pontos + 1);
    if (!s.starts_with("//")) return u;  // opaque
  } else if (dois_pontos == 0) {
    return std::nullopt;
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    // Without a slash after the authority, fim is npos: the authority takes the rest of the text
    // and the path ends up empty.
    const size_t fim = s.find('/');
    std::string_view autoridade = s.substr(0, fim);
    s = fim == std::string_view::npos ? std::string_view() : s.substr(fim);
    // Drops user info up to the last '@', so credentials written in an address do not reach host
    // or anything built from it.
    if (const size_t arroba = autoridade.rfind('@'); arroba != std::string_view::npos) {
      autoridade.remove_prefix(arroba + 1);
    }
    // A port, when there is one, is digits only.
    const size_t porta = autoridade.rfind(':');
    // A ']' after the last colon means that colon belongs to a bracketed IPv6 address, not to a
    // port. "[::1]" skips the digit check, while "[::1]:80" has "80" checked.
    if (porta != std::string_view::npos && autoridade.find(']', porta) == std::string_view::npos) {
      for (char c : autoridade.substr(porta + 1)) {
        if (!absl::ascii_isdigit(c)) return std::nullopt;
      }
    }
    u.host = std::string(autoridade);
  }
  u.caminho = std::string(s);
  return u;
}

// Targets on this machine written as such ("127.x.y.z:port", "[::1]:port",
// "localhost:port"); anything else is spoken to over TLS.
bool AlvoLocal(std::string_view alvo) {
  // The port is required in each accepted form: "localhost" alone has no colon and returns false,
  // so it would get TLS.
  if (alvo.starts_with("[::1]:")) return true;
  const size_t porta = alvo.rfind(':');
  if (porta == std::string_view::npos) return false;
  const std::string_view host = alvo.substr(0, porta);
  if (host == "localhost") return true;
  if (!host.starts_with("127.")) return false;
  int pontos = 0;
  for (char c : host) {
    if (c == '.') {
      ++pontos;
    } else if (!absl::ascii_isdigit(c)) {
      return false;
    }
  }
  return pontos == 3;
}

}  // namespace

std::string SystemBaseURL(std::string_view host) {
  auto u = ParseUrl(str::TrimSpace(host));
  if (!u || u->esquema.empty() || u->host.empty()) return "";
  return absl::StrCat(u->esquema, "://", u->host);
}

std::string EnvironmentID(std::string_view host) {
  const std::string base = SystemBaseURL(host);
  if (base.empty()) return "";
  return base.substr(base.find("://") + 3);
}

// ---- the connection and the identity of each call ----------------------------------

struct ServidorDeInstancias::Estado {
  // Fills in the callbacks and connection settings that were not supplied, so the methods below
  // can call tem_identidade, fonte_do_token and relogio and dereference conexao without checking
  // them. porta_da_api stays optional and is tested where it is used.
  explicit Estado(Opcoes o) : opcoes(std::move(o)) {
    if (!opcoes.tem_identidade) {
      // Asked of the machine once (no traffic): it does not change while
      // the process lives.
      const bool na_nuvem = gcp::NaNuvemDoGoogle();
      opcoes.tem_identidade = [na_nuvem] { return na_nuvem; };
    }
    if (!opcoes.fonte_do_token) {
      opcoes.fonte_do_token = []() -> absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> {
        return gcp::IdTokenDaMaquina(kAudienciaDasInstancias);
      };
    }
    if (!opcoes.relogio) opcoes.relogio = [] { return absl::Now(); };
    if (!opcoes.conexao) opcoes.conexao = std::make_shared<grpcutil::ConexaoInterna>();
  }

  // Trimming makes an address of blanks count as empty. An empty result is what selects the API
  // server's connection throughout this code.
  std::string RemoteAddress() const { return str::TrimSpace(opcoes.endereco_remoto); }

  // Builds the channel on first use and returns the same one afterwards. The lock is held during
  // creation so that concurrent first calls cannot build two. A null channel is not stored, so the
  // next call tries again.
  absl::StatusOr<std::shared_ptr<grpc::Channel>> ConexaoRemota() {
    std::lock_guard<std::mutex> l(conexao_mu);
    if (remota) return remota;
    const std::string alvo = RemoteAddress();
    grpc::ChannelArguments args = grpcutil::GetGrpcOptions(*opcoes.conexao);
    std::shared_ptr<grpc::ChannelCredentials> credenciais;
    if (AlvoLocal(alvo)) {
      credenciais = grpc::InsecureChannelCredentials();
    } else {
      grpc::SslCredentialsOptions tls;
      // When raizes_tls is empty, gRPC falls back to its default root certificates.
      tls.pem_root_certs = opcoes.raizes_tls;
      credenciais = grpc::SslCredentials(tls);
    }
    auto canal = grpc::CreateCustomChannel(alvo, credenciais, args);
    if (canal == nullptr) {
      return Errorf("não foi possível conectar ao servidor de instâncias %s", alvo);
    }
    remota = std::move(canal);
    return remota;
  }

  // Makes a new stub for each call. Remote stubs are light wrappers over the one cached channel.
  absl::StatusOr<std::shared_ptr<Stub>> Cliente() {
    if (RemoteAddress().empty()) {
      grpcutil::ConexaoInterna api = *opcoes.conexao;
      // The port is asked for on each call and written into a copy, so a port that becomes known
      // or changes later is picked up without touching the shared options. An empty answer keeps
      // the configured port.
      if (opcoes.porta_da_api) {
        if (std::string porta = opcoes.porta_da_api(); !porta.empty()) api.porta = std::move(porta);
      }
      return std::shared_ptr<Stub>(grpcutil::GetGrpcClient2<pb::InstanceService>(api, nullptr));
    }
    auto canal = ConexaoRemota();
    if (!canal.ok()) return canal.status();
    return std::shared_ptr<Stub>(pb::InstanceService::NewStub(*canal));
  }

  // Creates the token source once and keeps it. A failed creation is not kept here; IdToken
  // decides when it may be tried again. The caller must not hold token_mu, which this method
  // locks.
  absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> Fonte() {
    std::lock_guard<std::mutex> l(token_mu);
    if (fonte) return fonte;
    auto nova = opcoes.fonte_do_token();
    if (!nova.ok()) return nova.status();
    fonte = *nova;
    return fonte;
  }

  // The ID token of this environment; empty, with no error, where there is
  // none to have. A failure is answered again, unasked, for 10 s.
  absl::StatusOr<std::string> IdToken() {
    if (!opcoes.tem_identidade()) return std::string();
    {
      // This lock must end with its block, because Fonte locks the same non-recursive mutex and
      // would deadlock. It also leaves the token fetch itself outside the lock.
      std::lock_guard<std::mutex> l(token_mu);
      // tentar_apos starts in the infinite past, so falha is not returned before a failure has
      // been stored. Returning its initial OK status as a StatusOr error would be invalid.
      if (opcoes.relogio() < tentar_apos) return falha;
    }
    absl::StatusOr<std::string> token = [&]() -> absl::StatusOr<std::string> {
      auto f = Fonte();
      if (!f.ok()) return f.status();
      auto t = (*f)->Pega();
      if (!t.ok()) return t.status();
      return t->access_token;
    }();
    if (token.ok()) return token;
    std::lock_guard<std::mutex> l(token_mu);
    falha = token.status();
    // The waiting window starts when the attempt has failed, not when it began, so a slow failure
    // does not use up its own window.
    tentar_apos = opcoes.relogio() + kJanelaDaFalhaDoToken;
    return falha;
  }

  // Answers true at most once per kIntervaloDoLogDoToken and records the time when it does, so
  // call it only when about to log. ultimo_log starts in the infinite past, which lets the first
  // failure through.
  bool DeveLogarFalhaDoToken() {
    std::lock_guard<std::mutex> l(token_mu);
    const absl::Time agora = opcoes.relogio();
    if (agora - ultimo_log < kIntervaloDoLogDoToken) return false;
    ultimo_log = agora;
    return true;
  }

  // The call's metadata toward a remote server: the caller's, less what
  // never goes there, the system's marker and the ID token.
  std::unique_ptr<grpc::ClientContext> ComIdentidade(const Context& ctx) {
    // Works on a copy of the outgoing metadata. The erasing has to come before the two Set calls
    // below, since both keys set there are also in kNuncaRepassados.
    Metadata md = ctx.outgoing();
    for (const char* chave : kNuncaRepassados) md.Erase(chave);
    // The marker is put back only when the context passes the internal request check, so a marker
    // that merely arrived in the caller's metadata is dropped.
    if (models::IsInternalRequest(ctx, opcoes.token_interno)) md.Set(kChamadaDoSistema, "1");
    auto token = IdToken();
    if (!token.ok() && DeveLogarFalhaDoToken()) {
      log::Error("WhatsApp: ID token deste ambiente indisponível para o servidor de instâncias",
                 {log::Err(token.status())});
    }
    // A token failure does not stop the call: it goes out without an authorization entry, and the
    // server's answer decides the outcome.
    if (token.ok() && !token->empty()) md.Set("authorization", absl::StrCat("Bearer ", *token));
    return grpcutil::NewClientContext(ctx.WithOutgoing(std::move(md)), true);
  }

  // One unary call: over the remote connection with the identity above,
  // else plainly over the API server's connection. Errors come back as the
  // connection gave them.
  template <typename Req, typename Resp>
  absl::StatusOr<Resp> Chama(const Context& ctx,
                             grpc::Status (Stub::*metodo)(grpc::ClientContext*, const Req&, Resp*),
                             Req req) {
    const bool remoto = !RemoteAddress().empty();
    // Listing across instances has extra rules on a remote server. The caller is checked before
    // any connection is made, and the environment is overwritten with this one's id, whatever the
    // request carried. On the API server's connection the request passes unchanged.
    if constexpr (std::is_same_v<Req, pb::ListAllRequest>) {
      if (remoto) {
        if (!models::IsTavimore(ctx, opcoes.tavimore_id)) {
          return absl::PermissionDeniedError(kSoATavimoreListaTudo);
        }
        req.set_environment(EnvironmentID(opcoes.host));
      }
    }
    auto cliente = Cliente();
    if (!cliente.ok()) return cliente.status();
    std::unique_ptr<grpc::ClientContext> cc =
        remoto ? ComIdentidade(ctx) : grpcutil::NewClientContext(ctx, true);
    // A deadline already in the context is respected; otherwise the call gets kTempoDaInstancia
    // counted from now, so it cannot wait forever. This uses the real clock, not opcoes.relogio.
    if (!ctx.deadline()) cc->set_deadline(absl::ToChronoTime(absl::Now() + kTempoDaInstancia));
    Resp out;
    grpc::Status st = ((**cliente).*metodo)(cc.get(), req, &out);
    if (!st.ok()) return grpcutil::FromGrpcStatus(st);
    return out;
  }

  // Completed in the constructor and then read without a lock, so it must not change once calls
  // can be running.
  Opcoes opcoes;
  // Guards remota.
  std::mutex conexao_mu;
  std::shared_ptr<grpc::Channel> remota;
  // Guards the four fields below. It is separate from conexao_mu, so building the channel and
  // obtaining a token do not block each other.
  std::mutex token_mu;
  std::shared_ptr<gcp::FonteDeToken> fonte;
  // Meaningful only while the clock is before tentar_apos. A later success does not clear it, as
  // the expired window already keeps it from being used.
  absl::Status falha;
  absl::Time tentar_apos = absl::InfinitePast();
  absl::Time ultimo_log = absl::InfinitePast();
};

// Takes only what the configuration knows. The identity, token source and clock callbacks stay
// unset here and receive their defaults in Estado's constructor.
ServidorDeInstancias::Opcoes ServidorDeInstancias::OpcoesDe(const config::ConfigModel& cfg,
                                                            const models::TokenInterno& token) {
  Opcoes o;
  o.endereco_remoto = cfg.Text("apps.whatsapp.remote_address");
  o.host = cfg.Text("host");
  o.env = cfg.Env();
  o.tavimore_id = cfg.Text("apps.app.tavimore_id");
  o.token_interno = token;
  o.conexao = std::make_shared<grpcutil::ConexaoInterna>(grpcutil::ConexaoInternaDe(cfg));
  return o;
}

// Shared ownership lets a provider go on working after this object is destroyed, since each
// provider holds its own reference to the state.
ServidorDeInstancias::ServidorDeInstancias(Opcoes o)
    : estado_(std::make_shared<Estado>(std::move(o))) {}

ServidorDeInstancias::~ServidorDeInstancias() = default;

std::string ServidorDeInstancias::RemoteAddress() const { return estado_->RemoteAddress(); }

// The permission check and the environment filter for remote servers are applied inside Chama, not
// here.
absl::StatusOr<pb::ListAllResponse> ServidorDeInstancias::ListAll(const Context& ctx,
                                                                  pb::ListAllRequest r) {
  return estado_->Chama(ctx, &Stub::ListAll, std::move(r));
}

// ---- the provider of one instance ------------------------------------------------------

namespace {

// Starts a request of any type that has an id field; callers then add the fields of their own
// operation.
template <typename Req>
Req DaInstancia(const std::string& id) {
  Req r;
  r.set_id(id);
  return r;
}

// A template because text and media sends are distinct message types that share these fields.
template <typename Req>
void PreencheEnvio(const SendOptions& o, Req& r) {
  r.set_number(o.Number);
  r.set_delay_ms(static_cast<int32_t>(o.Delay));
  r.set_reply_id(o.ReplyID);
  r.set_reply_from_me(o.ReplyFromMe);
  r.set_reply_text(o.ReplyText);
  // mutable_queue() creates the submessage, so it is touched only when the caller gave a queue.
  // Otherwise the server would see a queue with zero delays instead of none.
  if (o.Queue) {
    r.mutable_queue()->set_delay_min_seconds(static_cast<int32_t>(o.Queue->DelayMinSeconds));
    r.mutable_queue()->set_delay_max_seconds(static_cast<int32_t>(o.Queue->DelayMaxSeconds));
  }
}

SendMessageResponse DoEnvio(const pb::SendResponse& r) {
  SendMessageResponse out;
  out.ID = r.message_id();
  out.Status = r.status();
  return out;
}

// Binds one instance id to the shared state. Operations not overridden here keep the behaviour of
// Unimplemented.
class InstanceProvider final : public Unimplemented {
 public:
  InstanceProvider(std::shared_ptr<ServidorDeInstancias::Estado> e, std::string id)
      : e_(std::move(e)), id_(std::move(id)) {}

  // Fills only the Instance part of the result; the Connected, LoggedIn and JID values come from
  // Status.
  absl::StatusOr<InstanceState> Connect(const Context& ctx, const ConnectRequest& c) override {
    auto r = DaInstancia<pb::ConnectRequest>(id_);
    r.set_phone(c.Phone);
    auto out = e_->Chama(ctx, &Stub::Connect, std::move(r));
    if (!out.ok()) return out.status();
    InstanceState s;
    s.Instance.ID = id_;
    s.Instance.Status = out->status();
    s.Instance.QRCode = out->qr_code();
    s.Instance.PairCode = out->pair_code();
    return s;
  }

  absl::StatusOr<InstanceState> Status(const Context& ctx) override {
    auto out = e_->Chama(ctx, &Stub::Status, DaInstancia<pb::StatusRequest>(id_));
    if (!out.ok()) return out.status();
    InstanceState s;
    s.Instance.ID = id_;
    s.Instance.Status = out->status();
    s.Instance.QRCode = out->qr_code();
    s.Instance.ProfileName = out->push_name();
    s.Instance.Owner = out->phone();
    s.Status.Connected = out->connected();
    s.Status.LoggedIn = out->logged_in();
    s.Status.JID = out->jid();
    // The status reply is not used for the disconnect reason, so a second call reads it from the
    // instance record. It is made only in this state, and its failure fails the whole method even
    // though the first call succeeded.
    if (out->status() == "disconnected") {
      auto lida = e_->Chama(ctx, &Stub::Get, DaInstancia<pb::GetRequest>(id_));
      if (!lida.ok()) return lida.status();
      s.Instance.LastDisconnectReason = lida->instance().last_disconnect_reason();
    }
    return s;
  }

  absl::Status Disconnect(const Context& ctx) override {
    return e_->Chama(ctx, &Stub::Disconnect, DaInstancia<pb::DisconnectRequest>(id_)).status();
  }

  // Always sends hard as false; callers of this method have no way to ask for the other kind.
  absl::Status DeleteInstance(const Context& ctx) override {
    auto r = DaInstancia<pb::DeleteRequest>(id_);
    r.set_hard(false);
    return e_->Chama(ctx, &Stub::Delete, std::move(r)).status();
  }

  // Returns the number of cancelled entries the server reports.
  absl::StatusOr<int64_t> ClearAsyncQueue(const Context& ctx) override {
    auto out = e_->Chama(ctx, &Stub::ClearQueue, DaInstancia<pb::ClearQueueRequest>(id_));
    if (!out.ok()) return out.status();
    return static_cast<int64_t>(out->cancelled());
  }

  absl::StatusOr<SendMessageResponse> SendText(const Context& ctx,
                                               const SendTextRequest& t) override {
    // May add up to two calls, a Get and an Update, ahead of the send. Their failures are logged
    // and not returned to the caller.
    SegueORemetente(ctx);
    auto r = DaInstancia<pb::SendTextRequest>(id_);
    PreencheEnvio(t, r);
    r.set_text(t.Text);
    auto out = e_->Chama(ctx, &Stub::SendText, std::move(r));
    if (!out.ok()) return out.status();
    return DoEnvio(*out);
  }

  // The text of the request travels as the caption, and DocName as the file name.
  absl::StatusOr<SendMessageResponse> SendMedia(const Context& ctx,
                                                const SendMediaRequest& m) override {
    SegueORemetente(ctx);
    auto r = DaInstancia<pb::SendMediaRequest>(id_);
    PreencheEnvio(m, r);
    r.set_type(m.Type);
    r.set_file(m.File);
    r.set_caption(m.Text);
    r.set_file_name(m.DocName);
    r.set_mimetype(m.Mimetype);
    auto out = e_->Chama(ctx, &Stub::SendMedia, std::move(r));
    if (!out.ok()) return out.status();
    return DoEnvio(*out);
  }

  absl::StatusOr<DownloadMessageResponse> DownloadMessage(
      const Context& ctx, const DownloadMessageRequest& d) override {
    auto r = DaInstancia<pb::DownloadMediaRequest>(id_);
    r.set_media_reference(d.ID);
    auto out = e_->Chama(ctx, &Stub::DownloadMedia, std::move(r));
    if (!out.ok()) return out.status();
    DownloadMessageResponse res;
    // The reply carries raw bytes while the interface expects text, so the result is about a third
    // larger: 3 bytes become 4 characters.
    res.Base64 = absl::Base64Escape(out->data());
    res.Mimetype = out->mimetype();
    return res;
  }

  absl::Status ChatPresence(const Context& ctx, const ChatPresenceRequest& p) override {
    auto r = DaInstancia<pb::ChatPresenceRequest>(id_);
    r.set_number(p.Number);
    r.set_presence(p.Presence);
    return e_->Chama(ctx, &Stub::ChatPresence, std::move(r)).status();
  }

  // Sends all ids in one call. An empty list still makes the call, with no ids in it.
  absl::Status MarkRead(const Context& ctx, const MarkReadRequest& m) override {
    auto r = DaInstancia<pb::MarkReadRequest>(id_);
    r.set_number(m.Number);
    for (const auto& id : m.IDs) r.add_message_ids(id);
    return e_->Chama(ctx, &Stub::MarkRead, std::move(r)).status();
  }

  absl::Status ReactMessage(const Context& ctx, const ReactRequest& m) override {
    auto r = DaInstancia<pb::ReactRequest>(id_);
    r.set_number(m.Number);
    r.set_message_id(m.ID);
    r.set_emoji(m.Emoji);
    return e_->Chama(ctx, &Stub::React, std::move(r)).status();
  }

  absl::Status EditMessage(const Context& ctx, const EditMessageRequest& m) override {
    auto r = DaInstancia<pb::EditMessageRequest>(id_);
    r.set_number(m.Number);
    r.set_message_id(m.ID);
    r.set_text(m.Text);
    r.set_media_type(m.MediaType);
    return e_->Chama(ctx, &Stub::EditMessage, std::move(r)).status();
  }

  // Maps to the server's RevokeMessage; the Delete RPC is the one that acts on the instance.
  absl::Status DeleteMessage(const Context& ctx, const DeleteMessageRequest& m) override {
    auto r = DaInstancia<pb::RevokeMessageRequest>(id_);
    r.set_number(m.Number);
    r.set_message_id(m.ID);
    return e_->Chama(ctx, &Stub::RevokeMessage, std::move(r)).status();
  }

  absl::Status BlockContact(const Context& ctx, const std::string& numero, bool bloqueia) override {
    auto r = DaInstancia<pb::BlockContactRequest>(id_);
    r.set_number(numero);
    r.set_block(bloqueia);
    return e_->Chama(ctx, &Stub::BlockContact, std::move(r)).status();
  }

  // The last argument is ignored: the details consist only of the picture. Both keys are present
  // on success, with empty strings when the server left those fields unset.
  absl::StatusOr<Object> ContactDetails(const Context& ctx, const std::string& numero,
                                        bool) override {
    auto r = DaInstancia<pb::ProfilePictureRequest>(id_);
    r.set_number(numero);
    auto out = e_->Chama(ctx, &Stub::ProfilePicture, std::move(r));
    if (!out.ok()) return out.status();
    return Object{{"image", out->url()}, {"imageId", out->picture_id()}};
  }

  // Returns one entry per server result, in the server's order. Match them by Number rather than
  // by position, since nothing here pairs them with the input.
  absl::StatusOr<std::vector<NumberCheck>> CheckNumbers(const Context& ctx,
                                                        const Texts& numeros) override {
    auto r = DaInstancia<pb::CheckNumbersRequest>(id_);
    for (const auto& n : numeros) r.add_numbers(n);
    auto out = e_->Chama(ctx, &Stub::CheckNumbers, std::move(r));
    if (!out.ok()) return out.status();
    std::vector<NumberCheck> lista;
    for (const auto& c : out->results()) {
      NumberCheck n;
      n.Number = c.number();
      n.JID = c.jid();
      n.IsInWhatsApp = c.exists();
      lista.push_back(std::move(n));
    }
    return lista;
  }

 private:
  // Outside production, makes this environment the instance's owner before
  // a send, so that the replies come back here. Only logs; the send goes on.
  void SegueORemetente(const Context& ctx) {
    const auto& o = e_->opcoes;
    const std::string ambiente = EnvironmentID(o.host);
    // Nothing to move when calls go to the API server, when this is production, or when the host
    // gives no id to claim ownership with.
    if (e_->RemoteAddress().empty() || o.env == "prod" || ambiente.empty()) return;
    // Marks a separate context as internal for the Get and the Update. The send that follows keeps
    // the caller's own context.
    const Context interno = models::SetInternalRequest(ctx, o.token_interno);
    auto lida = e_->Chama(interno, &Stub::Get, DaInstancia<pb::GetRequest>(id_));
    if (!lida.ok()) {
      log::Warn(absl::StrFormat(
                    "WhatsApp: não foi possível conferir o ambiente dono da instância %s", id_),
                {log::Err(lida.status())});
      return;
    }
    const pb::Instance& atual = lida->instance();
    // Once ownership has moved here, later sends stop at this point and cost one extra Get each.
    if (atual.owner_environment() == ambiente) return;
    // Only the path of the current wake address is needed, to be joined to this environment's
    // base. Without one, no address could be built, so ownership is left alone.
    auto despertar = ParseUrl(atual.owner_wake_url());
    if (!despertar || despertar->caminho.empty()) {
      log::Warn(
          absl::StrFormat("WhatsApp: a instância %s não tem endereço para acordar o "
                          "ambiente; o retorno continua em %s",
                          id_, Quote(atual.owner_environment())));
      return;
    }
    auto u = DaInstancia<pb::UpdateRequest>(id_);
    u.mutable_instance()->set_owner_environment(ambiente);
    u.mutable_instance()->set_owner_wake_url(SystemBaseURL(o.host) + despertar->caminho);
    // The mask names both fields so that owner and wake address change in the same update. Moving
    // one alone would leave them pointing at different environments.
    u.mutable_update_mask()->add_paths("ownerEnvironment");
    u.mutable_update_mask()->add_paths("ownerWakeUrl");
    auto movida = e_->Chama(interno, &Stub::Update, std::move(u));
    if (!movida.ok()) {
      log::Warn(
          absl::StrFormat(
              "WhatsApp: não foi possível trazer o retorno da instância %s para este ambiente",
              id_),
          {log::Err(movida.status())});
    }
  }

  std::shared_ptr<ServidorDeInstancias::Estado> e_;
  std::string id_;
};

}  // namespace

// Reports a missing server or an unusable client when the provider is created, wrapped in
// kClienteIndisponivel, rather than at its first operation.
absl::StatusOr<std::shared_ptr<Provider>> NewInstanceProvider(
    const std::shared_ptr<ServidorDeInstancias>& servidor, const std::string& instancia) {
  if (servidor == nullptr)
    return Wrap(Error("servidor de instâncias não configurado"), kClienteIndisponivel);
  // The stub is discarded, as Chama makes its own for each call. gRPC channels connect lazily, so
  // success here does not show that the server can be reached.
  auto cliente = servidor->estado()->Cliente();
  if (!cliente.ok()) return Wrap(cliente.status(), kClienteIndisponivel);
  return std::shared_ptr<Provider>(
      std::make_shared<InstanceProvider>(servidor->estado(), instancia));
}

// The returned function owns a reference to the server and keeps it alive. A null server is
// accepted here and becomes an error each time the function is called.
std::function<absl::StatusOr<std::shared_ptr<Provider>>(const std::string&)> FabricaDaInstancia(
    std::shared_ptr<ServidorDeInstancias> servidor) {
  return [servidor = std::move(servidor)](const std::string& instancia) {
    return NewInstanceProvider(servidor, instancia);
  };
}

}  // namespace dv::waprov
