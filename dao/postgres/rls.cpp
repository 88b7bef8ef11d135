/*
 * Signs short-lived tokens that name organisations and runs work under them, through the
 * transaction setting app.org. A context is resolved to an organisation text, Banco supplies a
 * signed token for it, and NaOrg or CadaComandoNaOrg send that token ahead of the work's
 * statements on the same connection. ConfiguraRLS hands Banco a non-empty key only once the
 * database has accepted a token signed with it; until then both runners leave statements without a
 * token. The rest installs the database side and builds the status of a unique-key violation.
 */
#include "dao/postgres/rls.h"

#include <openssl/hmac.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "base/errors.h"
#include "base/quote.h"
#include "base/strings.h"
#include "dao/crud.h"
#include "models/context_helpers.h"

namespace dv::dao::postgres {
namespace {

// Compared with size(), so it counts bytes. The empty key is let through earlier, as the way to
// switch the arrangement off.
constexpr size_t kChaveMinima = 32;
constexpr absl::Duration kValidade = absl::Seconds(300);

// Neither ',' nor '|' passes, so an id can't add an organisation to the list or shift the fields
// of the token. '*' fails as well, which keeps Assina from signing the token for every
// organisation.
bool PecaValida(std::string_view s) {
  if (s.empty() || s.size() > 27) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDig[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xAF gives 10 and 15, hence "af".
    out.push_back(kDig[p[i] >> 4]);
    out.push_back(kDig[p[i] & 15]);
  }
  return out;
}

// Runs work in one transaction: begin, work, commit; rollback on failure.
absl::Status NumaTransacao(Banco* b, const std::function<absl::Status(Transacao&)>& work) {
  auto tx = Transacao::Begin(b->pool());
  if (!tx.ok()) return tx.status();
  absl::Status st = work(**tx);
  // The caller gets the error of work; the outcome of the rollback is dropped so that it can't
  // hide it.
  if (!st.ok()) {
    (void)(*tx)->Rollback();
    return st;
  }
  return (*tx)->Commit();
}

// The payload keys of ViolationUniqKey. ViolationUniqKeyOf reads by the same two, so a change to
// one must reach both functions.
constexpr std::string_view kCampoUrl = "dv.pg/uniq-field";
// The last argument, true, limits the setting to the current transaction, so the token doesn't
// stay behind on a pooled connection.
constexpr std::string_view kDefineOrg = "SELECT set_config('app.org', $1, true)";
constexpr std::string_view kDefineOrgPreparado = "dv_define_org";
constexpr std::string_view kErroDefineOrg = "falha ao definir a organização no banco";
constexpr std::string_view kValorUrl = "dv.pg/uniq-value";

}  // namespace

std::string TokenAssinado(std::string_view chave, std::string_view orgs, absl::Time agora) {
  // The expiry is part of the signed text, so neither it nor the organisations can change without
  // breaking the signature. For "a,b" signed at Unix second 1000 the payload is "a,b|1300",
  // followed by "|" and 64 hex digits.
  std::string payload = absl::StrCat(ToAbsl(orgs), "|", absl::ToUnixSeconds(agora + kValidade));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), chave.data(), static_cast<int>(chave.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &n);
  return absl::StrCat(payload, "|", Hex(mac, n));
}

namespace {

// Doesn't check orgs: Assina does so beforehand, and TokenDoContexto passes the fixed "*", which
// that check would refuse. The callback holds orgs as a view, so it is usable only while the
// caller's text lives.
std::string TokenGuardado(const Banco& b, std::string_view orgs, absl::Time agora) {
  return b.TokenDe(orgs, agora, [orgs](std::string_view chave, absl::Time quando) {
    return TokenAssinado(chave, orgs, quando);
  });
}

}  // namespace

absl::StatusOr<std::string> Assina(const Banco& b, std::string_view orgs, absl::Time agora) {
  // Splitting an empty text yields one empty piece, so "" is refused, as is "a,,b". A single bad
  // id refuses the whole text.
  for (absl::string_view peca : absl::StrSplit(ToAbsl(orgs), ',')) {
    if (!PecaValida(ToStd(peca)))
      return Errorf("organização inválida no contexto: %s", Quote(orgs));
  }
  return TokenGuardado(b, orgs, agora);
}

absl::StatusOr<std::string> Assina(const Banco& b, std::string_view orgs) {
  return Assina(b, orgs, absl::Now());
}

absl::StatusOr<std::string> GetTenantInfoFromContext(const Context& ctx, const Banco& b) {
  std::string org = ctx.Text("org");
  if (org.empty()) org = ctx.Text("tenant");
  // The incoming "org" comes from a client's header: only a call between our
  // own services may name its organisation that way.
  if (org.empty() && b.ChamadaInterna(ctx)) org = ctx.incoming().First("org");
  if (org.empty() && b.TemChamadaInterna() && !b.ChamadaInterna(ctx) &&
      !models::AlcancaTodasAsOrganizacoes(ctx)) {
    return Error("tenantId was not found in the context");
  }
  return org;
}

absl::StatusOr<std::string> TokenDoContexto(const Context& ctx, const Banco& b) {
  // A failed lookup becomes an empty organisation here, so its message doesn't travel on;
  // TokenParaComando reports the empty token in its own words.
  std::string org = GetTenantInfoFromContext(ctx, b).value_or("");
  // A named organisation wins over the mark for all of them, so a context with both gets the
  // narrower token.
  if (!org.empty()) return Assina(b, org);
  // Every organisation only for work that asked for them all; an internal
  // call that names none gets no token, so its statements reach no row.
  if (models::AlcancaTodasAsOrganizacoes(ctx)) return TokenGuardado(b, "*", absl::Now());
  return std::string();
}

// Lasts only as long as the transaction of tx, so the statements that depend on the token must
// follow on the same one.
absl::Status DefineOrg(const Context& ctx, Executor* tx, std::string_view token) {
  auto r = tx->Exec(ctx, kDefineOrg, {std::string(token)}, Operacao::kRow);
  return Wrap(r.status(), kErroDefineOrg);
}

absl::Status ConferePapelSemBypass(Banco* b) {
  auto r = b->pool()->Exec(Context(),
                           "SELECT current_user AS nome, rolsuper OR rolbypassrls AS ignora "
                           "FROM pg_roles WHERE rolname = current_user",
                           {}, Operacao::kRow);
  if (!r.ok()) return Wrap(r.status(), "falha ao conferir o papel do banco para o RLS");
  if (r->linhas.empty()) return absl::OkStatus();
  const auto& linha = r->linhas[0];
  // Booleans arrive as the server's text, "t" or "f".
  if (linha.size() > 1 && linha[1] && *linha[1] == "t") {
    return Errorf(
        "o papel %s do banco ignora o RLS (superusuário ou BYPASSRLS): a política não teria "
        "efeito",
        Quote(linha[0].value_or("")));
  }
  return absl::OkStatus();
}

absl::Status ConfiguraRLS(Banco* b, std::string_view chave) {
  if (chave.empty()) {
    b->DefineChaveRls("");
    return absl::OkStatus();
  }
  if (chave.size() < kChaveMinima) return Error("db.rls_key precisa ter pelo menos 32 caracteres");
  if (auto st = ConferePapelSemBypass(b); !st.ok()) return st;
  // to_regprocedure gives NULL for an unknown function instead of raising an error, so a missing
  // one reads as "f" and gets the message that names the script.
  auto tem = b->pool()->Exec(Context(), "SELECT to_regprocedure('orvantel_rls_orgs()') IS NOT NULL",
                             {}, Operacao::kRow);
  if (!tem.ok()) return Wrap(tem.status(), "falha ao conferir as funções do RLS");
  if (tem->Primeiro() != "t") {
    return Error(absl::StrCat("db.rls_key sem a função orvantel_rls_orgs no banco: rode antes o ",
                              ToAbsl(kScriptRls)));
  }
  // Signed directly with the candidate key, since Banco must not hold it before the proof below.
  std::string token = TokenAssinado(chave, "*", absl::Now());
  bool confere = false;
  // Setting and check share one transaction, because the token would be gone in the next. A
  // refused key leaves confere false while the work returns OK, which keeps a wrong key apart from
  // a failed statement.
  absl::Status st = NumaTransacao(b, [&](Transacao& tx) {
    if (auto d = DefineOrg(Context(), &tx, token); !d.ok()) return d;
    auto r = tx.Exec(Context(), "SELECT coalesce(orvantel_rls_orgs() = ARRAY[$1::text], false)",
                     {std::string("*")}, Operacao::kRow);
    if (!r.ok()) return r.status();
    confere = r->Primeiro() == "t";
    return absl::OkStatus();
  });
  if (!st.ok()) return Wrap(st, "falha ao conferir a chave do RLS no banco");
  if (!confere) {
    return Error(
        "db.rls_key diferente da chave gravada no banco (orvantel_rls_chave): a aplicação não "
        "enxergaria nada");
  }
  b->DefineChaveRls(std::string(chave));
  return absl::OkStatus();
}

namespace {

// The token of ctx for a statement under the arrangement; fails without one.
absl::StatusOr<std::string> TokenParaComando(const Context& ctx, const Banco& b) {
  auto token = TokenDoContexto(ctx, b);
  if (!token.ok()) return token.status();
  // Refusing here makes a missing organisation visible; otherwise the statement would run and
  // simply find no rows.
  if (token->empty()) return Error(kSemOrganizacao);
  return token;
}

}  // namespace

absl::Status NaOrg(const Context& ctx, Banco* b, const Trabalho& work) {
  if (!b->RlsLigado()) {
    // The lease lives until work returns, so work must not keep the Executor beyond that.
    auto conn = b->pool()->Pega();
    if (!conn.ok()) return conn.status();
    return work(**conn);
  }
  // The token comes before the transaction, so a context without an organisation takes no
  // connection from the pool.
  auto token = TokenParaComando(ctx, *b);
  if (!token.ok()) return token.status();
  return NumaTransacao(b, [&](Transacao& tx) {
    if (auto st = DefineOrg(ctx, &tx, *token); !st.ok()) return st;
    return work(tx);
  });
}

absl::Status CadaComandoNaOrg(const Context& ctx, Banco* b, const Trabalho& work) {
  // With the arrangement off there is no token to send, and NaOrg then just lends a connection.
  if (!b->RlsLigado()) return NaOrg(ctx, b, work);
  auto token = TokenParaComando(ctx, *b);
  if (!token.ok()) return token.status();
  // Puts the token before each statement that work runs. The token is fetched once, so a long work
  // has to fit in the validity it has left.
  class ComToken : public Executor {
   public:
    ComToken(Conexao& conn, std::string token) : conn_(conn), token_(std::move(token)) {}
    absl::StatusOr<Resultado> Exec(const Context& ctx, std::string_view sql,
                                   const std::vector<Value>& args, Operacao op,
                                   std::string_view tabela) override {
      // Each call commits on its own: a later failure in work doesn't undo the statements before
      // it.
      return conn_.ExecDepoisDe(ctx, {kDefineOrg, {token_}, kDefineOrgPreparado}, kErroDefineOrg,
                                sql, args, op, tabela);
    }

   private:
    Conexao& conn_;
    std::string token_;
  };
  // Declared before ex, so the connection outlives the reference that ex keeps to it.
  auto conn = b->pool()->Pega();
  if (!conn.ok()) return conn.status();
  ComToken ex(**conn, *std::move(token));
  return work(ex);
}

absl::Status InstalaRls(Pool* superusuario, std::string_view chave) {
  std::string script(TextoDoScriptRls());
  // psql's own lines: the stop on error is the server's in one PQexec, and
  // the key variable reads a setting of this session.
  script = absl::StrReplaceAll(
      script, {{"\\set ON_ERROR_STOP on", ""}, {":'rls_key'", "current_setting('dv.rls_key')"}});
  auto conn = superusuario->Pega();
  if (!conn.ok()) return conn.status();
  // With false the setting belongs to the session and outlasts this statement, so the script can
  // read it. That ties all the steps to this one lent connection.
  auto define = (*conn)->Exec(Context(), "SELECT set_config('dv.rls_key', $1, false)",
                              {std::string(chave)}, Operacao::kRow);
  if (!define.ok()) return Wrap(define.status(), "falha ao preparar o RLS no banco");
  // The status is held back until after the reset, so the key is also cleared when the script
  // fails.
  absl::Status st = (*conn)->ExecScript(script);
  // The key leaves the session before the connection goes back to the pool.
  (void)(*conn)->Exec(Context(), "RESET dv.rls_key");
  return Wrapf(st, "falha ao rodar o %s no banco", kScriptRls);
}

absl::Status ViolationUniqKey(std::string_view field_name, std::string_view value) {
  absl::Status st =
      Errorf("Já existe um registro com o valor %s para o campo %s ", value, field_name);
  // Two marks, so Is matches callers that look for a duplicate record as well as those that want
  // the unique key.
  st = Mark(Mark(std::move(st), ErrRecordExists), ErrViolationUniqKey);
  st.SetPayload(ToAbsl(kCampoUrl), absl::Cord(ToAbsl(field_name)));
  st.SetPayload(ToAbsl(kValorUrl), absl::Cord(ToAbsl(value)));
  return st;
}

std::optional<UniqKey> ViolationUniqKeyOf(const absl::Status& st) {
  if (!Is(st, ErrViolationUniqKey)) return std::nullopt;
  UniqKey k;
  // A missing payload leaves its field empty; the mark alone decides whether there is a result.
  if (auto p = st.GetPayload(ToAbsl(kCampoUrl))) k.FieldName = std::string(*p);
  if (auto p = st.GetPayload(ToAbsl(kValorUrl))) k.Value = std::string(*p);
  return k;
}

}  // namespace dv::dao::postgres
