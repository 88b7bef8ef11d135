#include "apps/posto/comando.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/errors.h"
#include "base/log.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

using ::comando::Comando;

constexpr char kSoDaSincronizacao[] = "Esta operação é exclusiva da sincronização";
constexpr char kComandoNaoEncontrado[] = "Comando não encontrado";
constexpr int kJanelaDeComandos = 50;
constexpr int kBicosDaTroca = 500;
constexpr char kCombustivelSumiu[] = "O combustível do comando não está mais cadastrado: ";

bool Resolvido(const Comando& c) {
  return c.situacao() == ::comando::SITUACAO_EXECUTADO ||
         c.situacao() == ::comando::SITUACAO_FALHOU;
}

bool Vencido(const Comando& c, absl::Time agora) {
  return c.has_expira_em() && types::TimestampValido(c.expira_em()) &&
         agora > types::Instante(c.expira_em());
}

bool Agendado(const Comando& c, absl::Time agora) {
  return c.has_aplicar_em() && types::TimestampValido(c.aplicar_em()) &&
         agora < types::Instante(c.aplicar_em());
}

bool SemRegistro(const absl::Status& st) {
  return absl::IsNotFound(st) || Is(st, dao::ErrRecordNotFound);
}

// The validation of a register's command; empty when it may go.
std::string ValidaEnvio(const ::comando::EnviaRequest& r) {
  switch (r.tipo()) {
    case ::comando::TIPO_PRECO:
      return "a troca de preço é feita pela tela de preços da pista";
    case ::comando::TIPO_PRE_DETERMINA:
      if (r.numero_bico() <= 0) return "informe o bico da pré-determinação";
      if (r.limite() != ::comando::LIMITE_VALOR && r.limite() != ::comando::LIMITE_LITROS)
        return "informe se a pré-determinação é por valor ou por litros";
      if (!(r.limite_valor() > 0) || !std::isfinite(r.limite_valor()))
        return "informe o valor ou os litros da pré-determinação";
      if (r.nivel_preco() != 1 && r.nivel_preco() != 2)
        return "informe o nível de preço da pré-determinação: 1 (à vista) ou 2 (a prazo)";
      if (str::TrimSpace(r.numero_bomba()).empty()) return "informe a bomba";
      return "";
    case ::comando::TIPO_AUTORIZA:
    case ::comando::TIPO_BLOQUEIA:
    case ::comando::TIPO_LIBERA:
    case ::comando::TIPO_PARA:
      if (str::TrimSpace(r.numero_bomba()).empty()) return "informe a bomba";
      return "";
    default:
      return "informe o comando";
  }
}

}  // namespace

bool Concluido(const Comando& c) {
  return Resolvido(c) || c.situacao() == ::comando::SITUACAO_EXPIRADO;
}

// ---- the service ------------------------------------------------------------------

absl::StatusOr<std::shared_ptr<ServicoDeComandos>> ServicoDeComandos::NewServiceLocal(
    DependenciasDeComandos d) {
  d.bicos = nullptr;
  d.produtos = nullptr;
  return Monta(std::move(d), true);
}

absl::StatusOr<std::shared_ptr<ServicoDeComandos>> ServicoDeComandos::New(
    DependenciasDeComandos d) {
  if (!d.bicos || !d.produtos)
    return absl::InternalError("troca de preço sem o cadastro de bicos ou de produtos");
  return Monta(std::move(d), false);
}

absl::StatusOr<std::shared_ptr<ServicoDeComandos>> ServicoDeComandos::Monta(
    DependenciasDeComandos d, bool sem_troca_de_preco) {
  crud::Options leve;
  leve.light = true;
  auto servidor = crud::CrudServer::New("comando.ComandoService", d.dao, leve);
  if (!servidor.ok()) return servidor.status();
  std::shared_ptr<ServicoDeComandos> s(new ServicoDeComandos());
  s->servidor_ = *servidor;
  s->d_ = std::move(d);
  s->semTrocaDePreco_ = sem_troca_de_preco;
  auto& srv = *s->servidor_;
  srv.OnBeforeUpdate = [](const Context&, google::protobuf::Message&,
                          google::protobuf::Message&) -> absl::StatusOr<crud::MessagePtr> {
    return absl::PermissionDeniedError("Comando não pode ser alterado");
  };
  srv.OnBeforeDelete = [](const Context&, google::protobuf::Message&) -> absl::Status {
    return absl::PermissionDeniedError("Comando não pode ser excluído");
  };
  srv.OnBeforeList = [](Context&, google::protobuf::Message& m) -> absl::Status {
    auto& req = static_cast<::comando::ListComandoRequest&>(m);
    ::Filter* f = req.mutable_filter();
    if (!f->main().empty()) filter::Builder(f).StartsWith("produtoNome", f->main());
    if (f->orderby_size() == 0) filter::Builder(f).OrderByDesc("createdAt");
    return absl::OkStatus();
  };
  return s;
}

void ServicoDeComandos::AvisaCaixas(const Context& ctx,
                                    const std::vector<Comando>& comandos) const {
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  if (org_id.empty()) return;
  for (const auto& c : comandos) Broadcast(d_.tempoReal.get(), org_id, "comando", c, Agora());
}

absl::Status ServicoDeComandos::ExigeUsuario(const Context& ctx) const {
  if (EhAgente(ctx))
    return absl::PermissionDeniedError("O agente de automação não envia comandos para a bomba");
  if (!grupousuario::HasPermission(d_.permissoes.get(), kPermissaoComanda,
                                   models::GetAppContext(ctx)))
    return absl::PermissionDeniedError("Usuário sem permissão para comandar as bombas");
  return absl::OkStatus();
}

absl::Status ServicoDeComandos::ExigeAgenteNoAr(const Context& ctx, bool online) const {
  EstadoDoAgente e;
  if (d_.estado) {
    auto lido = d_.estado(ctx);
    if (!lido.ok()) return lido.status();
    e = *lido;
  }
  if (online && !e.online)
    return absl::FailedPreconditionError(
        "O agente de automação da pista está fora do ar: o comando não chegaria à bomba");
  if (!e.aceitaComandos)
    return absl::FailedPreconditionError(
        "O concentrador desta pista não recebe comandos do sistema");
  return absl::OkStatus();
}

absl::StatusOr<Comando> ServicoDeComandos::Cria(const Context& ctx, Comando c) {
  const user::User u = models::GetUserFromContext(ctx);
  c.set_user_id(u.id());
  c.set_user_name(u.name());
  c.set_situacao(::comando::SITUACAO_PENDENTE);
  types::SetTimestamp(Agora(), c.mutable_created_at());
  ::comando::CreateComandoRequest req;
  *req.mutable_comando() = std::move(c);
  auto r = servidor_->Create(ctx, req);
  if (!r.ok()) return r.status();
  return static_cast<const ::comando::CreateComandoResponse&>(**r).comando();
}

absl::StatusOr<::comando::EnviaResponse> ServicoDeComandos::Envia(
    const Context& ctx, const ::comando::EnviaRequest& req) {
  if (auto st = ExigeUsuario(ctx); !st.ok()) return st;
  if (std::string erro = ValidaEnvio(req); !erro.empty()) return absl::InvalidArgumentError(erro);
  if (auto st = ExigeAgenteNoAr(ctx, true); !st.ok()) return st;
  Comando c;
  c.set_tipo(req.tipo());
  c.set_numero_bomba(str::TrimSpace(req.numero_bomba()));
  c.set_numero_bico(req.numero_bico());
  c.set_limite(req.limite());
  c.set_limite_valor(req.limite_valor());
  c.set_nivel_preco(req.nivel_preco());
  types::SetTimestamp(Agora() + kValidadeDoComando, c.mutable_expira_em());
  auto criado = Cria(ctx, std::move(c));
  if (!criado.ok()) return criado.status();
  AvisaCaixas(ctx, {*criado});
  ::comando::EnviaResponse out;
  *out.mutable_comando() = std::move(*criado);
  return out;
}

absl::StatusOr<::comando::TrocaPrecoResponse> ServicoDeComandos::TrocaPreco(
    const Context& ctx, const ::comando::TrocaPrecoRequest& req) {
  if (semTrocaDePreco_) return absl::FailedPreconditionError("A troca de preço é feita no sistema");
  if (auto st = ExigeUsuario(ctx); !st.ok()) return st;
  const std::string produto_id = str::TrimSpace(req.produto_id());
  if (produto_id.empty()) return absl::InvalidArgumentError("Informe o combustível");
  if (!(req.preco_avista() > 0) || !std::isfinite(req.preco_avista()))
    return absl::InvalidArgumentError("Informe o preço à vista");
  if (!(req.preco_aprazo() >= 0) || !std::isfinite(req.preco_aprazo()))
    return absl::InvalidArgumentError("O preço a prazo não pode ser negativo");
  const double aprazo = req.preco_aprazo() == 0 ? req.preco_avista() : req.preco_aprazo();
  const bool agendada = req.has_aplicar_em() && types::TimestampValido(req.aplicar_em()) &&
                        types::Instante(req.aplicar_em()) > Agora();
  // A change for later needs only a forecourt that takes commands: the agent
  // gets it at its first poll from then on.
  if (auto st = ExigeAgenteNoAr(ctx, !agendada); !st.ok()) return st;

  ::bico::ListRequest lr;
  lr.mutable_filter()->set_limit(kBicosDaTroca);
  filter::Builder(lr.mutable_filter()).Eq("produtoId", produto_id);
  auto bicos = d_.bicos(ctx, lr);
  if (!bicos.ok() && !absl::IsNotFound(bicos.status()))
    return Interno("falha ao consultar os bicos do combustível: ", bicos.status());
  if (!bicos.ok() || bicos->bico_list_size() == 0)
    return absl::FailedPreconditionError("Nenhum bico da pista está ligado a este combustível");

  const std::string grupo = str::Uuid();
  ::comando::TrocaPrecoResponse out;
  std::vector<Comando> criados;
  for (const auto& b : bicos->bico_list()) {
    Comando c;
    c.set_tipo(::comando::TIPO_PRECO);
    c.set_numero_bomba(b.num_bomba());
    c.set_numero_bico(b.numero());
    c.set_preco_avista(req.preco_avista());
    c.set_preco_aprazo(aprazo);
    if (agendada) *c.mutable_aplicar_em() = req.aplicar_em();
    c.set_grupo_id(grupo);
    c.set_produto_id(produto_id);
    c.set_produto_nome(b.produto_nome());
    auto criado = Cria(ctx, std::move(c));
    if (!criado.ok()) return criado.status();
    criados.push_back(*criado);
    *out.add_comandos() = *std::move(criado);
  }
  AvisaCaixas(ctx, criados);
  return out;
}

absl::StatusOr<std::vector<Comando>> ServicoDeComandos::Abertos(const Context& ctx,
                                                                bool so_devidos) {
  ::Filter f;
  f.set_limit(kJanelaDeComandos);
  filter::Builder b(&f);
  b.InStrings("situacao", {"SITUACAO_PENDENTE", "SITUACAO_ENVIADO"});
  if (so_devidos) {
    // A second's margin keeps the store's comparison of the stored text on
    // the safe side; the split below decides what is due.
    google::protobuf::Timestamp limite;
    types::SetTimestamp(Agora() + absl::Seconds(1), &limite);
    b.OrGroup({filter::GetCondition("aplicarEm", filter::Val(), ::NULL_),
               filter::GetCondition("aplicarEm", limite, ::LT)});
  }
  b.OrderByAsc("createdAt");
  auto r = d_.dao->List(ctx, f);
  if (!r.ok()) return Interno("falha ao consultar os comandos pendentes: ", r.status());
  std::vector<Comando> out;
  for (const auto& m : *r) out.push_back(static_cast<const Comando&>(*m));
  return out;
}

absl::Status ServicoDeComandos::Grava(const Context& ctx, const std::vector<Comando>& comandos) {
  std::vector<const google::protobuf::Message*> ptrs;
  for (const auto& c : comandos) ptrs.push_back(&c);
  return d_.dao->Save(ctx, false, ptrs).status();
}

absl::StatusOr<::comando::PendentesResponse> ServicoDeComandos::Pendentes(
    const Context& ctx, const ::comando::PendentesRequest&) {
  if (auto st = ExigeAgente(ctx); !st.ok()) return st;
  std::lock_guard l(mu_);
  auto abertos = Abertos(ctx, true);
  if (!abertos.ok()) return abertos.status();
  const absl::Time agora = Agora();
  ::comando::PendentesResponse out;
  std::vector<Comando> mudados;
  for (auto& c : *abertos) {
    if (Vencido(c, agora)) {
      c.set_situacao(::comando::SITUACAO_EXPIRADO);
      mudados.push_back(c);
      continue;
    }
    if (Agendado(c, agora)) continue;
    if (c.situacao() == ::comando::SITUACAO_PENDENTE) {
      c.set_situacao(::comando::SITUACAO_ENVIADO);
      mudados.push_back(c);
    }
    *out.add_comandos() = c;
  }
  if (!mudados.empty()) {
    if (auto st = Grava(ctx, mudados); !st.ok())
      return Interno("falha ao gravar a entrega dos comandos: ", st);
    AvisaCaixas(ctx, mudados);
  }
  return out;
}

absl::Status ServicoDeComandos::GravaPrecoDoProduto(const Context& ctx, const Comando& c) {
  if (c.produto_id().empty()) return absl::OkStatus();
  const Context interno = models::SetInternalRequest(ctx, d_.tokenInterno);
  ::produto::GetProdutoRequest get;
  get.set_id(c.produto_id());
  auto lido = d_.produtos->Get(interno, get);
  if (!lido.ok()) {
    if (grpcutil::ErrorIsBusinessRule(lido.status()) || absl::IsNotFound(lido.status()))
      return absl::FailedPreconditionError(
          absl::StrCat(kCombustivelSumiu, grpcutil::ErrorMessage(lido.status())));
    return Interno("falha ao consultar o combustível: ", lido.status());
  }
  // An answer without the record is no product either.
  if (!lido->has_produto() || lido->produto().id().empty())
    return absl::FailedPreconditionError(
        absl::StrCat(kCombustivelSumiu, "Registro não encontrado"));
  ::produto::UpdateProdutoRequest up;
  up.set_id(c.produto_id());
  *up.mutable_produto() = lido->produto();
  up.mutable_produto()->set_valorunitario(c.preco_avista());
  up.mutable_produto()->set_precovendaaprazo(c.preco_aprazo());
  up.mutable_update_mask()->add_paths("valorUnitario");
  up.mutable_update_mask()->add_paths("precoVendaAprazo");
  auto gravado = d_.produtos->Update(interno, up);
  if (!gravado.ok()) {
    if (grpcutil::ErrorIsBusinessRule(gravado.status())) return gravado.status();
    return Interno("falha ao gravar o preço novo no combustível: ", gravado.status());
  }
  return absl::OkStatus();
}

absl::Status ServicoDeComandos::Conclui(const Context& ctx, const Comando& c) {
  // The pump charges the new price from now on: so does the product, before
  // the command is written (a failure leaves it to be reported again).
  if (!semTrocaDePreco_ && c.tipo() == ::comando::TIPO_PRECO &&
      c.situacao() == ::comando::SITUACAO_EXECUTADO) {
    if (auto st = GravaPrecoDoProduto(ctx, c); !st.ok()) return st;
  }
  if (auto st = Grava(ctx, {c}); !st.ok())
    return Interno("falha ao gravar o resultado do comando: ", st);
  AvisaCaixas(ctx, {c});
  return absl::OkStatus();
}

absl::StatusOr<::comando::ResultadoResponse> ServicoDeComandos::Resultado(
    const Context& ctx, const ::comando::ResultadoRequest& req) {
  if (auto st = ExigeAgente(ctx); !st.ok()) return st;
  const std::string id = str::TrimSpace(req.id());
  if (id.empty()) return absl::NotFoundError(kComandoNaoEncontrado);
  std::lock_guard l(mu_);
  auto lido = d_.dao->Get(ctx, id);
  if (!lido.ok() && !SemRegistro(lido.status()))
    return Interno("falha ao consultar o comando: ", lido.status());
  if (!lido.ok() || !*lido) return absl::NotFoundError(kComandoNaoEncontrado);
  Comando c = static_cast<const Comando&>(**lido);
  if (!Resolvido(c)) {
    types::SetTimestamp(Agora(), c.mutable_executado_em());
    if (req.executado()) {
      c.set_situacao(::comando::SITUACAO_EXECUTADO);
      c.clear_erro();
    } else {
      c.set_situacao(::comando::SITUACAO_FALHOU);
      c.set_erro(req.erro());
    }
    if (auto st = Conclui(ctx, c); !st.ok()) return st;
  }
  ::comando::ResultadoResponse out;
  *out.mutable_comando() = std::move(c);
  return out;
}

absl::StatusOr<::comando::RegistraResponse> ServicoDeComandos::Registra(
    const Context& ctx, const ::comando::RegistraRequest& req) {
  if (!models::IsSyncRequest(ctx, d_.tokenInterno))
    return absl::PermissionDeniedError(kSoDaSincronizacao);
  if (!req.has_comando() || req.comando().id().empty())
    return absl::InvalidArgumentError("Comando sem identificador");
  const Comando& vindo = req.comando();
  if (!Concluido(vindo))
    return absl::InvalidArgumentError("Só o comando concluído entra no histórico");
  std::lock_guard l(mu_);
  ::comando::RegistraResponse out;
  auto lido = d_.dao->Get(ctx, vindo.id());
  if (lido.ok() && *lido) {
    Comando guardado = static_cast<const Comando&>(**lido);
    if (!Concluido(guardado)) {
      guardado.set_situacao(vindo.situacao());
      guardado.set_erro(vindo.erro());
      if (vindo.has_executado_em())
        *guardado.mutable_executado_em() = vindo.executado_em();
      else
        guardado.clear_executado_em();
      if (auto st = Conclui(ctx, guardado); !st.ok()) return st;
    }
    *out.mutable_comando() = std::move(guardado);
    return out;
  }
  ::comando::CreateComandoRequest cr;
  *cr.mutable_comando() = vindo;
  auto criado = servidor_->Create(ctx, cr);
  if (!criado.ok()) return criado.status();
  *out.mutable_comando() = static_cast<const ::comando::CreateComandoResponse&>(**criado).comando();
  return out;
}

absl::StatusOr<::comando::RepassaResponse> ServicoDeComandos::Repassa(
    const Context& ctx, const ::comando::RepassaRequest&) {
  if (!models::IsSyncRequest(ctx, d_.tokenInterno))
    return absl::PermissionDeniedError(kSoDaSincronizacao);
  std::lock_guard l(mu_);
  auto abertos = Abertos(ctx, false);
  if (!abertos.ok()) return abertos.status();
  const absl::Time agora = Agora();
  ::comando::RepassaResponse out;
  std::vector<Comando> vencidos;
  for (auto& c : *abertos) {
    if (Vencido(c, agora)) {
      c.set_situacao(::comando::SITUACAO_EXPIRADO);
      vencidos.push_back(c);
    } else {
      *out.add_comandos() = c;
    }
  }
  if (!vencidos.empty()) {
    if (auto st = Grava(ctx, vencidos); !st.ok())
      return Interno("falha ao gravar os comandos expirados: ", st);
    AvisaCaixas(ctx, vencidos);
  }
  return out;
}

absl::Status ServicoDeComandos::RecebeRepassados(const Context& ctx,
                                                 const std::vector<Comando>& comandos) {
  std::lock_guard l(mu_);
  for (Comando c : comandos) {
    if (c.id().empty()) {
      // Nothing could ever find it again; the rest of the pull goes on.
      log::Warn("comando repassado sem identificador ignorado",
                {{"tipo", ::comando::Tipo_Name(c.tipo())}});
      continue;
    }
    auto lido = d_.dao->Get(ctx, c.id());
    if (lido.ok() && *lido && !static_cast<const Comando&>(**lido).id().empty()) continue;
    c.set_situacao(::comando::SITUACAO_PENDENTE);
    if (auto st = d_.dao->Create(ctx, c); !st.ok())
      return Interno("falha ao gravar o comando repassado: ", st);
    AvisaCaixas(ctx, {c});
  }
  return absl::OkStatus();
}

absl::Status ServicoDeComandos::RegistraRotas(api::MethodTable& t, api::Mux& mux) {
  using namespace ::comando;
  if (auto st = servidor_->Register(t, api::Transports::kAll, {"Get", "List"}); !st.ok()) return st;
  auto st = t.Handle<EnviaRequest, EnviaResponse>(
      "/comando.ComandoService/Envia",
      [this](Context& c, const EnviaRequest& r) { return Envia(c, r); });
  if (st.ok()) {
    st = t.Handle<TrocaPrecoRequest, TrocaPrecoResponse>(
        "/comando.ComandoService/TrocaPreco",
        [this](Context& c, const TrocaPrecoRequest& r) { return TrocaPreco(c, r); });
  }
  if (st.ok()) {
    st = t.Handle<PendentesRequest, PendentesResponse>(
        "/comando.ComandoService/Pendentes",
        [this](Context& c, const PendentesRequest& r) { return Pendentes(c, r); });
  }
  if (st.ok()) {
    st = t.Handle<ResultadoRequest, ResultadoResponse>(
        "/comando.ComandoService/Resultado",
        [this](Context& c, const ResultadoRequest& r) { return Resultado(c, r); });
  }
  if (st.ok()) {
    st = t.Handle<RegistraRequest, RegistraResponse>(
        "/comando.ComandoService/Registra",
        [this](Context& c, const RegistraRequest& r) { return Registra(c, r); });
  }
  if (st.ok()) {
    st = t.Handle<RepassaRequest, RepassaResponse>(
        "/comando.ComandoService/Repassa",
        [this](Context& c, const RepassaRequest& r) { return Repassa(c, r); });
  }
  if (!st.ok()) return st;
  if (auto st2 = api::RegisterUnimplemented(t, servidor_->service()); !st2.ok()) return st2;
  return mux.RegisterService(t, servidor_->service());
}

}  // namespace dv::posto
