/*
 * Lists repurchase reminders of closed sales and acts on them: send, dismiss, postpone,
 * reactivate, preview, and suggest an interval in days. The actions on a sale start in
 * LeVendaComRecompra, which locks and reads the document and matches the requested lines; those
 * that change something then record it with RegistraRecompra while the lock is still held. A
 * reminder's status is not read from its line but derived by LinhasRecompra, which joins the dated
 * lines with the treatments that LeRecompras extracts from the same document. Listing and
 * suggesting take no document lock.
 */
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/servico.h"
#include "apps/vendas/pedido/travas.h"
#include "base/strings.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"
#include "validation/checks.h"

namespace dv::pedido {
namespace {

// Ceiling for each of the two queries in ListRepurchases, not for their merged result. The queries
// ask for one more, so a 5001st document reveals that the period is too wide.
constexpr int kLimiteDaAgenda = 5000;

// Counts only ASCII digits, so punctuation and spaces in a stored phone do not matter. Callers ask
// for more than 9: a two-digit area code with an eight-digit number gives 10 and passes, while the
// same number without the area code gives 8 and does not.
int Digitos(std::string_view telefone) {
  return static_cast<int>(
      std::count_if(telefone.begin(), telefone.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

std::string Usuario(const Context& ctx) { return models::GetAppContext(ctx).UserFullName; }

// Presence is passed in apart because an unset message field reads as a default timestamp, which
// would otherwise look like a real date. The lower bound is strict, so a timestamp equal to it is
// refused too.
bool Valido(const google::protobuf::Timestamp& ts, bool presente) {
  return presente && types::TimestampValido(ts) && ts.seconds() > -62135596800;
}

// The document and the dated lines an action names, read under the
// document's lock (the caller records through t's context).
struct VendaComRecompra {
  // Owns the locked document. Doc() and Ctx() are used by reference, so this struct must stay
  // alive until the action has been recorded.
  std::unique_ptr<DocumentoTravado> t;
  std::vector<ItemRecompra> itens;
};

// Gives back all the requested lines or an error, never a part of them. The checks on the
// arguments come first, so an incomplete request takes no lock.
absl::StatusOr<VendaComRecompra> LeVendaComRecompra(
    Service& s, const Context& in, const std::string& id,
    const google::protobuf::RepeatedPtrField<std::string>& linhas) {
  if (id.empty() || linhas.empty()) {
    return absl::InvalidArgumentError("Informe a venda e os itens do lembrete de recompra");
  }
  auto t = DocumentoTravado::Le(s.PedidoServer->dao(), in.WithoutCancel(), id);
  if (!t.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar a venda: ", grpcutil::ErrorMessage(t.status())));
  }
  if (!(*t)->Achado()) return absl::NotFoundError("Venda não encontrada");
  const ::pedido::Pedido& doc = (*t)->Doc();
  if (doc.situacao() != "FECHADO" || (doc.tipo() != "ped" && doc.tipo() != "os")) {
    return absl::FailedPreconditionError(
        "Só pedido e ordem de serviço fechados têm lembrete de recompra");
  }
  // A set, so a line id sent twice counts once: a, a, b asks for two lines.
  const std::set<std::string> pedidas(linhas.begin(), linhas.end());
  VendaComRecompra out;
  std::set<std::string> achadas;
  for (auto& item : ItensDeRecompra(doc)) {
    if (!pedidas.count(item.linha)) continue;
    achadas.insert(item.linha);
    out.itens.push_back(std::move(item));
  }
  // Compares distinct ids, not the number of items collected. Asking for a, b and x when only a
  // and b carry a reminder gives 2 against 3, and the whole request is refused, so an action never
  // applies to some of its lines.
  if (achadas.size() != pedidas.size()) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "A venda nº %d não tem lembrete de recompra para um dos itens informados", doc.numero()));
  }
  // Ownership moves to the caller only now; an earlier error return destroys t here instead.
  out.t = std::move(*t);
  return out;
}

// Appends to two parallel lists: the id and the name at one index belong to the same line. The
// callers pass them as a pair of fields of the record, or use the names for the message text.
void Ids(const std::vector<ItemRecompra>& itens, std::vector<std::string>& ids,
         std::vector<std::string>& nomes) {
  for (const auto& i : itens) {
    ids.push_back(i.linha);
    nomes.push_back(i.nome);
  }
}

// Rebuilds the lines from doc instead of from `itens`, so the answer shows the status,
// postponement and history that doc holds at the time of the call. That is why the actions call it
// after RegistraRecompra.
template <typename Resposta>
Resposta LinhasDasLinhas(const ::pedido::Pedido& doc, const std::vector<ItemRecompra>& itens) {
  std::set<std::string> ids;
  for (const auto& i : itens) ids.insert(i.linha);
  Resposta out;
  for (auto& r : LinhasRecompra(doc)) {
    if (ids.count(r.line_id())) *out.add_repurchases() = std::move(r);
  }
  return out;
}

// The WhatsApp road of a reminder. The own application gets the rendered
// text and nothing is sent. Otherwise the account is the chosen one, else
// the one of the company's default template, else the company's default;
// an official account sends only the official template approved for it,
// any other the rendered text.
absl::StatusOr<EnvioDaRecompra> MandaAoClienteWhatsApp(
    Service& s, const Context& ctx, const ::pedido::Pedido& doc,
    const std::vector<std::string>& itens, const std::string& destino,
    const ::pedido::SendRepurchaseReminderRequest& req) {
  ModelosDeMensagem& modelos = *s.envio.modelos;
  const std::string& modelo = req.message_template_id();
  // Leaves before an account is looked up, so this path needs no WhatsApp integration. The empty
  // message id in the result tells the caller that nothing was sent by the service.
  if (req.local_app()) {
    auto msg = modelos.RenderRecompra(ctx, CanalDeMensagem::kWhatsApp, modelo, doc, itens);
    if (!msg.ok()) return msg.status();
    return EnvioDaRecompra{"", msg->conteudo};
  }
  std::string integracao = req.integration_id();
  // The template's account is consulted only when the request names none. If this also comes back
  // empty, the empty id goes on to ContaWhatsAppDoEnvio, which settles the account.
  if (integracao.empty()) {
    auto do_modelo = modelos.ContaDoModelo(ctx, kEnvioDaRecompra, CanalDeMensagem::kWhatsApp);
    if (!do_modelo.ok()) return do_modelo.status();
    integracao = *std::move(do_modelo);
  }
  // The messaging calls run as an internal request carrying the service's token, while the
  // templates are rendered with the caller's own context.
  const Context interno = models::SetInternalRequest(ctx, s.tokenInterno);
  auto conta = s.envio.mensagens->ContaWhatsAppDoEnvio(interno, integracao);
  if (!conta.ok()) return conta.status();
  // Takes the id of the account that was resolved, not `integracao`, which may still be empty.
  WhatsAppDoEnvio w{.para = destino, .integracaoId = conta->id};
  // Exactly one of w.oficial and w.conteudo gets filled. The official template is looked up by
  // account as well, so the account has to be resolved before the rendering.
  if (conta->oficial) {
    auto oficial = modelos.RenderRecompraOficial(ctx, modelo, conta->id, doc, itens);
    if (!oficial.ok()) return oficial.status();
    w.oficial = *std::move(oficial);
  } else {
    auto msg = modelos.RenderRecompra(ctx, CanalDeMensagem::kWhatsApp, modelo, doc, itens);
    if (!msg.ok()) return msg.status();
    w.conteudo = std::move(msg->conteudo);
  }
  auto id = s.envio.mensagens->SendWhatsApp(interno, w);
  if (!id.ok()) return id.status();
  return EnvioDaRecompra{*std::move(id), ""};
}

}  // namespace

// Expects a channel already validated and a destination already normalised: whatever is neither
// "whatsapp" nor "email" is sent as SMS. Nothing is recorded on the sale here; that is left to the
// caller.
absl::StatusOr<EnvioDaRecompra> MandaRecompra(Service& s, const Context& ctx,
                                              const ::pedido::Pedido& doc,
                                              const std::vector<std::string>& itens,
                                              const std::string& canal, const std::string& destino,
                                              const ::pedido::SendRepurchaseReminderRequest& req) {
  if (canal == "whatsapp") return MandaAoClienteWhatsApp(s, ctx, doc, itens, destino, req);
  const bool email = canal == "email";
  auto msg =
      s.envio.modelos->RenderRecompra(ctx, email ? CanalDeMensagem::kEmail : CanalDeMensagem::kSms,
                                      req.message_template_id(), doc, itens);
  if (!msg.ok()) return msg.status();
  const Context interno = models::SetInternalRequest(ctx, s.tokenInterno);
  // The account in the request wins over the one tied to the rendered template, so the template
  // has to be rendered first.
  const std::string integracao =
      req.integration_id().empty() ? msg->integracaoId : req.integration_id();
  auto id = email ? s.envio.mensagens->SendMail(
                        interno,
                        {destino, doc.pessoa().nome(), msg->assunto, msg->conteudo, {}, integracao})
                  : s.envio.mensagens->SendSms(interno, {destino, msg->conteudo, integracao});
  if (!id.ok()) return id.status();
  return EnvioDaRecompra{*std::move(id), ""};
}

// Sending needs both halves: templates to render the text and a messaging service to deliver it.
// Send and Preview ask this after reading the sale, so an unknown sale is reported before an
// unavailable service.
bool MensagensIniciadas(const Service& s) {
  return s.envio.mensagens->Disponivel() && s.envio.modelos->Disponivel();
}

// Yields one entry for each dated line, in the order of ItensDeRecompra. Treatments, postponements
// and history are joined by line id, and a line may have any combination of them.
std::vector<::pedido::Repurchase> LinhasRecompra(const ::pedido::Pedido& doc) {
  const LeituraDeRecompras leitura = LeRecompras(doc);
  std::vector<::pedido::Repurchase> out;
  for (const auto& item : ItensDeRecompra(doc)) {
    auto& r = out.emplace_back();
    r.set_order_id(doc.id());
    r.set_order_number(doc.numero());
    r.set_order_type(doc.tipo());
    r.set_line_id(item.linha);
    r.set_item_id(item.cadastro);
    r.set_item_name(item.nome);
    r.set_service(item.servico);
    r.set_quantity(item.quantidade);
    r.set_total(item.total);
    r.set_days(item.dias);
    if (doc.has_datahorafechamento()) *r.mutable_purchased_at() = doc.datahorafechamento();
    types::SetTimestamp(item.em, r.mutable_remind_at());
    r.set_customer_id(doc.pessoa().id());
    r.set_customer_name(doc.pessoa().nome());
    r.set_customer_phone(doc.pessoa().telefone());
    r.set_customer_email(doc.pessoa().email());
    // The starting status, kept when the line has no treatment; in that case the handling time,
    // channel, detail and new order stay unset.
    r.set_status(::pedido::REPURCHASE_STATUS_PENDING);
    if (auto it = leitura.tratamentos.find(item.linha); it != leitura.tratamentos.end()) {
      const TratamentoRecompra& t = it->second;
      r.set_status(t.situacao);
      *r.mutable_handled_at() = t.em;
      r.set_channel(t.canal);
      r.set_detail(t.detalhe);
      r.set_new_order_id(t.nova.pedidoId);
      r.set_new_order_number(t.nova.numero);
    }
    // Independent of the treatment above: a line still pending can carry postponed days.
    if (auto it = leitura.adiados.find(item.linha); it != leitura.adiados.end())
      r.set_postponed_days(it->second);
    if (auto it = leitura.historico.find(item.linha); it != leitura.historico.end()) {
      for (const auto& h : it->second) *r.add_history() = h;
    }
  }
  return out;
}

// Picks the channel when the sender chose none. A usable phone wins over an e-mail, SMS is never
// picked, and a pair of empty strings means the customer has neither.
std::pair<std::string, std::string> DestinoDaRecompra(const ::pedido::Pedido& doc) {
  if (Digitos(doc.pessoa().telefone()) > 9)
    return {"whatsapp", str::WhatsAppPhoneBR(doc.pessoa().telefone())};
  const std::string email(absl::StripAsciiWhitespace(doc.pessoa().email()));
  if (!email.empty() && validation::IsEmailFormat(email)) return {"email", email};
  return {"", ""};
}

// Resolves the address for a channel chosen by the sender. A typed destination wins over the
// customer's record, and one made only of blanks counts as not typed. A typed value that turns out
// invalid is an error; it does not fall back to the record.
absl::StatusOr<std::string> DestinoDoEnvio(const ::pedido::Pedido& doc, std::string_view canal,
                                           std::string_view escolhido) {
  const std::string destino(absl::StripAsciiWhitespace(ToAbsl(escolhido)));
  if (canal == "email") {
    const std::string email =
        !destino.empty() ? destino : std::string(absl::StripAsciiWhitespace(doc.pessoa().email()));
    if (email.empty()) {
      return absl::FailedPreconditionError(
          "O cliente não tem e-mail no cadastro: informe para qual e-mail enviar.");
    }
    if (!validation::IsEmailFormat(email))
      return absl::InvalidArgumentError(absl::StrCat("E-mail inválido: ", email));
    return email;
  }
  if (canal == "whatsapp" || canal == "sms") {
    const std::string telefone = !destino.empty() ? destino : doc.pessoa().telefone();
    // The same threshold as in DestinoDaRecompra, so both ways of choosing accept the same phones.
    if (Digitos(telefone) > 9) return str::WhatsAppPhoneBR(telefone);
    return absl::FailedPreconditionError("Informe o celular com DDD para enviar o lembrete.");
  }
  return absl::InvalidArgumentError(absl::StrFormat(
      "Canal de envio desconhecido: %s. Use whatsapp, email ou sms.", std::string(canal)));
}

absl::StatusOr<::pedido::ListRepurchasesResponse> ListRepurchases(
    Service& s, const Context& ctx, const ::pedido::ListRepurchasesRequest& req) {
  if (!Valido(req.from(), req.has_from()) || !Valido(req.to(), req.has_to())) {
    return absl::InvalidArgumentError("Informe o período do lembrete de recompra");
  }
  const absl::TimeZone zona = timezone::BusinessZone();
  // The period is widened to whole days in the business time zone. From the 10th at 15:00 to the
  // 12th at 09:00 becomes the 10th at 00:00:00 through the 12th at 23:59:59.
  const absl::Time inicio =
      absl::FromCivil(absl::ToCivilDay(types::Instante(req.from()), zona), zona);
  // Adds one civil day and steps back a second, instead of adding 24 hours, so the end stays right
  // on a day that a clock change makes longer or shorter.
  const absl::Time fim =
      absl::FromCivil(absl::ToCivilDay(types::Instante(req.to()), zona) + 1, zona) -
      absl::Seconds(1);
  // Compares the widened bounds, so two instants of the same day are accepted in either order;
  // only an earlier end day is refused.
  if (fim < inicio) return absl::InvalidArgumentError("O fim do período é anterior ao início");
  google::protobuf::Timestamp de, ate;
  types::SetTimestamp(inicio, &de);
  types::SetTimestamp(fim, &ate);
  // Keyed by document id because a sale with both products and services due in the period comes
  // back from both queries; its lines must be listed once. The id order also makes the result
  // repeatable.
  std::map<std::string, ::pedido::Pedido> docs;
  // One query for each kind of line, pairing its reminder date with the path of its item id, so
  // that an item filter looks at the right list.
  for (const auto& [data, item] :
       {std::pair<const char*, const char*>{"produtos[*].recompraEm", kCaminhoProduto},
        {"servicos[*].recompraEm", kCaminhoServico}}) {
    ::Filter f;
    f.set_limit(kLimiteDaAgenda + 1);
    filter::Builder b(&f);
    b.Gte("recompraAte", de)
        .InStrings("tipo", {"ped", "os"})
        .Eq("situacao", std::string("FECHADO"))
        .Gte(data, de)
        .Lte(data, ate);
    if (!req.customer_id().empty()) b.Eq("pessoa.id", req.customer_id());
    if (!req.item_id().empty()) b.Eq(item, req.item_id());
    // A seller without the right to every sale sees only their own.
    if (s.visibilidadeDoVendedor) {
      if (auto st = s.visibilidadeDoVendedor(ctx, &f); !st.ok()) return st;
    }
    auto lidos = s.PedidoServer->dao().List(ctx, f);
    if (!lidos.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao buscar as vendas com lembrete de recompra: ",
                       grpcutil::ErrorMessage(lidos.status())));
    }
    // Refuses instead of cutting the list, since a shortened agenda would hide reminders without
    // notice. Exactly 5000 documents still pass.
    if (lidos->size() > static_cast<size_t>(kLimiteDaAgenda)) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "O período tem mais de %d vendas com lembrete de recompra. Escolha um período menor.",
          kLimiteDaAgenda));
    }
    for (const auto& m : *lidos) {
      const auto& d = static_cast<const ::pedido::Pedido&>(*m);
      docs.emplace(d.id(), d);
    }
  }
  // Statuses are filtered on the finished lines, since they are worked out by LinhasRecompra and
  // are not part of the query. An empty set lets every status through.
  const std::set<int> situacoes(req.statuses().begin(), req.statuses().end());
  std::vector<::pedido::Repurchase> linhas;
  for (const auto& [id, doc] : docs) {
    for (auto& r : LinhasRecompra(doc)) {
      const absl::Time em = types::Instante(r.remind_at());
      // The query selects whole documents, and one that matched may also hold lines due on other
      // dates or for other items. Each line is therefore tested again for period and item.
      if (em < inicio || em > fim) continue;
      if (!req.item_id().empty() && r.item_id() != req.item_id()) continue;
      if (!situacoes.empty() && !situacoes.count(r.status())) continue;
      linhas.push_back(std::move(r));
    }
  }
  // Earliest reminder first, then customer name, then item name. The stable sort leaves full ties
  // in document id order, and within a document in line order.
  std::stable_sort(linhas.begin(), linhas.end(), [](const auto& a, const auto& b) {
    const absl::Time ta = types::Instante(a.remind_at()), tb = types::Instante(b.remind_at());
    if (ta != tb) return ta < tb;
    if (a.customer_name() != b.customer_name()) return a.customer_name() < b.customer_name();
    return a.item_name() < b.item_name();
  });
  ::pedido::ListRepurchasesResponse out;
  for (auto& l : linhas) *out.add_repurchases() = std::move(l);
  return out;
}

absl::StatusOr<::pedido::SendRepurchaseReminderResponse> SendRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::SendRepurchaseReminderRequest& req) {
  const std::string canal = absl::AsciiStrToLower(absl::StripAsciiWhitespace(req.channel()));
  if (!canal.empty() && canal != "whatsapp" && canal != "email" && canal != "sms") {
    return absl::InvalidArgumentError(
        absl::StrFormat("Canal de envio desconhecido: %s. Use whatsapp, email ou sms.", canal));
  }
  // An empty channel is refused here too: the own application has to be asked for together with
  // "whatsapp", even if the automatic choice would have landed there.
  if (req.local_app() && canal != "whatsapp") {
    return absl::InvalidArgumentError("O envio pelo aplicativo é só pelo WhatsApp");
  }
  // From here to the return the document stays locked, including while the message goes out, so
  // two sends that respect the lock cannot overlap on one sale.
  auto venda = LeVendaComRecompra(s, ctx, req.order_id(), req.line_ids());
  if (!venda.ok()) return venda.status();
  if (!MensagensIniciadas(s)) return absl::FailedPreconditionError(kMensagensNaoIniciadas);
  ::pedido::Pedido& doc = venda->t->Doc();
  const Context& tx = venda->t->Ctx();
  std::string usado = canal, destino;
  // Without a channel, the destination in the request is ignored and the customer's own contact is
  // used.
  if (canal.empty()) {
    std::tie(usado, destino) = DestinoDaRecompra(doc);
  } else {
    auto d = DestinoDoEnvio(doc, canal, req.destination());
    if (!d.ok()) return d.status();
    destino = *d;
  }
  // Reached only after the automatic choice, because DestinoDoEnvio reports a missing contact as
  // an error of its own.
  if (usado.empty()) {
    return absl::FailedPreconditionError(
        "O cliente não tem celular nem e-mail no cadastro para receber o lembrete.");
  }
  DetalheRecompra d;
  Ids(venda->itens, d.itemIds, d.itens);
  ::pedido::SendRepurchaseReminderResponse out;
  out.set_channel(usado);
  out.set_destination(destino);
  // Sending comes before recording, so a failed send returns without marking the reminder as
  // handled.
  auto enviado = MandaRecompra(s, tx, doc, d.itens, usado, destino, req);
  if (!enviado.ok()) return enviado.status();
  out.set_message_id(enviado->mensagemId);
  out.set_local_app_message(enviado->peloApp);
  d.canal = usado;
  d.mensagem = out.message_id();
  // With the own application nothing was sent by the service, yet the action is still recorded;
  // this flag tells it apart from a real delivery, whose message id would be filled.
  d.peloApp = req.local_app();
  d.usuario = Usuario(ctx);
  // The message cannot be called back at this point, so the error says that it was sent but not
  // recorded. A caller that simply retries would send it again.
  if (auto st = RegistraRecompra(s, tx, doc, absl::Now(), d); !st.ok()) {
    return absl::InternalError(absl::StrCat("lembrete enviado, mas não registrado na venda: ",
                                            grpcutil::ErrorMessage(st)));
  }
  return out;
}

// Takes lines in any status, unlike postponing and reactivating, which look at the earlier
// treatment. The reason is optional and is stored trimmed.
absl::StatusOr<::pedido::DismissRepurchaseReminderResponse> DismissRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::DismissRepurchaseReminderRequest& req) {
  auto venda = LeVendaComRecompra(s, ctx, req.order_id(), req.line_ids());
  if (!venda.ok()) return venda.status();
  DetalheRecompra d;
  Ids(venda->itens, d.dispensadoIds, d.dispensados);
  d.motivo = std::string(absl::StripAsciiWhitespace(req.reason()));
  d.usuario = Usuario(ctx);
  if (auto st = RegistraRecompra(s, venda->t->Ctx(), venda->t->Doc(), absl::Now(), d); !st.ok()) {
    return absl::InternalError(absl::StrCat("falha ao registrar a dispensa do lembrete na venda: ",
                                            grpcutil::ErrorMessage(st)));
  }
  return ::pedido::DismissRepurchaseReminderResponse();
}

absl::StatusOr<::pedido::PostponeRepurchaseReminderResponse> PostponeRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::PostponeRepurchaseReminderRequest& req) {
  if (req.days() < 1 || req.days() > 365) {
    return absl::InvalidArgumentError("Informe de 1 a 365 dias para adiar o lembrete");
  }
  auto venda = LeVendaComRecompra(s, ctx, req.order_id(), req.line_ids());
  if (!venda.ok()) return venda.status();
  ::pedido::Pedido& doc = venda->t->Doc();
  const LeituraDeRecompras leitura = LeRecompras(doc);
  // Lines without a treatment, or whose last send failed, can be postponed. All lines are checked
  // before anything is recorded, so one that was already handled stops the whole request.
  for (const auto& item : venda->itens) {
    auto it = leitura.tratamentos.find(item.linha);
    if (it != leitura.tratamentos.end() &&
        it->second.situacao != ::pedido::REPURCHASE_STATUS_FAILED) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "O lembrete de %s já foi tratado: só dá para adiar o que está a enviar ou cujo envio "
          "não saiu",
          item.nome));
    }
  }
  DetalheRecompra d;
  Ids(venda->itens, d.adiadoIds, d.adiados);
  d.adiadoDias = req.days();
  d.usuario = Usuario(ctx);
  if (auto st = RegistraRecompra(s, venda->t->Ctx(), doc, absl::Now(), d); !st.ok()) {
    return absl::InternalError(absl::StrCat("falha ao registrar o adiamento do lembrete na venda: ",
                                            grpcutil::ErrorMessage(st)));
  }
  // Answers with the lines as they stand in doc after the record, still under the lock.
  return LinhasDasLinhas<::pedido::PostponeRepurchaseReminderResponse>(doc, venda->itens);
}

absl::StatusOr<::pedido::ReactivateRepurchaseReminderResponse> ReactivateRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::ReactivateRepurchaseReminderRequest& req) {
  auto venda = LeVendaComRecompra(s, ctx, req.order_id(), req.line_ids());
  if (!venda.ok()) return venda.status();
  ::pedido::Pedido& doc = venda->t->Doc();
  const LeituraDeRecompras leitura = LeRecompras(doc);
  for (const auto& item : venda->itens) {
    auto it = leitura.tratamentos.find(item.linha);
    // The reverse of postponing: a line without a treatment is refused as well, because there is
    // no dismissal to undo.
    if (it == leitura.tratamentos.end() ||
        it->second.situacao != ::pedido::REPURCHASE_STATUS_DISMISSED) {
      return absl::FailedPreconditionError(
          absl::StrFormat("O lembrete de %s não está dispensado", item.nome));
    }
  }
  DetalheRecompra d;
  Ids(venda->itens, d.reativadoIds, d.reativados);
  d.usuario = Usuario(ctx);
  if (auto st = RegistraRecompra(s, venda->t->Ctx(), doc, absl::Now(), d); !st.ok()) {
    return absl::InternalError(absl::StrCat(
        "falha ao registrar a reativação do lembrete na venda: ", grpcutil::ErrorMessage(st)));
  }
  return LinhasDasLinhas<::pedido::ReactivateRepurchaseReminderResponse>(doc, venda->itens);
}

// Renders without sending or recording, though it still takes the document's lock through the
// shared reader. The template id is passed empty, so the choice of template is left to the
// renderer.
absl::StatusOr<::pedido::PreviewRepurchaseReminderResponse> PreviewRepurchaseReminder(
    Service& s, const Context& ctx, const ::pedido::PreviewRepurchaseReminderRequest& req) {
  auto venda = LeVendaComRecompra(s, ctx, req.order_id(), req.line_ids());
  if (!venda.ok()) return venda.status();
  if (!MensagensIniciadas(s)) return absl::FailedPreconditionError(kMensagensNaoIniciadas);
  const ::pedido::Pedido& doc = venda->t->Doc();
  // A customer without any contact is not an error here, unlike in sending: the WhatsApp text is
  // rendered and the channel and destination go back empty.
  auto [canal, destino] = DestinoDaRecompra(doc);
  std::vector<std::string> ids, nomes;
  Ids(venda->itens, ids, nomes);
  auto msg = s.envio.modelos->RenderRecompra(
      venda->t->Ctx(), canal == "email" ? CanalDeMensagem::kEmail : CanalDeMensagem::kWhatsApp, "",
      doc, nomes);
  if (!msg.ok()) {
    // A business rule failure passes unchanged, so its own message reaches the user; any other
    // becomes an internal error with a prefix.
    if (grpcutil::ErrorIsBusinessRule(msg.status())) return msg.status();
    return absl::InternalError(absl::StrCat("falha ao montar a mensagem do lembrete: ",
                                            grpcutil::ErrorMessage(msg.status())));
  }
  ::pedido::PreviewRepurchaseReminderResponse out;
  out.set_channel(canal);
  out.set_destination(destino);
  out.set_subject(msg->assunto);
  out.set_content(msg->conteudo);
  return out;
}

absl::StatusOr<::pedido::SuggestRepurchaseDaysResponse> SuggestRepurchaseDays(
    Service& s, const Context& ctx, const ::pedido::SuggestRepurchaseDaysRequest& req) {
  if (req.item_id().empty()) return absl::InvalidArgumentError("Informe o produto ou o serviço");
  // Written as a negation so that NaN is refused along with zero and negative quantities.
  if (!(req.quantity() > 0)) return absl::InvalidArgumentError("Informe a quantidade");
  int32_t dias = 0;
  bool porQuantidade = false;
  const char* caminho = kCaminhoProduto;
  if (req.service()) {
    auto servicos = LookupServicoCadastrado(s, ctx, req.item_id(), "");
    if (!servicos.ok()) return servicos.status();
    // Demands a single match: several services found for the id are refused just like none.
    if (servicos->size() != 1) {
      return absl::NotFoundError("Serviço não encontrado no cadastro desta empresa");
    }
    dias = static_cast<int32_t>(servicos->front().recompra_dias());
    caminho = kCaminhoServico;
  } else {
    ::produto::ListProdutoRequest lista;
    lista.add_ids(req.item_id());
    lista.mutable_filter()->set_limit(1);
    auto produtos = GetProducts(s, ctx, lista);
    if (!produtos.ok()) return produtos.status();
    if (produtos->empty()) {
      return absl::NotFoundError("Produto não encontrado no cadastro desta empresa");
    }
    dias = produtos->front().recompra_dias();
    porQuantidade = produtos->front().recompra_por_quantidade();
  }
  // The days from the register are passed in as one input; the base that comes back is what
  // counts. It is read as days per unit when porQuantidade is set, else as days for the purchase.
  auto base =
      RecompraBaseDoItem(s, ctx, req.customer_id(), caminho, req.item_id(), dias, porQuantidade);
  if (!base.ok()) return base.status();
  ::pedido::SuggestRepurchaseDaysResponse out;
  // Without a positive base, days stays at its default of 0, meaning no suggestion.
  if (*base > 0) {
    const double valor = porQuantidade ? *base * req.quantity() : *base;
    // Rounds to the nearest day but never below 1. A base of 0.5 with 30 units gives 15; a base of
    // 0.2 with 2 units gives 0.4, which rounds to 0 and is raised to 1.
    out.set_days(std::max<int32_t>(1, static_cast<int32_t>(std::round(valor))));
  }
  out.set_per_quantity(porQuantidade);
  // The base goes back unrounded, so a caller can work out the days for another quantity without
  // the rounding error.
  out.set_days_per_unit(*base);
  return out;
}

}  // namespace dv::pedido
