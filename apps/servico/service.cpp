/*
 * Keeps a catalogue of Servico records over a store: it normalises and validates them, imports
 * lists of rows, changes tax fields of many records at once and clones one. Service::New builds
 * the generic server and hooks Validate and MesclaAlteracao into it; GetApp registers that
 * server's methods and the three written here. Import matches rows to stored records and writes
 * through Grava, which also hands them to modulo_ for the company group.
 * ExecutarAlteracoesConjuntas saves straight to the store, while Clone reads and creates through
 * server_.
 */
#include "apps/servico/service.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "api/member_handler.h"
#include "api/method_table.h"
#include "base/log.h"
#include "base/strings.h"
#include "date/date.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/plugins/service/mescla.h"
#include "grpc/status_errors.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::servico {

using ::servico::Servico;

namespace {

// An absent or impossible time becomes now.
void AgoraSeInvalido(bool presente, google::protobuf::Timestamp* ts) {
  if (presente && date::IsValidTimestamp(ts)) return;
  *ts = google::protobuf::util::TimeUtil::TimeTToTimestamp(absl::ToTimeT(absl::Now()));
}

// "Linha 3, Serviço: SRV01 - CORTE".
std::string Conta(int linha, const Servico& s) {
  return absl::StrFormat("Linha %d, %s", linha,
                         absl::StrFormat("Serviço: %s - %s", s.codigo(), s.nome()));
}

void Acrescenta(::imports::ImportResponse& r, const std::string& grupo, ::imports::ImportError e) {
  *(*r.mutable_erros_by_category())[grupo].add_errors() = std::move(e);
}

}  // namespace

// ---- record rules -----------------------------------------------------------

void InputParse(Servico& s) {
  // Presence is read before the mutable_ calls, because those create the field and has_created_at
  // would then be true for a record that came without one.
  const bool criado = s.has_created_at(), alterado = s.has_updated_at();
  AgoraSeInvalido(criado, s.mutable_created_at());
  AgoraSeInvalido(alterado, s.mutable_updated_at());
  if (s.un().empty()) s.set_un("UN");
  if (s.situacao().empty()) s.set_situacao("ATIVO");
  // Name and code are normalised before EnsureSlug, which builds the slug from them, and the
  // import searches the store for these same forms.
  s.set_nome(str::UpperNoSpaceNoAccent(s.nome()));
  s.set_codigo(str::UpperNoSpaceNoAccent(s.codigo()));
  EnsureSlug(s);
}

std::string MakeSlug(const Servico& s) {
  const std::string codigo = absl::StrReplaceAll(s.codigo(), {{"_", "-"}});
  return str::MakeSlug(s.nome(), {codigo});
}

// Returns true when it wrote a slug. An existing one stays as it is, even when the name has
// changed since.
bool EnsureSlug(Servico& s) {
  auto* ecommerce = s.mutable_ecommerce();
  if (!ecommerce->slug().empty()) return false;
  ecommerce->set_slug(MakeSlug(s));
  return true;
}

void Validate(validation::Validation& v, const Servico& s) {
  v.IsFilled("Nome", s.nome(), 2, 120);
  v.IsByteLength("Codigo", s.codigo(), 1, 60);
  v.IsFilled("Un", s.un(), 1, 6);
  v.InRangeInt("Dias Validade", s.dias_validade(), 0, 1825);
  // A price that is no finite number is no price: it fails as a negative one.
  const double valor = s.valor_unitario();
  // NaN compares false with every number, while infinity would count as greater than 0; a
  // non-finite price is therefore passed on as NaN.
  v.IsGTFloat64("Valor Unitario",
                std::isfinite(valor) ? valor : std::numeric_limits<double>::quiet_NaN(), 0);
  if (s.composto()) {
    for (const auto& item : s.composicao()) {
      if (item.item_id() == s.id()) v.AddMessage(kAutoComposicao);
    }
  }
}

// The common merge; a whole-record update keeps the stored creation time when
// the request brings none.
absl::Status MesclaAlteracao(Servico& gravado, const ::servico::UpdateServicoRequest& req) {
  // Presence and value are copied first, since the merge below overwrites gravado.
  const bool tinha = gravado.has_created_at();
  const auto criado = gravado.created_at();
  const std::vector<std::string> caminhos(req.update_mask().paths().begin(),
                                          req.update_mask().paths().end());
  if (auto st = crud::MesclaAtualizacao(gravado, req.servico(), caminhos); !st.ok()) return st;
  // An empty mask means the whole record was replaced, creation time included. With named paths
  // the merge's result stands untouched.
  if (caminhos.empty() && tinha && !gravado.has_created_at()) {
    *gravado.mutable_created_at() = criado;
  }
  return absl::OkStatus();
}

// ---- the service ------------------------------------------------------------

Service::Service(Dependencias d, ServicoServer server)
    : d_(std::move(d)), server_(std::move(server)) {
  // Read from d_, not d, which the initializer list has already moved from.
  modulo_.Grupo = d_.grupo;
  modulo_.Colecao = ::org::ORG_GROUP_COLLECTION_SERVICO;
  modulo_.Dao = d_.store;
  // A member's copy takes the service's data; its own identity, audit block
  // and creation time stay.
  modulo_.Aplica = [](Servico& destino, const Servico& origem) {
    // Built apart and moved in at the end, because destino's own id, fields and creation time are
    // still read on the way.
    Servico copia = origem;
    copia.set_id(destino.id());
    if (destino.has_fields()) {
      *copia.mutable_fields() = destino.fields();
    } else {
      // Without this, a copy that has no audit block would take over the one of origem. The
      // creation time differs: a destino without one does take that of origem.
      copia.clear_fields();
    }
    if (destino.has_created_at()) *copia.mutable_created_at() = destino.created_at();
    destino = std::move(copia);
  };
  modulo_.Novo = [](const Context&, const Servico& origem) -> absl::StatusOr<Servico> {
    return origem;
  };
  modulo_.Nome = [](const Servico& s) { return s.nome(); };
  modulo_.AtualizadoEm = [](const Servico& s) {
    // Joins seconds and nanoseconds, so two changes within one second still differ; an unset
    // updated_at reads as the Unix epoch.
    return absl::FromUnixSeconds(s.updated_at().seconds()) +
           absl::Nanoseconds(s.updated_at().nanos());
  };
}

// The server is built while d still holds the store and options; d moves into the Service last. A
// missing store is an error, while a missing group is replaced by one built from two null
// arguments, so modulo_ does not hold a null group.
absl::StatusOr<std::shared_ptr<Service>> Service::New(Dependencias d) {
  if (!d.store) return absl::InvalidArgumentError("catálogo de serviços sem store");
  if (!d.grupo) d.grupo = std::make_shared<grupoempresas::GrupoDeEmpresas>(nullptr, nullptr);
  auto server = NewServicoServer(d.store, d.opcoes);
  if (!server.ok()) return server.status();
  server->SetOnValidate([](const Context&, validation::Validation& v, const Servico& s) {
    Validate(v, s);
    return absl::OkStatus();
  });
  server->SetOnBeforeUpdate(
      [](const Context&, Servico& gravado, ::servico::UpdateServicoRequest& req)
          -> absl::StatusOr<std::unique_ptr<::servico::UpdateServicoResponse>> {
        if (auto st = MesclaAlteracao(gravado, req); !st.ok()) return st;
        return std::unique_ptr<::servico::UpdateServicoResponse>();
      });
  return std::shared_ptr<Service>(new Service(std::move(d), *std::move(server)));
}

absl::StatusOr<std::vector<Servico>> Service::ListaPor(
    const Context& ctx, const std::string& campo, const std::vector<std::string>& valores) const {
  ::Filter f;
  auto* c = f.add_conditions();
  c->set_field_name(campo);
  c->set_operator_(::IN);
  c->set_value(str::QuoteList(",", str::Parts(valores.begin(), valores.end())));
  auto lidos = d_.store->List(ctx, f);
  if (!lidos.ok()) return grpcutil::ErrorInternal(ToStd(lidos.status().message()));
  std::vector<Servico> out;
  out.reserve(lidos->size());
  for (const auto& m : *lidos) out.push_back(static_cast<const Servico&>(*m));
  return out;
}

// Saves the records in one call, then passes the same records to modulo_. An empty list is a
// success that touches nothing, so the import can call this for both of its lists without
// checking.
absl::Status Service::Grava(const Context& ctx, bool inserir,
                            const std::vector<Servico>& servicos) const {
  if (servicos.empty()) return absl::OkStatus();
  std::vector<const dao::Message*> registros;
  std::vector<const Servico*> gravados;
  for (const auto& s : servicos) {
    registros.push_back(&s);
    gravados.push_back(&s);
  }
  if (auto st = d_.store->Save(ctx, inserir, registros); !st.ok()) {
    return grpcutil::ErrorInternal(ToStd(st.status().message()));
  }
  return modulo_.Sincroniza(ctx, gravados);
}

absl::StatusOr<::servico::ImportServicoResponse> Service::Import(
    const Context& ctx, const ::servico::ImportServicoRequest& req) const {
  // The permission comes first: a refused user learns nothing of the list.
  if (!d_.checaPermissao) return absl::PermissionDeniedError(ToAbsl(grupousuario::kSemPermissao));
  if (auto st = d_.checaPermissao(ctx, kPermissaoImportacao); !st.ok()) return st;
  if (req.servicos().empty()) return grpcutil::ErrorInvalidArgument(kListaVazia);
  log::Info(absl::StrFormat("Iniciando importação de %d serviços", req.servicos_size()));
  auto r = ProcessarImportacao(ctx, req);
  if (!r.ok()) return r.status();
  auto* rel = r->mutable_report();
  rel->set_result(
      absl::StrFormat("Importação concluída: %d serviços importados com sucesso, %d falhas",
                      rel->success(), rel->failed()));
  return r;
}

// Works in two passes. The first normalises the rows and loads the stored services they may match;
// the second validates row by row and sorts the rows into refused, updated and new. Writing comes
// last, so a failed query or a validate_only request leaves the store untouched.
absl::StatusOr<::servico::ImportServicoResponse> Service::ProcessarImportacao(
    const Context& ctx, const ::servico::ImportServicoRequest& req) const {
  if (req.servicos().empty()) return grpcutil::ErrorInvalidArgument(kListaVazia);
  std::vector<Servico> linhas(req.servicos().begin(), req.servicos().end());
  std::vector<std::string> codigos, nomes;
  for (auto& s : linhas) {
    InputParse(s);
    if (!s.codigo().empty()) codigos.push_back(s.codigo());
    if (!s.nome().empty()) nomes.push_back(s.nome());
  }

  // The stored services the rows may match: one query by code, one by name.
  std::vector<Servico> achados;
  for (const auto& [campo, valores] : {std::pair{"codigo", &codigos}, std::pair{"nome", &nomes}}) {
    if (valores->empty()) continue;
    auto lidos = ListaPor(ctx, campo, *valores);
    if (!lidos.ok()) return lidos.status();
    for (auto& s : *lidos) achados.push_back(std::move(s));
  }
  std::map<std::string, size_t> porCodigo, porNome;
  // The maps hold positions in achados. A service found by both queries is there twice, and the
  // later copy wins: with SRV01 - CORTE at 0 from the code query and at 1 from the name query,
  // both maps point to 1, so both keys lead to the same copy.
  for (size_t i = 0; i < achados.size(); ++i) {
    if (!achados[i].codigo().empty()) porCodigo[achados[i].codigo()] = i;
    if (!achados[i].nome().empty()) porNome[achados[i].nome()] = i;
  }

  ::servico::ImportServicoResponse resp;
  auto& rel = *resp.mutable_report();
  rel.set_report_title(kTituloDaImportacao);
  auto v = validation::Validation::NewWithContext(ctx);
  std::vector<Servico> criar, alterar;
  int64_t invalidas = 0;
  for (size_t i = 0; i < linhas.size(); ++i) {
    Servico& s = linhas[i];
    const int linha = static_cast<int>(i) + 1;
    Validate(v, s);
    const std::vector<std::string> falhas = v.GetErrors();
    if (!falhas.empty()) {
      ::imports::ImportError e;
      e.set_account(Conta(linha, s));
      e.set_reason("Falha na validação");
      for (const auto& f : falhas) e.add_details(f);
      Acrescenta(rel, kGrupoInvalido, std::move(e));
      ++invalidas;
      continue;
    }
    std::optional<size_t> achado;
    // The code decides first and the name is tried when no code matches. A row with code SRV01 and
    // another service's name therefore updates SRV01.
    if (auto it = porCodigo.find(s.codigo()); it != porCodigo.end()) {
      achado = it->second;
    } else if (auto it = porNome.find(s.nome()); it != porNome.end()) {
      achado = it->second;
    }
    if (achado) {
      // A reference into achados, so a later row that matches the same service starts from these
      // changes. Four fields are taken over; id, code, slug and the rest stay as stored.
      Servico& gravado = achados[*achado];
      gravado.set_nome(s.nome());
      gravado.set_valor_unitario(s.valor_unitario());
      gravado.set_un(s.un());
      gravado.set_dias_validade(s.dias_validade());
      ::imports::ImportError e;
      e.set_account(Conta(linha, s));
      e.set_reason("Serviço já existente, será atualizado");
      e.add_details(absl::StrFormat("Código: %s", s.codigo()));
      e.add_details(absl::StrFormat("Nome: %s", s.nome()));
      e.add_details(absl::StrFormat("Valor: %.2f", s.valor_unitario()));
      // Listed in the same map as the refusals, yet it is a notice: the row counts as success, not
      // as failed.
      Acrescenta(rel, kGrupoAtualizado, std::move(e));
      alterar.push_back(gravado);
      continue;
    }
    if (s.id().empty()) s.set_id(str::Uuid());
    criar.push_back(std::move(s));
  }
  // What the report tells: rows stored (or that would be), rows refused, rows sent.
  rel.set_success(static_cast<int64_t>(criar.size() + alterar.size()));
  // A row ends in exactly one of the three groups, so success plus failed gives total: of 5 rows
  // with 1 refused, 2 matched and 2 new, the report says 4, 1 and 5.
  rel.set_failed(invalidas);
  rel.set_total(static_cast<int64_t>(linhas.size()));

  if (req.validate_only()) {
    log::Info(absl::StrFormat("Validação concluída. %d serviços para criar, %d para atualizar",
                              criar.size(), alterar.size()));
    return resp;
  }
  // New services go first; if that fails, the updates are not tried and the caller gets the error
  // instead of the report.
  if (auto st = Grava(ctx, true, criar); !st.ok()) return st;
  if (auto st = Grava(ctx, false, alterar); !st.ok()) return st;
  return resp;
}

absl::StatusOr<::servico::AlteracoesConjuntasServicoResponse> Service::ExecutarAlteracoesConjuntas(
    const Context& ctx, const ::servico::AlteracoesConjuntasServicoRequest& req) const {
  if (!req.has_filtro() || req.filtro().ids().empty()) {
    return grpcutil::ErrorInvalidArgument(kSemServicosParaAlterar);
  }
  // A group counts as sent when its id is filled, not when the message is merely present. The
  // groups are independent, and at least one is needed.
  const bool tributacao = req.has_tributacao() && !req.tributacao().id().empty();
  const bool codigoServico = req.has_codigo_servico() && !req.codigo_servico().id().empty();
  const bool cnae = !req.cnae_codigo().empty();
  if (!tributacao && !codigoServico && !cnae) {
    return grpcutil::ErrorInvalidArgument(kSemCamposParaAlterar);
  }
  ::Filter f;
  for (const auto& id : req.filtro().ids()) f.add_ids(id);
  f.set_limit(kLimiteDaAlteracaoConjunta);
  auto lidos = d_.store->List(ctx, f);
  if (!lidos.ok()) return lidos.status();
  ::servico::AlteracoesConjuntasServicoResponse resp;
  if (lidos->empty()) {
    // Finding nothing is no error: the reply carries this text and a count of 0.
    resp.set_status("Nenhum serviço encontrado");
    return resp;
  }
  std::vector<const dao::Message*> alterados;
  for (auto& m : *lidos) {
    // mutable_tributacao creates the block for a service that has none. Groups that were not sent
    // keep their stored values.
    auto* t = static_cast<Servico&>(*m).mutable_tributacao();
    if (tributacao) {
      t->set_tributacao_id(req.tributacao().id());
      t->set_tributacao_nome(req.tributacao().nome());
    }
    if (codigoServico) {
      t->set_codigo_servico_id(req.codigo_servico().id());
      t->set_codigo_servico_nome(req.codigo_servico().nome());
      t->set_codigo_servico_codigo(req.codigo_servico().codigo());
      // The value stored beside the former service code is cleared, so it does not stay on with
      // the new one.
      t->clear_codigo_nbs();
    }
    if (cnae) t->set_cnae_codigo(req.cnae_codigo());
    alterados.push_back(m.get());
  }
  if (auto st = d_.store->Save(ctx, false, alterados); !st.ok()) return st.status();
  resp.set_quantidade_alterada(static_cast<int32_t>(alterados.size()));
  resp.set_status("OK");
  return resp;
}

absl::StatusOr<::servico::CloneServicoResponse> Service::Clone(
    const Context& ctx, const ::servico::CloneServicoRequest& req) const {
  if (req.id().empty()) return grpcutil::ErrorInvalidArgument("Id não informado");
  ::servico::GetServicoRequest get;
  get.set_id(req.id());
  auto lido = server_.Get(ctx, get);
  if (!lido.ok()) return lido.status();
  if (!lido->has_servico() || lido->servico().id().empty()) {
    return grpcutil::ErrorNotFound("Serviço não encontrado");
  }
  const Servico& origem = lido->servico();
  // Fields are copied one by one, so what is not named here stays out, such as id, code and
  // creation time. A field added to Servico is not cloned until it gets a line here.
  Servico novo;
  novo.set_nome(absl::StrCat(origem.nome(), " (Clone)"));
  novo.set_dias_validade(origem.dias_validade());
  novo.set_recompra_dias(origem.recompra_dias());
  novo.set_un(origem.un());
  novo.set_valor_unitario(origem.valor_unitario());
  novo.set_categoria_id(origem.categoria_id());
  novo.set_categoria_nome(origem.categoria_nome());
  novo.set_promocao(origem.promocao());
  novo.set_situacao(origem.situacao());
  novo.set_composto(origem.composto());
  for (const auto& item : origem.composicao()) {
    auto* copia = novo.add_composicao();
    // The copied item gets an id of its own, while item_id still points to the same component as
    // the original.
    copia->set_id(str::Uuid());
    copia->set_item_id(item.item_id());
    copia->set_tipo(item.tipo());
    copia->set_nome(item.nome());
    copia->set_codigo(item.codigo());
    copia->set_quantidade(item.quantidade());
    copia->set_un(item.un());
    copia->set_valor_unitario(item.valor_unitario());
    copia->set_total(item.total());
  }
  if (origem.has_tributacao()) *novo.mutable_tributacao() = origem.tributacao();
  // Created empty: copying the block whole would give both services the same slug.
  if (origem.has_ecommerce()) novo.mutable_ecommerce();
  ::servico::CreateServicoRequest criar;
  *criar.mutable_servico() = std::move(novo);
  auto criado = server_.Create(ctx, criar);
  if (!criado.ok()) return criado.status();
  ::servico::CloneServicoResponse resp;
  *resp.mutable_servico() = std::move(*criado->mutable_servico());
  return resp;
}

app::App Service::GetApp(std::shared_ptr<Service> self) const {
  app::App a;
  a.Name = "Catálogo de serviços";
  // The lambda and the handlers get self, a shared pointer, so the Service lives as long as they
  // do.
  a.Grpc.Server = [self](api::MethodTable& table, api::Mux& mux) -> absl::Status {
    if (auto st = self->server_.generic().Register(table); !st.ok()) return st;
    const std::string base = absl::StrCat("/", kServicoService, "/");
    // The three registrations all run while the list is built, before the loop looks at the first
    // status.
    for (auto st : {api::HandleMember(table, base + "Import", self, &Service::Import),
                    api::HandleMember(table, base + "ExecutarAlteracoesConjuntas", self,
                                      &Service::ExecutarAlteracoesConjuntas),
                    api::HandleMember(table, base + "Clone", self, &Service::Clone)}) {
      if (!st.ok()) return st;
    }
    if (auto st = api::RegisterUnimplemented(table, kServicoService); !st.ok()) return st;
    return mux.RegisterService(table, kServicoService);
  };
  return a;
}

}  // namespace dv::servico
