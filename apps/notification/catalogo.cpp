/*
 * Holds the catalogue of notification events and the sender that other modules use to publish
 * notices. Catalogo starts with the built-in table and lets later registrations add or replace
 * entries, under a reader-writer lock. Notificador turns an Input into a Notification and hands it
 * to the service. Notify publishes directly, while NotifyOnce first asks the catalogue whether the
 * event keeps history and then searches the stored notices for an equal one. Publishing returns
 * nothing to the caller: refusals and failures end in the log.
 */
#include "apps/notification/catalogo.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"
#include "filter/builders.h"
#include "models/context_helpers.h"

namespace dv::notification {
namespace {

namespace pb = ::apps::notification;

// Short names for the channels, so that the rows of the table below stay readable.
constexpr pb::Channel kInApp = pb::CHANNEL_IN_APP;
constexpr pb::Channel kEmail = pb::CHANNEL_EMAIL;
constexpr pb::Channel kWebPush = pb::CHANNEL_WEB_PUSH;
constexpr pb::Channel kPush = pb::CHANNEL_PUSH;

// How many stored notices of one event and source the repeat check compares.
constexpr int kLimiteDaConferencia = 20;

// One row of the built-in table. Rows are filled by position, so the order of these fields is part
// of the table: moving one means changing all the rows.
struct Linha {
  const char* evento;
  const char* nome;
  const char* grupo;
  pb::Category categoria;
  pb::Priority prioridade;
  // Owned: an initializer_list member would point at arrays that die with
  // the table's initialiser.
  std::vector<pb::Channel> canais;
  // Whether the event starts switched on, copied to default_enabled.
  bool ligado;
  const char* permissao;  // "" for none
  pb::Scope escopo;
  bool so_sistema;
  const char* descricao;
};

// Shared by the three pipeline-stage events (order, service order and quote), whose descriptions
// are the same.
constexpr char kNaEtapa[] =
    "Avisa quando uma regra de automação da etapa manda avisar a equipe: o documento entrou na "
    "etapa ou ficou parado nela.";

// Copies a row into the protobuf item. The setters copy the text and the channels, so the item
// does not depend on the row, which is destroyed when ItensPadrao returns.
Item Entrada(const Linha& l) {
  Item i;
  i.set_event_type(l.evento);
  i.set_name(l.nome);
  i.set_description(l.descricao);
  i.set_group_name(l.grupo);
  i.set_category(l.categoria);
  i.set_priority(l.prioridade);
  // Channels are appended in the row's order; a row with no channels would give an item that
  // TransientEvent reports as transient.
  for (pb::Channel c : l.canais) i.add_default_channels(c);
  i.set_default_enabled(l.ligado);
  i.set_permission(l.permissao);
  i.set_scope(l.escopo);
  i.set_system_only(l.so_sistema);
  return i;
}

}  // namespace

// Builds the default entries in table order, which is also the order Items returns them in. The
// event type is the key: if two rows shared one, Register would keep the last of them in the first
// one's position.
std::vector<Item> ItensPadrao() {
  // Each row includes the in-app channel, so no default event is transient and NotifyOnce can
  // check them all for repeats. Two start switched off, the received payment and the closed order.
  // The three announcement rows (the two "comunicado" events and the maintenance one) have no
  // permission, a platform or reseller scope, and so_sistema false; the others are organisation
  // events with a permission. A new row must fill the fields in the order of Linha.
  const std::vector<Linha> linhas = {
      {"financeiro.conta.vencendo",
       "Conta a vencer",
       "Financeiro",
       pb::CATEGORY_FINANCIAL,
       pb::PRIORITY_NORMAL,
       {kInApp, kEmail},
       true,
       "financeiro.contas_pagar.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando uma conta a pagar ou a receber esta perto do vencimento."},
      {"financeiro.conta.vencida",
       "Conta vencida",
       "Financeiro",
       pb::CATEGORY_FINANCIAL,
       pb::PRIORITY_HIGH,
       {kInApp, kEmail, kWebPush, kPush},
       true,
       "financeiro.contas_pagar.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando uma conta passa do vencimento sem baixa."},
      {"financeiro.pagamento.recebido",
       "Pagamento recebido",
       "Financeiro",
       pb::CATEGORY_FINANCIAL,
       pb::PRIORITY_NORMAL,
       {kInApp},
       false,
       "financeiro.contas_receber.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando uma conta a receber e baixada."},
      {"fiscal.nfe.rejeitada",
       "Nota rejeitada",
       "Fiscal",
       pb::CATEGORY_FISCAL,
       pb::PRIORITY_HIGH,
       {kInApp, kWebPush, kPush},
       true,
       "dfe.nfe.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando a SEFAZ rejeita uma NF-e ou NFC-e."},
      {"fiscal.nfse.processada",
       "Resultado da NFS-e em processamento",
       "Fiscal",
       pb::CATEGORY_FISCAL,
       pb::PRIORITY_HIGH,
       {kInApp, kWebPush, kPush},
       true,
       "dfe.nfse.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa se a NFS-e que ficou em processamento, porque a prefeitura ou o padrão nacional "
       "demorou para responder, foi autorizada ou rejeitada."},
      {"fiscal.nfe_entrada.importada",
       "Nota de entrada baixada da SEFAZ",
       "Fiscal",
       pb::CATEGORY_FISCAL,
       pb::PRIORITY_NORMAL,
       {kInApp, kWebPush, kPush},
       true,
       "dfe.entrada.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando a busca automatica traz notas emitidas contra o CNPJ da empresa. Cada "
       "rodada da busca gera um aviso so, com o total das notas que chegaram."},
      {"fiscal.certificado.vencendo",
       "Certificado digital vencendo",
       "Fiscal",
       pb::CATEGORY_FISCAL,
       pb::PRIORITY_URGENT,
       {kInApp, kEmail, kWebPush, kPush},
       true,
       "sistema.config.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa com antecedencia que o certificado usado na emissao vai expirar."},
      {"fiscal.certificado.baixado",
       "Certificado digital baixado",
       "Fiscal",
       pb::CATEGORY_FISCAL,
       pb::PRIORITY_URGENT,
       {kInApp, kEmail, kWebPush, kPush},
       true,
       "sistema.config.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando alguem baixa o arquivo do certificado digital da empresa."},
      {"vendas.pagamento.online",
       "Pagamento online de pedido",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_HIGH,
       {kInApp, kEmail, kWebPush, kPush},
       true,
       "vendas.pedido.pagamento_online_consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando o cliente paga pelo cartão, pix ou boleto um pedido, orçamento, carrinho, "
       "conta a receber ou autorização."},
      {"vendas.contrato.pagamento_online",
       "Pagamento online de contrato",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_HIGH,
       {kInApp, kEmail, kWebPush, kPush},
       true,
       "vendas.pedido.pagamento_online_consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando o cliente paga um contrato pelo cartão, pix ou boleto."},
      {"vendas.os.pagamento_online",
       "Pagamento online de ordem de serviço",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_HIGH,
       {kInApp, kEmail, kWebPush, kPush},
       true,
       "vendas.pedido.pagamento_online_consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando o cliente paga uma ordem de serviço pelo cartão, pix ou boleto."},
      {"vendas.orcamento.vencendo",
       "Orçamento vencendo",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp, kEmail},
       true,
       "vendas.orcamento.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa sobre as propostas em aberto que estão perto do prazo de validade ou ja passaram "
       "dele."},
      {"vendas.pedido.recompra",
       "Lembrete de recompra",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp},
       true,
       "vendas.pedido.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando chega a data de lembrar o cliente de comprar de novo um produto ou serviço "
       "vendido."},
      {"vendas.cliente.sem_comprar",
       "Cliente sem comprar",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp},
       true,
       "vendas.pedido.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando um cliente completa, sem comprar de novo, os dias de uma regra de Avisos de "
       "cliente sem comprar."},
      {"vendas.orcamento.visualizado",
       "Cliente abriu o orçamento",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp, kWebPush, kPush},
       true,
       "vendas.orcamento.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando o cliente abre o orçamento pelo link recebido, uma vez por dia."},
      {"vendas.orcamento.resposta",
       "Resposta do cliente ao orçamento",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_HIGH,
       {kInApp, kEmail, kWebPush, kPush},
       true,
       "vendas.orcamento.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando o cliente aprova, pede ajuste ou conversa, recusa ou pede mais prazo pelo "
       "link do orçamento."},
      {"vendas.pedido.na_etapa",
       "Pedido na etapa do pipeline",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp, kWebPush, kPush},
       true,
       "vendas.pedido.consulta",
       pb::SCOPE_ORG,
       true,
       kNaEtapa},
      {"vendas.os.na_etapa",
       "Ordem de serviço na etapa do pipeline",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp, kWebPush, kPush},
       true,
       "vendas.os.consulta",
       pb::SCOPE_ORG,
       true,
       kNaEtapa},
      {"vendas.orcamento.na_etapa",
       "Orçamento na etapa do pipeline",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp, kWebPush, kPush},
       true,
       "vendas.orcamento.consulta",
       pb::SCOPE_ORG,
       true,
       kNaEtapa},
      {"vendas.pedido.fechado",
       "Pedido fechado",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp},
       false,
       "vendas.pedido.relatorio",
       pb::SCOPE_ORG,
       true,
       "Avisa quando um pedido e fechado."},
      {"vendas.meta.atingida",
       "Meta batida",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp},
       true,
       "goal.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando um vendedor atinge a meta do periodo."},
      {"vendas.marketplace.anuncio",
       "Anúncio alterado pelo marketplace",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp},
       true,
       "vendas.marketplace.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando o marketplace pausa, encerra ou reativa um anúncio por conta própria."},
      {"vendas.marketplace.pedido",
       "Venda no marketplace",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp},
       true,
       "vendas.marketplace.consulta",
       pb::SCOPE_ORG,
       true,
       "Avisa quando uma venda feita no marketplace entra como pedido."},
      {"vendas.carteirinha.foto_enviada",
       "Foto de carteirinha para conferir",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp, kEmail},
       true,
       "vendas.carteirinha.altera",
       pb::SCOPE_ORG,
       true,
       "Avisa quando o cliente envia a foto da carteirinha pelo portal e ela fica aguardando "
       "conferencia."},
      {"vendas.contrato.reajuste",
       "Contratos em mês de reajuste",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp, kEmail},
       true,
       "vendas.contract.altera",
       pb::SCOPE_ORG,
       true,
       "Avisa no comeco do mes quais contratos completam aniversario no mes seguinte, quando cabe "
       "rever o valor."},
      {"vendas.autorizacao.portal",
       "Autorização pedida pelo portal",
       "Vendas",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {kInApp},
       true,
       "vendas.authorizedsales.altera",
       pb::SCOPE_ORG,
       true,
       "Avisa quando o cliente pede uma autorização pelo portal. Ela nasce pendente e vale "
       "depois do pagamento."},
      {"plataforma.comunicado",
       "Comunicado da plataforma",
       "Plataforma",
       pb::CATEGORY_SYSTEM,
       pb::PRIORITY_NORMAL,
       {kInApp},
       true,
       "",
       pb::SCOPE_PLATFORM,
       false,
       "Avisos publicados pela Tavimore para quem usa o sistema."},
      {"revenda.comunicado",
       "Comunicado da revenda",
       "Plataforma",
       pb::CATEGORY_SYSTEM,
       pb::PRIORITY_NORMAL,
       {kInApp},
       true,
       "",
       pb::SCOPE_RESELLER,
       false,
       "Avisos publicados pela revenda que atende a empresa."},
      {"revenda.cliente.inativo",
       "Cliente parou de usar",
       "Plataforma",
       pb::CATEGORY_SYSTEM,
       pb::PRIORITY_HIGH,
       {kInApp, kEmail},
       true,
       "org.revendaclientes",
       pb::SCOPE_ORG,
       true,
       "Avisa quando um cliente com contrato ativo passa do prazo sem ninguem acessar o "
       "sistema."},
      {"plataforma.manutencao",
       "Manutencao programada",
       "Plataforma",
       pb::CATEGORY_SYSTEM,
       pb::PRIORITY_HIGH,
       {kInApp},
       true,
       "",
       pb::SCOPE_PLATFORM,
       false,
       "Avisa sobre janelas de manutencao que podem afetar o uso."},
      {"integracoes.whatsapp.desconectado",
       "WhatsApp desconectado",
       "Integrações",
       pb::CATEGORY_ERROR,
       pb::PRIORITY_HIGH,
       {kInApp, kEmail, kWebPush, kPush},
       true,
       "integrations.altera",
       pb::SCOPE_ORG,
       true,
       "Avisa quando o WhatsApp encerra a sessão de um número conectado por QR Code e ela não "
       "volta sozinha: é preciso ler o QR Code de novo."},
  };
  std::vector<Item> out;
  out.reserve(linhas.size());
  // Converted one by one in order; the reserve above avoids moving the items as the vector grows.
  for (const Linha& l : linhas) out.push_back(Entrada(l));
  return out;
}

// The defaults go in first, so a module that registers the same event type later replaces the
// default entry.
Catalogo::Catalogo() { Register(ItensPadrao()); }

// Adds or replaces entries by event type. `posicao_` maps an event type to its index in `itens_`,
// and the two must change together. With entries A and B stored, registering C puts it at index 2,
// and registering A again swaps what index 0 holds. Entries are not removed here, so the indexes
// stay valid.
void Catalogo::Register(const std::vector<Item>& items) {
  // Exclusive for the whole batch, so a reader sees either none or all of the items registered in
  // one call.
  std::unique_lock lock(mu_);
  for (const Item& i : items) {
    // An item without an event type has no key to be found by and is skipped without an error.
    if (i.event_type().empty()) continue;
    // Stored as a shared pointer to a const item. A replacement swaps the pointer and leaves the
    // old item alone, so a caller that already holds it goes on reading a complete, unchanged
    // entry.
    auto entrada = std::make_shared<const Item>(i);
    if (auto it = posicao_.find(i.event_type()); it != posicao_.end()) {
      // The entry keeps its place in the list, so replacing a default does not reorder what Items
      // returns.
      itens_[it->second] = std::move(entrada);
      continue;
    }
    // The current size is the index the item is about to get, so it must be read before the
    // push_back below.
    posicao_.emplace(i.event_type(), itens_.size());
    itens_.push_back(std::move(entrada));
  }
}

// Answers null for an unknown event type, so callers have to test the result. The returned pointer
// shares ownership and stays valid after the lock is released, even if the entry is replaced
// meanwhile.
std::shared_ptr<const Item> Catalogo::GetCatalogItem(std::string_view event_type) const {
  std::shared_lock lock(mu_);
  auto it = posicao_.find(event_type);
  return it == posicao_.end() ? nullptr : itens_[it->second];
}

// Tells whether an event leaves no inbox history, that is, whether its default channels lack the
// in-app one. Channels e-mail and push give true; in-app and e-mail give false. An item with no
// channels at all gives true as well.
bool Catalogo::TransientEvent(std::string_view event_type) const {
  auto item = GetCatalogItem(event_type);
  // An unknown event is treated as one with history, so NotifyOnce still makes its repeat check
  // for it.
  if (!item) return false;
  // No lock is held here: GetCatalogItem took and released it, and the item it returned does not
  // change.
  for (int c : item->default_channels())
    if (c == pb::CHANNEL_IN_APP) return false;
  return true;
}

// Returns copies in registration order, so the caller may alter or keep them without touching the
// catalogue.
std::vector<Item> Catalogo::Items() const {
  std::shared_lock lock(mu_);
  std::vector<Item> out;
  out.reserve(itens_.size());
  for (const auto& i : itens_) out.push_back(*i);
  return out;
}

// The service may be null, in which case notices are dropped with a warning. A hook, when given,
// receives the notices in place of the service.
Notificador::Notificador(std::shared_ptr<const Catalogo> catalogo, std::shared_ptr<Servico> servico,
                         models::TokenInterno token, NotifyHook hook)
    : catalogo_(std::move(catalogo)),
      servico_(std::move(servico)),
      token_(std::move(token)),
      hook_(std::move(hook)) {}

// Publishes without reporting back: the caller's own operation goes on whether or not the notice
// could be sent. Exceptions raised while publishing are turned into log lines here, and failure
// statuses are logged inside Publica.
void Notificador::Notify(const Context& ctx, Input in) const {
  // The hook takes the place of the whole publication, so it also receives inputs that Publica
  // would drop, such as one without a title.
  if (hook_) {
    hook_(ctx, in);
    return;
  }
  try {
    // Passed by reference and not moved, because the handlers below still read the event type.
    Publica(ctx, in);
  } catch (const std::exception& e) {
    log::Error("panic ao publicar notificacao", {{"eventType", in.EventType}, {"panic", e.what()}});
  } catch (...) {
    log::Error("panic ao publicar notificacao",
               {{"eventType", in.EventType}, {"panic", "falha desconhecida"}});
  }
}

// Checks the input, prepares an internal context for the right organisation, copies the fields
// into a Notification and hands it to the service. The order of the checks decides which warning
// is logged: a missing service is reported before an incomplete notice.
void Notificador::Publica(const Context& ctx, const Input& in) const {
  if (!servico_) {
    log::Warn("modulo de notificacao ainda nao iniciado; aviso descartado",
              {{"eventType", in.EventType}});
    return;
  }
  // Both are required: the event type is what the catalogue and the repeat check work with, and
  // the title is half of what the repeat check compares.
  if (in.EventType.empty() || in.Title.empty()) {
    log::Warn("notificacao sem evento ou titulo; aviso descartado");
    return;
  }
  // The token marks the request as internal. The result goes into a new context, so the caller's
  // own context does not gain that mark.
  Context c = models::SetInternalRequest(ctx, token_);
  // The input's organisation wins over the one in the context; when it is empty, the context's
  // stays in force.
  if (!in.OrgID.empty()) c = models::AddCtxValue(c, "org", in.OrgID);
  ::apps::notification::Notification n;
  n.set_scope(in.Scope);
  n.set_event_type(in.EventType);
  n.set_title(in.Title);
  n.set_body(in.Body);
  n.set_category(in.Category);
  n.set_priority(in.Priority);
  n.set_source_module(in.SourceModule);
  n.set_source_id(in.SourceId);
  n.set_action_url(in.ActionUrl);
  n.set_action_label(in.ActionLabel);
  // The audience is copied only when given, so an absent one leaves the field unset rather than
  // set to an empty message.
  if (in.Audience) *n.mutable_audience() = *in.Audience;
  // These are the channels chosen for this notice; with none given, the list goes to the service
  // empty.
  for (auto canal : in.Channels) n.add_channels(canal);
  n.set_origin_org_id(in.OrgID);
  // The push options travel beside the notification because they are not among its fields. A
  // failure is logged and goes no further, so the caller cannot tell it from a success.
  if (auto st = servico_->Publish(c, std::move(n), in.Push); !st.ok())
    log::Error("falha ao publicar notificacao", {log::Err(st), {"eventType", in.EventType}});
}

// Publishes unless an equal notice is already stored. A repeat is the same event and source with
// the same title and body, so a job that runs again over the same facts does not send them twice.
void Notificador::NotifyOnce(const Context& ctx, Input in) const {
  // Tested before the repeat check, so the hook receives each call, repeats included.
  if (hook_) {
    hook_(ctx, in);
    return;
  }
  // A transient event leaves no stored notices to compare with. The check could not find a repeat,
  // so the notice goes out with a warning. Without a catalogue this test is skipped and the repeat
  // check runs.
  if (catalogo_ && catalogo_->TransientEvent(in.EventType)) {
    log::Warn(
        "evento sem caixa de entrada nao guarda historico; NotifyOnce publica sem conferir "
        "repeticao",
        {{"eventType", in.EventType}});
    Notify(ctx, std::move(in));
    return;
  }
  // The search must look in the organisation the notice will be published for. With the caller's
  // context alone, an input meant for another organisation would be compared with the wrong
  // notices.
  const Context na_org = in.OrgID.empty() ? ctx : models::AddCtxValue(ctx, "org", in.OrgID);
  // A repeat is dropped without a log line, since it is the expected outcome of calling again with
  // the same input.
  if (JaAvisado(na_org, in)) return;
  Notify(ctx, std::move(in));
}

// Searches the stored notices of the same event and source for one with the same text. Whenever it
// cannot decide, it answers false and the notice is published.
bool Notificador::JaAvisado(const Context& ctx, const Input& in) const {
  // Without a source id nothing ties the notice to one fact, so it is never taken for a repeat. A
  // missing service is left for Publica to report.
  if (!servico_ || in.SourceId.empty()) return false;
  ::Filter f;
  f.set_limit(kLimiteDaConferencia);
  // The query narrows by event and source; the text is compared below, on the notices it returns.
  filter::Builder(&f).Eq("eventType", in.EventType).Eq("sourceId", in.SourceId);
  // Read as an internal request, like the publication itself, with the organisation chosen in
  // NotifyOnce kept in the context.
  auto lista = servico_->Notificacoes().List(models::SetInternalRequest(ctx, token_), f);
  // A failed search does not hold the notice back: a possible duplicate is preferred to a lost
  // notice.
  if (!lista.ok()) {
    log::Warn("nao foi possivel conferir se o fato ja virou aviso; publicando assim mesmo",
              {log::Err(lista.status()), {"eventType", in.EventType}});
    return false;
  }
  for (const auto& r : *lista) {
    // The list holds generic messages; one of another type gives null and is passed over.
    const auto* n = dynamic_cast<const ::apps::notification::Notification*>(r.get());
    // Title and body must both match exactly. If an account was announced as due in 3 days and the
    // text now says it is due today, the body differs and the new notice is published.
    if (n && n->title() == in.Title && n->body() == in.Body) return true;
  }
  return false;
}

}  // namespace dv::notification
