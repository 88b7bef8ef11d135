#include "apps/vendas/pedido/relacionamento/nuvem/clientes_inativos.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/sendwindow/sendwindow.h"
#include "apps/vendas/pedido/nuvem/empresas.h"
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "base/errors.h"
#include "base/log.h"
#include "filter/builders.h"
#include "filter/validate.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::pedido::inativos {
namespace {

using ::inactivityrule::InactivityNotice;
using ::inactivityrule::InactivityRule;
using msgtemplate::Channel;

constexpr int kLimiteDeRegras = 10000;
constexpr int kPaginaDeVendas = 1000;
constexpr size_t kIdsPorConsulta = 500;
constexpr size_t kClientesNaSimulacao = 30;

// A rule of the run with the company that owns it.
struct RegraDaOrg {
  InactivityRule regra;
  std::string org;
};

std::vector<std::vector<std::string>> EmPartes(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  std::vector<std::vector<std::string>> partes;
  for (size_t i = 0; i < ids.size(); i += kIdsPorConsulta) {
    partes.emplace_back(ids.begin() + i, ids.begin() + std::min(ids.size(), i + kIdsPorConsulta));
  }
  return partes;
}

absl::Status Envolve(const absl::Status& st, std::string_view texto) {
  return dv::Wrap(st, std::string(texto));
}

// Closed sales and service orders, oldest first, page k.
::pedido::ListPedidoRequest PaginaDeVendas(int pagina) {
  ::pedido::ListPedidoRequest req;
  // Our own kind condition, not the list's default one.
  req.add_types("TIPO_ALL");
  ::Filter* f = req.mutable_filter();
  filter::Builder(f)
      .InStrings("tipo", {"ped", "os"})
      .Eq("situacao", std::string("FECHADO"))
      .OrderByAsc("createdAt")
      .OrderByAsc("id");
  f->set_limit(kPaginaDeVendas);
  f->set_skip(static_cast<int64_t>(pagina) * kPaginaDeVendas);
  return req;
}

// A criterion of the rule's sales filter that is no plain field refuses the
// rule before any listing.
absl::Status ConfereCriteriosDaVenda(const InactivityRule& regra) {
  for (const auto* lista :
       {&regra.filtro_venda().conditions(), &regra.filtro_venda().or_conditions()}) {
    for (const auto& c : *lista) {
      if (auto st = filter::ValidateFieldName(c.field_name()); !st.ok()) {
        return absl::InvalidArgumentError(
            absl::StrCat("Critério da venda inválido: ", st.message()));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace

std::string IdDoAviso(std::string_view regra, std::string_view pessoa, std::string_view pedido) {
  return str::UuidFrom(std::string(regra) + "|" + std::string(pessoa) + "|" + std::string(pedido));
}

std::string DataDeCriacao(const ::pedido::Pedido& venda) {
  return absl::FormatTime("%d/%m/%Y", types::Instante(venda.createdat()), timezone::BusinessZone());
}

::Filter FiltroDoCliente(const InactivityRule& regra) {
  ::Filter f;
  f.set_limit(static_cast<int64_t>(kIdsPorConsulta));
  bool com_situacao = false;
  if (regra.has_filtro_cliente()) {
    for (const auto& c : regra.filtro_cliente().conditions()) {
      *f.add_conditions() = c;
      com_situacao = com_situacao || c.field_name() == "status";
    }
    for (const auto& c : regra.filtro_cliente().or_conditions()) *f.add_or_conditions() = c;
  }
  if (!com_situacao) filter::Builder(&f).Eq("status", std::string("PERSON_STATUS_ACTIVE"));
  return f;
}

AvisoDaEquipe AvisoDoCaso(const InactivityRule& regra, const std::string& org,
                          const ClienteSemComprar& caso, const std::string& aviso_id,
                          const std::string& usuario) {
  const ::pedido::Pedido& v = caso.venda;
  AvisoDaEquipe a;
  a.tipoDeEvento = mensagens::kClienteSemComprar;
  a.titulo =
      absl::StrFormat("Cliente sem comprar há %d dias: %s", regra.dias(), caso.pessoa.name());
  a.corpo = absl::StrFormat("Última venda: nº %d, de %s. Regra: %s", v.numero(), DataDeCriacao(v),
                            regra.name());
  a.modulo = kModulo;
  a.origemId = aviso_id;
  a.acaoUrl = absl::StrCat(v.tipo() == "os" ? "/ordemservico" : "/pedidos", "?id=", v.id());
  a.acaoRotulo = "Ver última venda";
  a.orgId = org;
  a.usuarioId = usuario;
  return a;
}

InactivityNotice NoticiaDoCaso(const InactivityRule& regra, const ClienteSemComprar& caso,
                               absl::Time agora) {
  InactivityNotice n;
  n.set_id(IdDoAviso(regra.id(), caso.pessoa.id(), caso.venda.id()));
  types::SetTimestamp(agora, n.mutable_created_at());
  n.set_rule_id(regra.id());
  n.set_rule_name(regra.name());
  n.set_pessoa_id(caso.pessoa.id());
  n.set_pessoa_nome(caso.pessoa.name());
  n.set_pedido_id(caso.venda.id());
  n.set_pedido_numero(caso.venda.numero());
  n.set_pedido_tipo(caso.venda.tipo());
  *n.mutable_ultima_venda() = caso.venda.createdat();
  n.set_dias(regra.dias());
  return n;
}

int32_t DiasSemComprar(const ::pedido::Pedido& venda, absl::Time agora) {
  const absl::Duration d = agora - types::Instante(venda.createdat());
  absl::Duration resto;
  return static_cast<int32_t>(absl::IDivDuration(d, absl::Hours(24), &resto));
}

ClientesSemComprar::ClientesSemComprar(DependenciasDosClientesSemComprar d) : d_(std::move(d)) {}

void ClientesSemComprar::Liga(std::weak_ptr<Service> servico) { servico_ = std::move(servico); }

absl::StatusOr<std::vector<ClienteSemComprar>> ClientesSemComprar::Candidatos(
    const Context& ctx, const InactivityRule& regra, absl::Time agora, int janela) {
  auto servico = servico_.lock();
  if (!servico) return absl::UnavailableError(kServicoEncerrado);
  Service& s = *servico;
  if (s.PedidoServer == nullptr)
    return absl::FailedPreconditionError(lembretes::kSemServicoDePedidos);
  // The business zone keeps no daylight saving: calendar days are 24 hours.
  const absl::Time corte =
      absl::FromUnixSeconds(absl::ToUnixSeconds(agora)) - absl::Hours(24) * regra.dias();
  google::protobuf::Timestamp de, ate;
  types::SetTimestamp(corte - absl::Hours(24) * janela, &de);
  types::SetTimestamp(corte, &ate);

  if (auto st = ConfereCriteriosDaVenda(regra); !st.ok()) return st;
  // Each page through the documents' list, whose hook translates the
  // criteria the screens name.
  auto pagina = [&](int k, const std::function<void(::Filter*)>& mais)
      -> absl::StatusOr<std::vector<::pedido::Pedido>> {
    ::pedido::ListPedidoRequest req = PaginaDeVendas(k);
    mais(req.mutable_filter());
    if (regra.has_filtro_venda()) AplicaFiltroSalvo(req.mutable_filter(), regra.filtro_venda());
    auto r = s.PedidoServer->List(ctx, req);
    if (!r.ok()) return r.status();
    const auto& lista = static_cast<const ::pedido::ListPedidoResponse&>(**r).pedidolist();
    return std::vector<::pedido::Pedido>(lista.begin(), lista.end());
  };

  std::map<std::string, ::pedido::Pedido> ultima;
  for (int k = 0;; ++k) {
    auto vendas = pagina(
        k, [&](::Filter* f) { filter::Builder(f).Gte("createdAt", de).Lt("createdAt", ate); });
    if (!vendas.ok()) return Envolve(vendas.status(), "falha ao buscar as vendas do período");
    for (auto& v : *vendas) {
      if (v.pessoa().id().empty()) continue;
      const std::string id = v.pessoa().id();
      ultima[id] = std::move(v);
    }
    if (vendas->size() < static_cast<size_t>(kPaginaDeVendas)) break;
  }

  std::vector<std::string> ids;
  for (const auto& [id, _] : ultima) ids.push_back(id);
  for (const auto& parte : EmPartes(ids)) {
    for (int k = 0;; ++k) {
      auto vendas = pagina(k, [&](::Filter* f) {
        filter::Builder(f).InStrings("pessoa.id", parte).Gte("createdAt", ate);
      });
      if (!vendas.ok()) return Envolve(vendas.status(), "falha ao buscar quem comprou de novo");
      for (const auto& v : *vendas) ultima.erase(v.pessoa().id());
      if (vendas->size() < static_cast<size_t>(kPaginaDeVendas)) break;
    }
  }

  ids.clear();
  for (const auto& [id, _] : ultima) ids.push_back(id);
  std::vector<ClienteSemComprar> out;
  for (const auto& parte : EmPartes(ids)) {
    ::person::ListRequest req;
    for (const auto& id : parte) req.add_ids(id);
    *req.mutable_filter() = FiltroDoCliente(regra);
    // The rule's filter carries the status it asks for.
    req.set_ignore_default_status(true);
    auto r = s.personClient->List(ctx, req);
    if (!r.ok()) return Envolve(r.status(), "falha ao listar os clientes da regra");
    for (const auto& p : r->person_list()) {
      auto it = ultima.find(p.id());
      if (it == ultima.end()) continue;
      out.push_back({p, it->second});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return types::Instante(a.venda.createdat()) < types::Instante(b.venda.createdat());
  });
  return out;
}

absl::StatusOr<std::map<std::string, std::string>> ClientesSemComprar::UsuariosDosVendedores(
    const Context& ctx, Service& s, const std::vector<ClienteSemComprar>& casos) {
  std::vector<std::string> vendedores;
  for (const auto& c : casos) {
    const std::string& v = c.pessoa.cliente().vendedor_id();
    if (!v.empty() && std::find(vendedores.begin(), vendedores.end(), v) == vendedores.end()) {
      vendedores.push_back(v);
    }
  }
  std::map<std::string, std::string> usuario_do_vendedor;
  for (size_t i = 0; i < vendedores.size(); i += kIdsPorConsulta) {
    ::person::ListRequest req;
    for (size_t j = i; j < std::min(vendedores.size(), i + kIdsPorConsulta); ++j) {
      req.add_ids(vendedores[j]);
    }
    req.mutable_filter()->set_limit(static_cast<int64_t>(kIdsPorConsulta));
    auto r = s.personClient->List(ctx, req);
    if (!r.ok()) return Envolve(r.status(), "falha ao buscar os vendedores dos clientes");
    for (const auto& p : r->person_list()) {
      if (!p.usuario_id().empty()) usuario_do_vendedor[p.id()] = p.usuario_id();
    }
  }
  std::map<std::string, std::string> out;
  for (const auto& c : casos) {
    auto it = usuario_do_vendedor.find(c.pessoa.cliente().vendedor_id());
    if (it != usuario_do_vendedor.end()) out[c.pessoa.id()] = it->second;
  }
  return out;
}

absl::StatusOr<int> ClientesSemComprar::AvisaPelaRegra(const Context& ctx, const std::string& org,
                                                       const InactivityRule& regra,
                                                       absl::Time agora,
                                                       lembretes::ModelosDoLembrete& cache) {
  auto casos = Candidatos(ctx, regra, agora, kJanelaDaRodada);
  if (!casos.ok()) return casos.status();
  std::map<std::string, std::string> usuarios;
  if (regra.destinatario() == ::inactivityrule::DESTINATARIO_VENDEDOR && !casos->empty()) {
    auto servico = servico_.lock();
    if (!servico) return absl::UnavailableError(kServicoEncerrado);
    auto u = UsuariosDosVendedores(ctx, *servico, *casos);
    if (!u.ok()) return u.status();
    usuarios = *std::move(u);
  }
  int novos = 0;
  for (const auto& caso : *casos) {
    InactivityNotice aviso = NoticiaDoCaso(regra, caso, agora);
    if (auto st = d_.avisos->Create(ctx, aviso); !st.ok()) {
      // An earlier run recorded this case: nothing more to do for it.
      if (dv::Is(st, dao::ErrRecordExists)) continue;
      log::Error("cliente sem comprar: falha ao gravar o aviso",
                 {log::Err(st), {"pedidoId", caso.venda.id()}});
      continue;
    }
    const auto u = usuarios.find(caso.pessoa.id());
    const AvisoDaEquipe a =
        AvisoDoCaso(regra, org, caso, aviso.id(), u == usuarios.end() ? "" : u->second);
    if (d_.avisa) {
      d_.avisa(ctx, a);
    } else {
      log::Warn("cliente sem comprar: aviso à equipe descartado, sem serviço de notificações",
                {{"avisoId", aviso.id()}});
    }
    if (regra.avisa_cliente()) AvisaOCliente(ctx, org, regra, caso, aviso, cache);
    ++novos;
  }
  return novos;
}

void ClientesSemComprar::AvisaOCliente(const Context& ctx, const std::string& org,
                                       const InactivityRule& regra, const ClienteSemComprar& caso,
                                       InactivityNotice& aviso,
                                       lembretes::ModelosDoLembrete& cache) {
  auto dados = std::make_shared<const mensagens::ClienteSemComprarMensagemData>(
      mensagens::BuildClienteSemComprarMensagemData(ctx, d_.remetente, caso.venda, regra.dias()));
  auto enviado = MandaAoCliente(ctx, org, caso.venda, mensagens::kClienteSemComprar, cache,
                                tpl::ToValueOwned(*dados, dados));
  if (enviado.ok() && !enviado->canal.empty()) {
    aviso.set_canal_cliente(enviado->canal);
  } else if (enviado.ok()) {
    aviso.set_falha_cliente(kSemContato);
  } else if (grpcutil::ErrorIsBusinessRule(enviado.status())) {
    aviso.set_falha_cliente(grpcutil::ErrorMessage(enviado.status()));
    log::Warn("cliente sem comprar: envio ao cliente recusado",
              {log::Err(enviado.status()), {"pedidoId", caso.venda.id()}});
  } else {
    aviso.set_falha_cliente(kFalhaInternaNoEnvio);
    log::Error("cliente sem comprar: falha ao enviar ao cliente",
               {log::Err(enviado.status()), {"pedidoId", caso.venda.id()}});
  }
  if (auto st = d_.avisos->Update(ctx, aviso, {"canalCliente", "falhaCliente"}); !st.ok()) {
    log::Error("cliente sem comprar: falha ao anotar o envio ao cliente no aviso",
               {log::Err(st), {"avisoId", aviso.id()}});
  }
}

absl::StatusOr<EnvioAoCliente> ClientesSemComprar::MandaAoCliente(
    const Context& ctx, const std::string& org, const ::pedido::Pedido& venda,
    const std::string& chave, lembretes::ModelosDoLembrete& cache, const tpl::Value& dados) {
  EnvioAoCliente out;
  std::tie(out.canal, out.destino) = DestinoDaRecompra(venda);
  if (out.canal.empty()) return out;
  if (d_.mensagens == nullptr || !d_.mensagens->Disponivel()) {
    return absl::FailedPreconditionError(kMensagensNaoIniciadas);
  }
  auto servico = servico_.lock();
  const Context interno =
      models::SetInternalRequest(ctx, servico ? servico->tokenInterno : models::TokenInterno());
  if (out.canal == "email") {
    auto modelo = cache.Modelo(ctx, org, chave, Channel::CHANNEL_EMAIL);
    if (!modelo.ok()) return modelo.status();
    auto m = msgtemplate::RenderRecord(&*modelo, dados);
    if (!m.ok()) return m.status();
    auto id = d_.mensagens->SendMail(interno, {out.destino,
                                               venda.pessoa().nome(),
                                               m->assunto,
                                               m->conteudo,
                                               {},
                                               modelo->integration_id()});
    if (!id.ok()) return id.status();
    out.mensagemId = *std::move(id);
    return out;
  }
  // WhatsApp: the account of the company's default template, else its
  // default account; an official one sends only the template approved for it.
  auto modelo = cache.Modelo(ctx, org, chave, Channel::CHANNEL_WHATSAPP);
  if (!modelo.ok()) return modelo.status();
  auto conta = d_.mensagens->ContaWhatsAppDoEnvio(interno, modelo->integration_id());
  if (!conta.ok()) return conta.status();
  WhatsAppDoEnvio w{.para = out.destino, .integracaoId = conta->id};
  if (conta->oficial) {
    auto oficial = cache.Modelo(ctx, org, chave, Channel::CHANNEL_WHATSAPP_OFFICIAL);
    if (!oficial.ok()) return oficial.status();
    auto m = lembretes::MensagemOficialDaConta(*oficial, conta->id, dados);
    if (!m.ok()) return m.status();
    w.oficial = *std::move(m);
  } else {
    auto m = msgtemplate::RenderRecord(&*modelo, dados);
    if (!m.ok()) return m.status();
    w.conteudo = std::move(m->conteudo);
  }
  auto id = d_.mensagens->SendWhatsApp(interno, w);
  if (!id.ok()) return id.status();
  out.mensagemId = *std::move(id);
  return out;
}

absl::Status ClientesSemComprar::AvisaClientesSemComprar(const Context&) {
  if (d_.regras == nullptr || d_.avisos == nullptr) {
    return absl::FailedPreconditionError(kSemDaos);
  }
  auto servico = servico_.lock();
  if (!servico) return absl::UnavailableError(kServicoEncerrado);
  const models::TokenInterno token = servico->tokenInterno;
  servico.reset();
  // The run walks every company: the caller's own (the job runner's request
  // carries one) must not narrow the listing of the rules.
  const Context ctx = models::SetInternalRequest(Background(), token);

  auto* meta = dynamic_cast<dao::MetadataCrud*>(d_.regras.get());
  if (meta == nullptr) return absl::FailedPreconditionError(kRegrasSemMetadata);
  ::Filter f;
  f.set_limit(kLimiteDeRegras);
  filter::Builder(&f)
      .Eq("situacao", std::string("SITUACAO_ATIVO"))
      .OrderByAsc("createdAt")
      .OrderByAsc("id");
  auto lidas = meta->ListWithMeta(models::TodasAsOrganizacoes(ctx), f);
  if (!lidas.ok()) {
    return Envolve(lidas.status(), "erro ao listar as regras de cliente sem comprar");
  }
  std::vector<RegraDaOrg> regras;
  std::vector<std::string> ids;
  for (const auto& r : *lidas) {
    const auto* regra = dynamic_cast<const InactivityRule*>(r.record.get());
    if (regra == nullptr || r.tenant_id.empty()) continue;
    regras.push_back({*regra, r.tenant_id});
    if (std::find(ids.begin(), ids.end(), r.tenant_id) == ids.end()) ids.push_back(r.tenant_id);
  }
  if (regras.empty()) return absl::OkStatus();

  if (!d_.orgs) return absl::FailedPreconditionError(kSemServicoDeOrganizacoes);
  ::org::ListOrgRequest pedido_orgs;
  for (const auto& id : ids) pedido_orgs.add_ids(id);
  pedido_orgs.set_status(::org::STATUS_ACTIVE);
  pedido_orgs.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
  auto ativas = d_.orgs(ctx, pedido_orgs);
  if (!ativas.ok()) {
    return Envolve(ativas.status(),
                   "erro ao buscar as organizações das regras de cliente sem comprar");
  }
  std::map<std::string, ::org::Org> orgs;
  for (auto& o : *ativas) {
    // Only the companies asked for, and only active ones.
    if (o.id().empty() || o.status() != ::org::STATUS_ACTIVE) continue;
    if (std::find(ids.begin(), ids.end(), o.id()) == ids.end()) continue;
    orgs.emplace(o.id(), std::move(o));
  }

  const absl::Time agora = Agora();
  const bool envio_permitido =
      d_.envioPermitidoAgora ? d_.envioPermitidoAgora() : sendwindow::AllowsNow();
  lembretes::ModelosDoLembrete cache(d_.modelos.get());
  int avisados = 0;
  for (const auto& [regra, org] : regras) {
    auto it = orgs.find(org);
    if (it == orgs.end()) continue;
    // A later run, inside the window, catches up.
    if (regra.avisa_cliente() && !envio_permitido) continue;
    const Context da_org =
        models::SetInternalRequest(models::SetOrgInContext(ctx, &it->second), token);
    auto n = AvisaPelaRegra(da_org, org, regra, agora, cache);
    if (!n.ok()) {
      log::Error("cliente sem comprar: falha ao rodar a regra",
                 {log::Err(n.status()), {"org", org}, {"regra", regra.name()}});
      continue;
    }
    avisados += *n;
  }
  log::Info("cliente sem comprar: varredura concluida",
            {{"regras", regras.size()}, {"avisados", avisados}});
  return absl::OkStatus();
}

absl::StatusOr<::pedido::SimulaClienteSemComprarResponse>
ClientesSemComprar::SimulaClienteSemComprar(const Context& ctx,
                                            const ::pedido::SimulaClienteSemComprarRequest& req) {
  if (!req.has_inactivity_rule()) return absl::InvalidArgumentError(kSemRegraASimular);
  if (models::GetOrgFromContext(ctx).id().empty()) {
    return absl::InternalError(kSimulacaoSemOrg);
  }
  InactivityRule regra = req.inactivity_rule();
  inactivityrule::InputParse(ctx, &regra);
  auto v = validation::Validation::NewWithContext(ctx);
  inactivityrule::OnValidate(v, regra, d_.catalogo);
  if (auto st = v.InvalidArgument(); !st.ok()) return st;
  auto servico = servico_.lock();
  if (!servico) return absl::UnavailableError(kServicoEncerrado);
  const Context interno = models::SetInternalRequest(ctx, servico->tokenInterno);
  servico.reset();
  const absl::Time agora = Agora();
  auto casos = Candidatos(interno, regra, agora, kJanelaDaSimulacao);
  if (!casos.ok()) {
    if (grpcutil::ErrorIsBusinessRule(casos.status())) return casos.status();
    return absl::InternalError(grpcutil::ErrorMessage(casos.status()));
  }
  ::pedido::SimulaClienteSemComprarResponse out;
  out.set_total(static_cast<int32_t>(casos->size()));
  for (size_t i = 0; i < casos->size() && i < kClientesNaSimulacao; ++i) {
    const ClienteSemComprar& c = (*casos)[i];
    auto* item = out.add_clientes();
    item->set_pessoa_id(c.pessoa.id());
    item->set_nome(c.pessoa.name());
    item->set_pedido_id(c.venda.id());
    item->set_tipo(c.venda.tipo());
    item->set_numero(c.venda.numero());
    *item->mutable_ultima_venda() = c.venda.createdat();
    item->set_dias_sem_comprar(DiasSemComprar(c.venda, agora));
  }
  return out;
}

MontaParte ParteDosClientesSemComprar(std::shared_ptr<ClientesSemComprar> inativos) {
  return [inativos = std::move(inativos)](std::weak_ptr<Service> servico) {
    inativos->Liga(servico);
    Parte p;
    p.operacoes = [inativos](api::MethodTable& table, const std::string& svc) -> absl::Status {
      return table.Handle<::pedido::SimulaClienteSemComprarRequest,
                          ::pedido::SimulaClienteSemComprarResponse>(
          svc + "SimulaClienteSemComprar",
          [inativos](Context& ctx, const ::pedido::SimulaClienteSemComprarRequest& r) {
            return inativos->SimulaClienteSemComprar(ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido::inativos
