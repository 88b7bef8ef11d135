/*
 * Compares the stored version of a sales document with a new one and decides which differences are
 * allowed. ValidaAlteracaoPedido reads the stored copy, and ClassificaCamposAlterados then
 * normalises both copies, isolates one schema field at a time and sorts the changed names by the
 * sets below. On a closed document the refusals become messages in the validation object and the
 * status stays OK; on an open one the release and stage guards answer through the status. Callers
 * therefore have to look at both results.
 */
#include "apps/vendas/pedido/alteracao.h"

#include <map>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/etapa.h"
#include "apps/vendas/pedido/liberacao.h"
#include "date/date.h"
#include "google/protobuf/util/message_differencer.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "obj/obj.h"

namespace dv::pedido {
namespace {

using google::protobuf::FieldDescriptor;

// These sets are matched against the schema's field names, so each entry must be spelled exactly
// as the field is declared. A misspelt name would match nothing and the field would count as
// locked.
const std::set<std::string_view>& CamposDeSistema() {
  static const std::set<std::string_view> c{"updatedAt", "userId", "userName", "fields"};
  return c;
}
const std::set<std::string_view>& CamposLivres() {
  static const std::set<std::string_view> c{"dataHoraInicio",
                                            "dataHoraEntrega",
                                            "previsaoEntrega",
                                            "previsaoEntregaDescricao",
                                            "obs",
                                            "tags",
                                            "files",
                                            "webhooks",
                                            "events",
                                            "qr_code_documento"};
  return c;
}
// A field found in none of the system, free or permission sets is locked, so a field newly added
// to the schema is refused on closed documents until it is listed in one of them.
const std::set<std::string_view>& CamposComPermissao() {
  static const std::set<std::string_view> c{
      "dataHoraRegistro", "dataHoraFechamento", "diasGarantia", "dataFimGarantia", "warranty",
      "billing",          "delivery",           "os",           "contract",        "otica"};
  return c;
}
// Consulted only for open documents, and only against the locked list. A name that is also in
// CamposLivres or CamposComPermissao would never get that far, so the sets must not overlap.
const std::set<std::string_view>& CamposDoAndamento() {
  static const std::set<std::string_view> c{"pessoa",     "vendedor",      "produtos",
                                            "servicos",   "descontoValor", "acrescimoValor",
                                            "tabelaPreco"};
  return c;
}

const std::map<std::string_view, std::string_view>& RotulosCamposPedido() {
  static const std::map<std::string_view, std::string_view> r{
      {"pessoa", "Cliente"},
      {"vendedor", "Vendedor"},
      {"produtos", "Produtos"},
      {"servicos", "Serviços"},
      {"pagamentos", "Pagamentos"},
      {"valorTotal", "Valor total"},
      {"valorSubtotal", "Subtotal"},
      {"valorTotalProduto", "Total dos produtos"},
      {"valorTotalServico", "Total dos serviços"},
      {"valorTotalPago", "Valor pago"},
      {"descontoValor", "Desconto"},
      {"acrescimoValor", "Acréscimo"},
      {"comissaoValor", "Comissão"},
      {"cashbackValor", "Cashback"},
      {"tabelaPreco", "Tabela de preço"},
      {"situacao", "Situação"},
      {"numero", "Número"},
      {"tipo", "Tipo"},
      {"dataHoraRegistro", "Data/Hora Registro"},
      {"dataHoraFechamento", "Data/Hora Fechamento"},
      {"diasGarantia", "Dias de garantia"},
      {"dataFimGarantia", "Fim da garantia"},
      {"warranty", "Garantia"},
      {"billing", "Cobrança recorrente"},
      {"delivery", "Entrega"},
      {"os", "Ordem de serviço"},
      {"contract", "Contrato"},
      {"dfe", "Documentos fiscais"},
      {"otica", "Receita (ótica)"},
  };
  return r;
}

bool Fechado(const ::pedido::Pedido& doc) {
  return doc.situacao() == "FECHADO" || doc.situacao() == "CANCELADO";
}

// Types other than these two yield an empty key, which PodeAlterarFechado takes as "no permission
// needed".
std::string_view ChaveAlteraFechado(int tipo) {
  if (tipo == kTipoPedido) return kPermissaoAlteraFechadoPedido;
  if (tipo == kTipoOs) return kPermissaoAlteraFechadoOs;
  return {};
}

// The permission test of a service's key: no key lets everyone through.
bool PodeAlterarFechado(const Service& s, const Context& ctx) {
  const auto chave = ChaveAlteraFechado(s.Type);
  if (chave.empty()) return true;
  return TemPermissao(s, ctx, chave);
}

}  // namespace

// The empty key and the internal request are answered before the user's group is looked at. The
// "web" source is filled in on a local AppContext just for this check.
bool TemPermissao(const Service& s, const Context& ctx, std::string_view key) {
  if (key.empty() || models::IsInternalRequest(ctx, s.tokenInterno)) return true;
  models::AppContext app = models::GetAppContext(ctx);
  if (app.Source.value.empty()) app.Source.value = "web";
  return grupousuario::HasPermission(s.permissoes.get(), key, app);
}

namespace {

// The optical block without the lab's progress (occurrences, lab and check
// of each pair): moving through the lab is not a change of the order.
// Empty once pruned: no block.
void TiraAndamentoDaOtica(::pedido::Pedido& c) {
  // Returns first because mutable_otica would create the block in a document that has none.
  if (!c.has_otica()) return;
  auto* o = c.mutable_otica();
  o->clear_ocorrencias();
  for (auto& par : *o->mutable_pares()) {
    par.clear_laboratorio();
    par.clear_conferencia();
  }
  if (obj::PruneEmpty(o) == nullptr) c.clear_otica();
}

bool DataValida(bool presente, const google::protobuf::Timestamp& ts) {
  return presente && date::IsValidTimestamp(&ts);
}

// A contract without a valid due date compares with the due date it has in
// effect: its recurrence's. The instalment due date of a contract kind
// comes from its billing, which this terminal does not compute.
void VencimentoEfetivo(::pedido::Pedido& c) {
  // Documents of type TIPO_CONTRACT keep their due date untouched and are compared by it as it
  // stands.
  if (!c.has_contract() || c.tipo() == "TIPO_CONTRACT") return;
  auto* k = c.mutable_contract();
  if (DataValida(k->has_due_date(), k->due_date())) return;
  if (k->has_recurrence_due_date()) {
    *k->mutable_due_date() = k->recurrence_due_date();
  } else {
    // A due date that is present but invalid is dropped, so that it compares equal to a missing
    // one.
    k->clear_due_date();
  }
}

}  // namespace

::pedido::Pedido PreparaPedidoParaComparacao(const ::pedido::Pedido& doc) {
  ::pedido::Pedido c = doc;
  c.clear_tempodecorrido();
  c.clear_previsaoentregadescricao();
  c.clear_validadedescricao();
  c.clear_descontoaplicadoscaption();
  c.clear_recorrencias();
  // An empty currency means BRL here, so a stored document without one equals a new version that
  // spells it out.
  if (c.tipomoeda().empty()) c.set_tipomoeda("BRL");
  NormalizaTextosPedido(c);
  TiraAndamentoDaOtica(c);
  if (c.has_transactions_online()) c.mutable_transactions_online()->clear_checkout_url();
  if (c.has_confirmation_receipt()) c.mutable_confirmation_receipt()->clear_url();
  VencimentoEfetivo(c);
  for (auto& p : *c.mutable_produtos()) {
    // Line and component descriptions are left out of the comparison; a changed quantity or id
    // still shows up as a change of "produtos".
    p.clear_descricao();
    for (auto& k : *p.mutable_composicao()) k.clear_descricao();
  }
  for (auto& f : *c.mutable_files()) f.clear_link();
  if (c.has_dfe()) {
    auto* d = c.mutable_dfe();
    if (d->has_nfse()) {
      // Forcing the flag to one value on both sides hides a difference in it alone. A sub-record
      // with nothing left to serialise is then removed, and the same test on dfe follows last
      // because it depends on what was removed inside. Example: a dfe holding only
      // emissao_automatica ends up absent, equal to a document that never had one.
      d->mutable_nfse()->set_nfse_auto_emite(false);
      if (d->nfse().ByteSizeLong() == 0) d->clear_nfse();
    }
    if (d->has_nfe()) {
      d->mutable_nfe()->set_nfe_auto_emite(false);
      if (d->nfe().ByteSizeLong() == 0) d->clear_nfe();
    }
    d->clear_emissao_automatica();
    if (d->ByteSizeLong() == 0) c.clear_dfe();
  }
  if (c.has_billing()) c.mutable_billing()->set_ignore_billing_plan(false);
  return c;
}

::pedido::Pedido IsolaCampoPedido(const ::pedido::Pedido& doc, std::string_view field) {
  ::pedido::Pedido out;
  const FieldDescriptor* f = doc.GetDescriptor()->FindFieldByName(std::string(field));
  // An unknown field name gives an empty document, the same answer as a field without a value.
  if (f == nullptr) return out;
  const auto* r = doc.GetReflection();
  // Protobuf reflection accepts HasField only for singular fields, so repeated ones are tested by
  // their size.
  if (f->is_repeated()) {
    if (r->FieldSize(doc, f) == 0) return out;
  } else if (!r->HasField(doc, f)) {
    return out;
  }
  if (!f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
      r->GetMessage(doc, f).ByteSizeLong() == 0) {
    return out;
  }
  ::pedido::Pedido so = doc;
  // The set fields are collected before any is cleared, so clearing does not disturb the walk. The
  // result stays a whole Pedido, which lets the caller compare a single field with an ordinary
  // message comparison.
  std::vector<const FieldDescriptor*> todos;
  so.GetReflection()->ListFields(so, &todos);
  for (const auto* g : todos) {
    if (g != f) so.GetReflection()->ClearField(&so, g);
  }
  return so;
}

std::pair<std::vector<std::string>, std::vector<std::string>> ClassificaCamposAlterados(
    const ::pedido::Pedido& stored, const ::pedido::Pedido& novo) {
  const auto a = PreparaPedidoParaComparacao(stored);
  const auto b = PreparaPedidoParaComparacao(novo);
  std::vector<std::string> com_permissao, travados;
  const auto* desc = ::pedido::Pedido::descriptor();
  for (int i = 0; i < desc->field_count(); ++i) {
    const std::string& nome = desc->field(i)->name();
    if (CamposDeSistema().count(nome) || CamposLivres().count(nome)) continue;
    // Repeated fields are compared position by position, so the same product lines in another
    // order count as a change of "produtos".
    if (google::protobuf::util::MessageDifferencer::Equals(IsolaCampoPedido(a, nome),
                                                           IsolaCampoPedido(b, nome))) {
      continue;
    }
    (CamposComPermissao().count(nome) ? com_permissao : travados).push_back(nome);
  }
  return {com_permissao, travados};
}

std::string RotulaCamposPedido(const std::vector<std::string>& fields) {
  std::vector<std::string> rotulos;
  for (const auto& f : fields) {
    auto it = RotulosCamposPedido().find(f);
    rotulos.emplace_back(it == RotulosCamposPedido().end() ? f : std::string(it->second));
  }
  return absl::StrJoin(rotulos, ", ");
}

// ValidaAlteracaoPedido returns early on this answer. A new restriction on open documents has to
// be reflected here too, or it would never be reached.
bool AlteracaoLivre(const ::pedido::Pedido& stored) {
  const bool na_etapa = stored.has_acompanhamento() && !stored.acompanhamento().id().empty();
  return !Fechado(stored) && !na_etapa && !stored.liberacao_pendente();
}

absl::Status ValidaAlteracaoPedido(Service& s, const Context& ctx, validation::Validation& v,
                                   const ::pedido::Pedido& novo, bool guarda_andamento) {
  if (models::IsInternalRequest(ctx, s.tokenInterno)) return absl::OkStatus();
  // A document without an id has no stored version to compare with, and a service without a
  // PedidoServer has nowhere to read one from.
  if (novo.id().empty() || !s.PedidoServer) return absl::OkStatus();
  auto lido = s.PedidoServer->dao().Get(ctx, novo.id());
  // A failed read refuses the change instead of letting it through unchecked; a successful read
  // that finds no record passes just below.
  if (!lido.ok()) {
    return absl::InternalError("falha ao buscar o pedido para validar a alteração: " +
                               grpcutil::ErrorMessage(lido.status()));
  }
  if (!*lido) return absl::OkStatus();
  // The reference points into the record held by lido, which must outlive every use of stored.
  const auto& stored = static_cast<const ::pedido::Pedido&>(**lido);
  if (AlteracaoLivre(stored)) return absl::OkStatus();
  // Locked fields and fields that need the permission are reported independently, so one request
  // can collect both messages. This branch applies whatever guarda_andamento says.
  if (Fechado(stored)) {
    auto [com_permissao, travados] = ClassificaCamposAlterados(stored, novo);
    if (!travados.empty()) {
      v.AddMessage("%s", {absl::StrFormat("Pedido %s não permite alterar: %s. Para mudar esses "
                                          "dados, cancele o pedido e refaça.",
                                          stored.situacao(), RotulaCamposPedido(travados))});
    }
    if (!com_permissao.empty() && !PodeAlterarFechado(s, ctx)) {
      v.AddMessage("%s",
                   {absl::StrFormat(
                       "Alterar %s em pedido %s exige a permissão \"Altera documento fechado\".",
                       RotulaCamposPedido(com_permissao), stored.situacao())});
    }
    // OK here means that the check ran, not that the change was accepted: any refusal is in v.
    return absl::OkStatus();
  }
  if (!guarda_andamento) return absl::OkStatus();
  const bool na_etapa = stored.has_acompanhamento() && !stored.acompanhamento().id().empty();
  if (!na_etapa && !stored.liberacao_pendente()) return absl::OkStatus();
  auto [com_permissao, travados] = ClassificaCamposAlterados(stored, novo);
  std::vector<std::string> guardados;
  for (const auto& f : travados) {
    // Only the fields of CamposDoAndamento are guarded on an open document. If the lines and the
    // total change, travados is {valorTotal, produtos}, guardados keeps {produtos} and the action
    // reads "alterar Produtos"; a change of valorTotal alone passes.
    if (CamposDoAndamento().count(f)) guardados.push_back(f);
  }
  if (guardados.empty()) return absl::OkStatus();
  const std::string acao = "alterar " + RotulaCamposPedido(guardados);
  // The release guard runs first, so its refusal is the one returned when both would refuse. The
  // stage guard is asked only when the document is at a stage.
  if (auto st = ExigeSemLiberacaoPendente(s, ctx, stored, acao); !st.ok()) return st;
  if (!na_etapa) return absl::OkStatus();
  return ExigeEtapaLivre(s, ctx, stored, acao);
}

}  // namespace dv::pedido
