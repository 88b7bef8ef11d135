// Operations on many titles at once: cancellation and the invoices it guards,
// invoices, joint settlement, merge and clone. Each title is rewritten under
// its own record lock, read again under it, one title at a time (a lock
// holds a store connection: many at once could starve the store): what is
// stored is what was stored, changed by this operation alone, and money is
// posted or reversed once. A step that fails puts back the titles the
// operation already rewrote.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/financeiro/contas/periodicidade.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/contas/validacao.h"
#include "apps/financeiro/contas/valores.h"
#include "base/log.h"
#include "dao/trava.h"
#include "filter/builders.h"
#include "models/app_context.h"
#include "number/number.h"

namespace dv::contas {
namespace {

using ::contas::Contas;
using number::R2;

constexpr int64_t kLimiteDeTitulos = 100000;
// Also the end test of the paging in Cancelar: a page with fewer titles than this is the last.
constexpr int64_t kPaginaDoCancelamento = 500;
constexpr char kRegistroNaoEncontrado[] = "Registro não encontrado";

// The ids given, without empty ones nor repeats, in their order.
std::vector<std::string> IdsDistintos(const google::protobuf::RepeatedPtrField<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> vistos;
  for (const std::string& id : ids) {
    if (!id.empty() && vistos.insert(id).second) out.push_back(id);
  }
  return out;
}

// Changes the title in memory only; the caller stores it. Cancellation, invoicing and merging
// share it, and ReabreTitulosDasFaturas clears these same fields, so a field added here must be
// cleared there too.
void MarcaCancelada(Contas& t, const std::string& motivo, const models::AppContext& app,
                    absl::Time agora) {
  t.set_situacao(kCancelado);
  t.set_motivo_cancelamento(motivo);
  t.set_cancelamento_pessoa_id(app.UserId);
  t.set_cancelamento_pessoa(app.UserFullName);
  *t.mutable_cancelamento_data_hora() = ParaTimestamp(agora);
}

std::string Minusculas(std::string s) {
  // The situations are plain ASCII words.
  absl::AsciiStrToLower(&s);
  return s;
}

}  // namespace

// Collects every problem instead of stopping at the first, so the user can correct all titles in
// one go. An empty result means the invoice may be made. With ids A and B and only A found, the
// single error is that B was not found.
std::vector<std::string> ValidaTitulosDaFatura(const std::vector<std::string>& ids,
                                               const std::vector<Contas>& achadas) {
  std::vector<std::string> erros;
  std::set<std::string> achados;
  for (const Contas& t : achadas) achados.insert(t.id());
  for (const std::string& id : ids) {
    if (!achados.count(id)) erros.push_back(absl::StrFormat("Título %s não encontrado", id));
  }
  for (const Contas& t : achadas) {
    const int64_t n = t.numero();
    // The chain reports at most one error per title, the first that applies: a payable that is
    // also cancelled is reported only as not receivable.
    if (t.tipo() != kTipoReceber) {
      erros.push_back(absl::StrFormat("O título Nº %d não é a receber", n));
    } else if (t.situacao() != kPendente) {
      erros.push_back(absl::StrFormat("O título Nº %d está %s", n, Minusculas(t.situacao())));
    } else if (t.total_pago() > 0) {
      erros.push_back(absl::StrFormat("O título Nº %d já tem pagamento", n));
    } else if (t.origem() == kOrigemFatura) {
      // Keeps an invoice from being gathered into another invoice.
      erros.push_back(absl::StrFormat("O título Nº %d já é uma fatura", n));
    } else if (t.pessoa_id() != achadas.front().pessoa_id()) {
      erros.push_back(
          absl::StrFormat("O título Nº %d é de outro cliente: a fatura é de um cliente só", n));
    }
  }
  return erros;
}

// Builds the invoice in memory from titles that already passed ValidaTitulosDaFatura. Customer,
// chart of accounts, cost centre and currency come from the first title; the validation compares
// only the customer, so the other fields may differ among the rest.
Contas MontaFatura(const std::vector<Contas>& titulos, const ::contas::FaturaRequest& req) {
  Contas f;
  if (titulos.empty()) return f;
  const Contas& primeiro = titulos.front();
  f.set_tipo(kTipoReceber);
  f.set_situacao(kPendente);
  f.set_pessoa_id(primeiro.pessoa_id());
  f.set_pessoa_nome(primeiro.pessoa_nome());
  f.set_pessoa_cpf_cnpj(primeiro.pessoa_cpf_cnpj());
  f.set_plano_conta_id(primeiro.plano_conta_id());
  f.set_plano_conta_nome(primeiro.plano_conta_nome());
  f.set_centro_custo_id(primeiro.centro_custo_id());
  f.set_centro_custo_nome(primeiro.centro_custo_nome());
  f.set_tipo_moeda(primeiro.tipo_moeda());
  const std::string descricao(absl::StripAsciiWhitespace(req.descricao()));
  // A description that is empty or only spaces falls back to the invoice origin word.
  f.set_descricao(descricao.empty() ? kOrigemFatura : descricao);
  double valor = 0;
  std::vector<std::string> numeros;
  for (const Contas& t : titulos) {
    // The invoice is worth the sum of the titles' values: 100.00 and 50.50 give 150.50.
    valor = R2(valor + t.valor());
    numeros.push_back(absl::StrCat(t.numero()));
  }
  f.set_valor(valor);
  *f.mutable_vencimento() = req.vencimento();
  // This origin is what marks a title as an invoice: ValidaTitulosDaFatura refuses it as a source,
  // and ReabreTitulosDasFaturas looks for it on cancellation.
  f.set_origem(kOrigemFatura);
  // Titles 12 and 15 give "FATURA DOS TÍTULOS Nº 12, 15".
  f.set_obs(absl::StrCat("FATURA DOS TÍTULOS Nº ", absl::StrJoin(numeros, ", ")));
  return f;
}

// Reads the titles in the order of the ids and stops at the first that cannot be read, so the
// result is complete or an error. It takes no lock itself.
absl::StatusOr<std::vector<Contas>> ServicoContas::LeTodas(
    const Context& ctx, const std::vector<std::string>& ids) const {
  std::vector<Contas> out;
  for (const std::string& id : ids) {
    auto t = LeTravada(ctx, id);
    if (!t.ok()) return t.status();
    out.push_back(*std::move(t));
  }
  return out;
}

// Shared loop of the joint operations. For each id it locks, reads and hands the title to muda,
// which answers true to store it, false to leave it alone, or an error to stop. On an error the
// titles already stored stay changed and are listed in feitas; the caller must pass that to
// Restaura.
absl::Status ServicoContas::ReescreveUmAUm(const Context& ctx, const std::vector<std::string>& ids,
                                           const std::function<absl::StatusOr<bool>(Contas&)>& muda,
                                           Reescritas& feitas) const {
  for (const std::string& id : ids) {
    auto trava = dao::Trava::Toma(*d_.store, ctx, id);
    if (!trava.ok()) return trava.status();
    auto lida = LeTravada(trava->Ctx(), id);
    if (!lida.ok()) return lida.status();
    // The change is made on a copy, since the title as read is kept as the state to go back to.
    Contas t = *lida;
    auto grava = muda(t);
    if (!grava.ok()) return grava.status();
    if (!*grava) continue;
    *t.mutable_updated_at() = ParaTimestamp(Agora());
    if (auto st = Grava(trava->Ctx(), t); !st.ok()) return st;
    // Recorded only after the store accepted the title, so feitas holds just what was really
    // rewritten, with antes and depois matching by position.
    feitas.antes.push_back(*std::move(lida));
    feitas.depois.push_back(std::move(t));
  }
  return absl::OkStatus();
}

// Puts each rewritten title back as it was read before the change. It is best effort: a title that
// fails is logged and the next is still tried, and the caller goes on to return its own original
// error.
void ServicoContas::Restaura(const Context& ctx, const Reescritas& feitas) const {
  // A caller that gave up may be the very reason the operation failed, so the undo must not
  // inherit its cancellation.
  const Context sem_cancelar = ctx.WithoutCancel();
  for (const Contas& antes : feitas.antes) {
    auto trava = dao::Trava::Toma(*d_.store, sem_cancelar, antes.id());
    absl::Status st = trava.status();
    if (st.ok()) {
      Contas t = antes;
      st = Grava(trava->Ctx(), t);
    }
    if (!st.ok()) {
      log::Error("falha ao restaurar uma conta de uma operação em conjunto que não terminou",
                 {log::Err(st), {"id", antes.id()}});
    }
  }
}

absl::StatusOr<::contas::CancelarResponse> ServicoContas::Cancelar(
    const Context& ctx, const ::contas::CancelarRequest& req) const {
  ::contas::ListContasRequest l;
  if (!req.id().empty()) l.add_ids(req.id());
  if (!req.origem_id().empty()) l.add_origem_id(req.origem_id());
  if (!req.origem().empty()) l.add_origem(req.origem());
  // With no filter the listing would not be narrowed to any title, so the request is refused.
  if (l.ids().empty() && l.origem_id().empty() && l.origem().empty()) {
    return absl::InvalidArgumentError("Nenhum filtro informado");
  }
  // Every title of the origin, page after page (in the list's order, by id),
  // all read before any is cancelled.
  std::vector<Contas> titulos;
  l.mutable_filter()->set_limit(kPaginaDoCancelamento);
  for (int64_t pagina = 1;; ++pagina) {
    l.mutable_filter()->set_page(pagina);
    auto listadas = server_.List(ctx, l);
    if (!listadas.ok()) return listadas.status();
    titulos.insert(titulos.end(), listadas->contas_list().begin(), listadas->contas_list().end());
    // With 1200 titles the pages bring 500, 500 and 200, and the third ends the loop. With exactly
    // 1000, a third and empty page ends it.
    if (listadas->contas_list_size() < kPaginaDoCancelamento) break;
  }
  if (titulos.empty()) return absl::NotFoundError(kRegistroNaoEncontrado);
  if (auto st = CancelaContas(ctx, titulos, req.motivo()); !st.ok()) return st;
  ::contas::GetContasRequest g;
  // The response carries a single title, the first one listed, read again so that it shows the
  // stored cancellation.
  g.set_id(titulos.front().id());
  auto lida = server_.Get(ctx, g);
  if (!lida.ok()) return lida.status();
  ::contas::CancelarResponse out;
  *out.mutable_contas() = std::move(*lida->mutable_contas());
  return out;
}

// Works in two stages. First the records: check, rewrite and reopen of invoiced titles, where a
// failure puts everything back. Then the money and the events, for the titles this call really
// cancelled. Keep anything that can refuse the cancellation in the first stage, because Restaura
// restores records only.
absl::Status ServicoContas::CancelaContas(const Context& ctx, const std::vector<Contas>& contas,
                                          const std::string& motivo) const {
  if (absl::StripAsciiWhitespace(motivo).empty()) {
    return absl::InvalidArgumentError(kSemMotivoDeCancelamento);
  }
  std::vector<std::string> ids;
  std::set<std::string> vistos;
  for (const Contas& t : contas) {
    if (!t.id().empty() && vistos.insert(t.id()).second) ids.push_back(t.id());
  }
  // Nothing to cancel is a success, but the reason is still required before this point.
  if (ids.empty()) return absl::OkStatus();
  // The guard on the titles as stored, before anything changes.
  auto titulos = LeTodas(ctx, ids);
  if (!titulos.ok()) return titulos.status();
  if (auto st = ConfereFaturaDosTitulos(ctx, *titulos); !st.ok()) return st;
  const models::AppContext app = models::GetAppContext(ctx);
  const absl::Time agora = Agora();
  // A title cancelled meanwhile is not cancelled (nor reversed) twice, and
  // its payments are kept.
  Reescritas feitas;
  absl::Status st = ReescreveUmAUm(
      ctx, ids,
      [&](Contas& t) -> absl::StatusOr<bool> {
        if (t.situacao() == kCancelado) return false;
        MarcaCancelada(t, motivo, app, agora);
        return true;
      },
      feitas);
  // Receives only the titles just cancelled. Those that are invoices give their gathered titles
  // back; if that fails, the invoice's own cancellation is undone as well.
  if (st.ok()) st = ReabreTitulosDasFaturas(ctx, feitas.depois);
  if (!st.ok()) {
    Restaura(ctx, feitas);
    return st;
  }
  // The records are final here, so a reversal that fails is logged and does not stop the others.
  // Titles skipped as already cancelled are not in this list, so their cash is not reversed again.
  for (const Contas& t : feitas.depois) {
    for (const auto& p : t.pagamentos()) {
      if (auto e = EstornaCaixa(ctx, t, p); !e.ok()) {
        log::Error("Erro ao estornar movimento de caixa",
                   {log::Err(e), {"id", t.id()}, {"pagamento", p.id()}});
      }
    }
    // The money its payments took goes back whole: the register's and the
    // store credit's alike.
    DevolveCartasDosPagamentos(ctx, t);
    Publica(ctx, "EVENT_CONTAS_CANCELAR", t, motivo, "cancelamento");
  }
  return absl::OkStatus();
}

absl::StatusOr<::contas::AlteracaoConjuntaResponse> ServicoContas::AlteracaoConjunta(
    const Context& ctx, const ::contas::AlteracaoConjuntaRequest& req) const {
  ::contas::ListContasRequest l = req.list_contas_request();
  // Only these keys, or a list of ids, count as a filter. Any other criterion in the request
  // narrows the listing but is not enough by itself to allow the change.
  const bool por_chave = !l.pessoa_id().empty() || !l.plano_conta_id().empty() ||
                         !l.centro_custo_id().empty() || l.sem_plano_conta();
  if (!por_chave && l.filter().ids().empty()) {
    return absl::InvalidArgumentError(
        "Nenhum filtro informado! Por motivo de segurança o sistema não permite alteração "
        "conjunta sem que ao menos um filtro seja informado.");
  }
  // The ids count only when they are the only filter.
  if (por_chave) l.mutable_filter()->clear_ids();
  l.mutable_filter()->set_limit(kLimiteDeTitulos);
  auto listadas = server_.List(ctx, l);
  if (!listadas.ok()) return listadas.status();
  if (listadas->contas_list().empty()) {
    return absl::InvalidArgumentError("Nenhuma conta encontrada para alteração.");
  }
  std::vector<std::string> ids;
  for (const Contas& t : listadas->contas_list()) ids.push_back(t.id());
  const ::contas::AlteracaoConjunta& a = req.alteracao();
  const absl::Time agora = Agora();
  Reescritas feitas;
  absl::Status st = ReescreveUmAUm(
      ctx, ids,
      [&](Contas& t) -> absl::StatusOr<bool> {
        if (!a.plano_conta_id().empty()) {
          t.set_plano_conta_id(a.plano_conta_id());
          // The name goes along with the id, so the title never shows the name of one account with
          // the id of another.
          t.set_plano_conta_nome(a.plano_conta_nome());
        }
        if (!a.centro_custo_id().empty()) {
          t.set_centro_custo_id(a.centro_custo_id());
          t.set_centro_custo_nome(a.centro_custo_nome());
        }
        // Accounts and cost centres change in any situation; what follows is for pending titles
        // only. It returns true so that the changes above are still stored.
        if (t.situacao() != kPendente) return true;
        if (a.alterar_tipo_moeda() && !a.tipo_moeda().empty()) t.set_tipo_moeda(a.tipo_moeda());
        // Zero means "leave the value alone", so a joint change cannot set titles to zero.
        if (a.valor() > 0) {
          t.set_valor(a.valor());
          // The figures derived from the value are redone after it is set, in this order: total
          // paid, settlement, debt, then situation and days. Skipping them would store a new value
          // beside totals made for the old one.
          RecontaTotalPago(t);
          CalculaBaixaConta(t);
          t.set_divida(DividaDeCadastro(t));
          CalculaSituacaoDias(t, agora);
        }
        // Turning automatic settlement off wins when both flags come set; with neither, the title
        // keeps its own setting.
        if (a.nao_baixa_automatica()) {
          t.set_baixa_automatica(false);
        } else if (a.baixa_automatica()) {
          t.set_baixa_automatica(true);
        }
        return true;
      },
      feitas);
  if (!st.ok()) {
    Restaura(ctx, feitas);
    return st;
  }
  std::vector<std::string> origens;
  for (const Contas& t : feitas.depois) {
    Publica(ctx, "EVENT_CONTAS_UPDATE", t, "");
    // Cash movements are matched by the origin id, so titles without one take no part in the
    // update below.
    if (!t.origem_id().empty()) origens.push_back(t.origem_id());
  }
  // The movements need updating only when the account or the cost centre changed, and only if a
  // cash service is configured.
  if (!origens.empty() && d_.caixa &&
      (!a.plano_conta_id().empty() || !a.centro_custo_id().empty())) {
    ::movimentocaixa::BatchUpdateRequest b;
    for (const std::string& o : origens) b.add_origem_ids(o);
    if (!a.plano_conta_id().empty()) {
      b.set_plano_conta_id(a.plano_conta_id());
      b.set_plano_conta_nome(a.plano_conta_nome());
    }
    if (!a.centro_custo_id().empty()) {
      b.set_centro_custo_id(a.centro_custo_id());
      b.set_centro_custo_nome(a.centro_custo_nome());
    }
    // The titles are already stored, so a failure here is logged and the operation still answers
    // success.
    if (auto e = d_.caixa->BatchUpdate(ctx, b); !e.ok()) {
      log::Error(absl::StrCat("erro ao sincronizar movimento de caixa na alteração conjunta: ",
                              e.message()));
    }
  }
  ::contas::AlteracaoConjuntaResponse out;
  out.set_result("Alterações realizadas com sucesso.");
  return out;
}

// Refuses the operation when a title belongs to an invoice that is not cancelled. Cancelling such
// a title by itself would leave the invoice charging for it.
absl::Status ServicoContas::ConfereFaturaDosTitulos(const Context& ctx,
                                                    const std::vector<Contas>& contas) const {
  std::vector<std::string> faturas;
  std::map<std::string, const Contas*> primeiro;
  for (const Contas& t : contas) {
    // Each invoice is looked up once, however many of its titles are in the list; the first of
    // them is kept to be named in the error.
    if (t.fatura_id().empty() || primeiro.count(t.fatura_id())) continue;
    primeiro[t.fatura_id()] = &t;
    faturas.push_back(t.fatura_id());
  }
  if (faturas.empty()) return absl::OkStatus();
  ::Filter f;
  filter::Builder(&f).InStrings("id", faturas);
  // An id matches at most one record, so the number of invoices is enough as the limit.
  f.set_limit(static_cast<int64_t>(faturas.size()));
  auto lidas = d_.store->List(ctx, f);
  if (!lidas.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao consultar a fatura do título: ", lidas.status().message()));
  }
  for (const auto& m : *lidas) {
    const auto& fatura = static_cast<const Contas&>(*m);
    // A cancelled invoice no longer holds its titles.
    if (fatura.situacao() == kCancelado) continue;
    return absl::FailedPreconditionError(absl::StrFormat(
        "O título Nº %d está na fatura Nº %d (%s). Cancele a fatura antes.",
        primeiro[fatura.id()]->numero(), fatura.numero(), Minusculas(fatura.situacao())));
  }
  return absl::OkStatus();
}

// The reverse of the gathering done by Fatura: titles that point to a cancelled invoice become
// pending again and lose the link. Titles in the list that are not invoices are ignored, so the
// list of an ordinary cancellation can be passed in whole.
absl::Status ServicoContas::ReabreTitulosDasFaturas(const Context& ctx,
                                                    const std::vector<Contas>& contas) const {
  std::vector<std::string> faturas;
  for (const Contas& t : contas) {
    if (t.origem() == kOrigemFatura) faturas.push_back(t.id());
  }
  if (faturas.empty()) return absl::OkStatus();
  ::Filter f;
  // Finds the titles through the link that Fatura writes on each one it gathers.
  filter::Builder(&f).InStrings("faturaId", faturas);
  f.set_limit(kLimiteDeTitulos);
  auto lidas = d_.store->List(ctx, f);
  if (!lidas.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao consultar os títulos da fatura: ", lidas.status().message()));
  }
  std::vector<std::string> ids;
  for (const auto& m : *lidas) ids.push_back(static_cast<const Contas&>(*m).id());
  Reescritas feitas;
  absl::Status st = ReescreveUmAUm(
      ctx, ids,
      [&](Contas& t) -> absl::StatusOr<bool> {
        // Read again under its lock; a title released since the search is left as it is.
        if (t.fatura_id().empty()) return false;
        t.set_situacao(kPendente);
        t.clear_motivo_cancelamento();
        t.clear_cancelamento_pessoa_id();
        t.clear_cancelamento_pessoa();
        t.clear_cancelamento_data_hora();
        t.clear_fatura_id();
        return true;
      },
      feitas);
  // Never half the titles back beside a live invoice.
  if (!st.ok()) Restaura(ctx, feitas);
  return st;
}

// Checks the titles, creates the invoice, then cancels each title with a link to it. If a title
// cannot be gathered, the ones already done are put back and the invoice is deleted, so no amount
// stays charged twice.
absl::StatusOr<::contas::FaturaResponse> ServicoContas::Fatura(
    const Context& ctx, const ::contas::FaturaRequest& req) const {
  if (tipo_ != kTipoReceber) return absl::FailedPreconditionError(kSemTipoDeConta);
  const std::vector<std::string> ids = IdsDistintos(req.ids());
  if (ids.empty()) return absl::InvalidArgumentError("Informe os títulos da fatura");
  const auto& v = req.vencimento();
  // A due date that is missing, zero, before 1970 or outside the accepted range is refused before
  // anything is created.
  if (!req.has_vencimento() || v.seconds() < 0 || (v.seconds() == 0 && v.nanos() == 0) ||
      v.nanos() < 0 || v.nanos() > 999999999 || v.seconds() > 253402300799) {
    return absl::InvalidArgumentError("Informe o vencimento da fatura");
  }
  ::contas::ListContasRequest l;
  for (const std::string& id : ids) l.add_ids(id);
  // The limit follows the number of ids, so a smaller default page cannot make a title look as if
  // it were not found.
  l.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
  auto listadas = server_.List(ctx, l);
  if (!listadas.ok()) return listadas.status();
  const std::vector<Contas> achadas(listadas->contas_list().begin(), listadas->contas_list().end());
  if (auto erros = ValidaTitulosDaFatura(ids, achadas); !erros.empty()) {
    return absl::InvalidArgumentError(absl::StrJoin(erros, "| "));
  }
  ::contas::CreateContasRequest c;
  *c.mutable_contas() = MontaFatura(achadas, req);
  // Created before the titles are touched, because each title records the invoice's number in its
  // reason and its id as the link.
  auto criada = server_.Create(ctx, c);
  if (!criada.ok()) return criada.status();
  const Contas& fatura = criada->contas();
  // Each gathered title, under its lock, still as it was checked: of two
  // invoices of one title at once, the second finds it gathered and is
  // undone.
  std::vector<std::string> ordem;
  std::map<std::string, double> valores;
  for (const Contas& t : achadas) {
    ordem.push_back(t.id());
    // The value that went into the sum. A title whose value changed afterwards would no longer
    // match the invoice's total.
    valores[t.id()] = t.valor();
  }
  const models::AppContext app = models::GetAppContext(ctx);
  const absl::Time agora = Agora();
  const std::string motivo = absl::StrFormat("FATURADO NA FATURA Nº %d", fatura.numero());
  Reescritas feitas;
  absl::Status st = ReescreveUmAUm(
      ctx, ordem,
      [&](Contas& t) -> absl::StatusOr<bool> {
        // The same conditions as the first check, now under the title's lock. Comparing the
        // doubles exactly works because an untouched title reads back the very value that was
        // listed.
        if (t.situacao() != kPendente || t.total_pago() > 0 || !t.fatura_id().empty() ||
            t.valor() != valores[t.id()]) {
          return absl::FailedPreconditionError(absl::StrFormat(
              "O título Nº %d mudou enquanto a fatura era feita. Tente de novo.", t.numero()));
        }
        MarcaCancelada(t, motivo, app, agora);
        t.set_fatura_id(fatura.id());
        return true;
      },
      feitas);
  if (!st.ok()) {
    // The titles go back first and the invoice is deleted after, so no restored title is left
    // pointing to a record that is gone.
    Restaura(ctx, feitas);
    if (auto desfaz = d_.store->DeleteHard(ctx.WithoutCancel(), fatura.id()); !desfaz.ok()) {
      log::Error("fatura: falha ao desfazer a fatura sem os títulos",
                 {{"error", desfaz.ToString()}, {"fatura", fatura.id()}});
    }
    return st;
  }
  ::contas::FaturaResponse out;
  *out.mutable_contas() = fatura;
  return out;
}

// Deletes each payment in the list through DeletePagamento. One that fails is logged with its
// title and payment ids, and the rest are still tried.
void ServicoContas::DesfazRecebimento(
    const Context& ctx, const std::vector<::contas::DeletePagamentoRequest>& desfazer) const {
  // Never cut off halfway by a caller that goes away.
  const Context sem_cancelar = ctx.WithoutCancel();
  for (const auto& d : desfazer) {
    if (auto st = DeletePagamento(sem_cancelar, d); !st.ok()) {
      log::Error(
          "falha ao desfazer o pagamento de um recebimento de várias contas que não terminou",
          {{"error", st.status().ToString()},
           {"contaId", d.id()},
           {"pagamentoId", d.pagamento_id()}});
    }
  }
}

// Pays the chosen titles one after another with the same payment method, cash register and store
// credit. If one fails, the payments made by this call on the earlier titles are deleted again.
absl::StatusOr<::contas::FaturamentoConjuntoResponse> ServicoContas::FaturamentoConjunto(
    const Context& ctx, const ::contas::FaturamentoConjuntoRequest& req) const {
  if (req.ids().empty()) {
    return absl::InvalidArgumentError("Nenhuma conta selecionada para faturamento.");
  }
  ::contas::ListContasRequest l;
  *l.mutable_ids() = req.ids();
  l.mutable_filter()->set_limit(kLimiteDeTitulos);
  auto listadas = server_.List(ctx, l);
  if (!listadas.ok()) return listadas.status();
  if (listadas->contas_list().empty()) {
    return absl::InvalidArgumentError("Nenhuma conta encontrada para faturamento.");
  }
  // Taken back when a later title fails.
  std::vector<::contas::DeletePagamentoRequest> desfazer;
  // Captures the list by reference, so at the time of the call it covers every payment recorded up
  // to then.
  auto desfaz = [&] { DesfazRecebimento(ctx, desfazer); };
  for (const Contas& listada : listadas->contas_list()) {
    // Read again under the title's lock: of two settlements at once, the
    // second finds the title settled and pays nothing.
    auto trava = dao::Trava::Toma(*d_.store, ctx, listada.id());
    if (!trava.ok()) {
      desfaz();
      return trava.status();
    }
    auto lida = LeTravada(trava->Ctx(), listada.id());
    if (!lida.ok()) {
      desfaz();
      return lida.status();
    }
    Contas t = *std::move(lida);
    // Not an error: titles already settled or cancelled are passed over and the rest go on.
    if (t.situacao() != kPendente) continue;
    // The default payment method is replaced by the one in the request before the automatic
    // payment is made for the title.
    auto* padrao = t.mutable_forma_pagamento_padrao();
    padrao->set_forma_pagamento_id(req.forma_pagamento_id());
    padrao->set_forma_pagamento_nome(req.forma_pagamento_nome());
    padrao->set_caixa_id(req.caixa_id());
    padrao->set_caixa_nome(req.caixa_nome());
    t.set_situacao(kQuitado);
    auto pago = AddPagamentoAutomatico(trava->Ctx(), t, req.carta_credito_id());
    if (!pago.ok()) {
      // The undo works on the earlier titles, each in its own operation, so this title's lock is
      // given up first.
      trava->Solta();
      desfaz();
      return pago.status();
    }
    if (*pago && !t.pagamentos().empty()) {
      ::contas::DeletePagamentoRequest d;
      d.set_id(t.id());
      // The payment just made is the last of the list; its id is what the undo needs to delete
      // that one and none of the title's older payments.
      d.set_pagamento_id(t.pagamentos(t.pagamentos_size() - 1).id());
      desfazer.push_back(std::move(d));
    }
  }
  return ::contas::FaturamentoConjuntoResponse();
}

// Joins two or more pending titles of one person into a new title with their summed value. Unlike
// Fatura, it cancels the sources first and creates the new title after, since the sources do not
// need its number. A failed creation puts them back.
absl::StatusOr<::contas::MesclaContasResponse> ServicoContas::MesclaContas(
    const Context& ctx, const ::contas::MesclaContasRequest& req) const {
  if (req.ids().empty()) return absl::InvalidArgumentError("Nenhuma conta selecionada");
  ::contas::ListContasRequest l;
  *l.mutable_ids() = req.ids();
  // Titles in other situations are dropped by the listing, so the counts below concern pending
  // ones only.
  l.add_situacao(kPendente);
  l.mutable_filter()->set_limit(kLimiteDeTitulos);
  auto listadas = server_.List(ctx, l);
  if (!listadas.ok()) return listadas.status();
  const std::vector<Contas> fontes(listadas->contas_list().begin(), listadas->contas_list().end());
  if (fontes.empty()) {
    return absl::InvalidArgumentError(
        "Nenhuma conta PENDENTE encontrada para mesclagem. As contas selecionadas devem estar "
        "pendentes para serem mescladas.");
  }
  if (fontes.size() == 1) {
    return absl::InvalidArgumentError(
        "Apenas uma conta PENDENTE encontrada para mesclagem. As contas selecionadas devem estar "
        "pendentes para serem mescladas.");
  }
  Contas m;
  m.set_tipo(fontes.front().tipo());
  m.set_situacao(kPendente);
  m.set_descricao("CONTA MESCLADA");
  m.set_obs("CONTA CRIADA A PARTIR DE MESCLAGEM: ");
  std::vector<std::string> ids;
  std::map<std::string, double> valores;
  for (const Contas& t : fontes) {
    // The person comes from the first title that has one, and titles without a person can join any
    // merge. Titles of nobody, P1 and nobody give P1; titles of P1 and P2 are refused.
    if (m.pessoa_id().empty()) {
      m.set_pessoa_id(t.pessoa_id());
      m.set_pessoa_nome(t.pessoa_nome());
      m.set_pessoa_cpf_cnpj(t.pessoa_cpf_cnpj());
    } else if (!t.pessoa_id().empty() && t.pessoa_id() != m.pessoa_id()) {
      return absl::InvalidArgumentError("As contas selecionadas devem pertencer a mesma pessoa.");
    }
    m.set_obs(absl::StrCat(m.obs(), " ", t.num_documento()));
    m.set_valor(R2(m.valor() + t.valor()));
    // The merged title keeps the latest due date: sources due on 10 March, 5 April and 20 March
    // give 5 April.
    if (Instante(m.has_vencimento(), m.vencimento()) <
        Instante(t.has_vencimento(), t.vencimento())) {
      *m.mutable_vencimento() = t.vencimento();
    }
    ids.push_back(t.id());
    valores[t.id()] = t.valor();
  }
  // The merged title must be creatable before its sources are cancelled.
  Contas conferida = m;
  // Runs on a copy, so whatever the parsing changes does not reach the title that is later sent to
  // Create.
  server_.InputParse(ctx, conferida);
  if (auto st = ValidaConta(ctx, conferida); !st.ok()) return st;
  const models::AppContext app = models::GetAppContext(ctx);
  const absl::Time agora = Agora();
  // Each source under its lock, still pending with the value summed; the
  // sources come back when the merged title cannot be created.
  Reescritas feitas;
  absl::Status st = ReescreveUmAUm(
      ctx, ids,
      [&](Contas& t) -> absl::StatusOr<bool> {
        // A source that was paid, cancelled or given another value since the listing would make
        // the sum wrong, so it stops the merge.
        if (t.situacao() != kPendente || t.valor() != valores[t.id()]) {
          return absl::FailedPreconditionError(absl::StrFormat(
              "O título Nº %d mudou enquanto as contas eram mescladas. Tente de novo.",
              t.numero()));
        }
        MarcaCancelada(t, "CANCELADA PELA MESCLAGEM DE CONTAS", app, agora);
        return true;
      },
      feitas);
  if (st.ok()) {
    ::contas::CreateContasRequest c;
    *c.mutable_contas() = std::move(m);
    st = server_.Create(ctx, c).status();
  }
  // Covers both failures, a source that changed and a merged title that was not created; in either
  // case the sources go back to pending.
  if (!st.ok()) {
    Restaura(ctx, feitas);
    return st;
  }
  return ::contas::MesclaContasResponse();
}

// Copies a title through the same function that recurring titles use, clears what belongs to the
// series or to the original's charge, and creates the result as a new title.
absl::StatusOr<::contas::CloneResponse> ServicoContas::Clone(
    const Context& ctx, const ::contas::CloneRequest& req) const {
  if (req.id().empty()) return absl::InvalidArgumentError("Informe a conta a ser clonada");
  ::contas::GetContasRequest g;
  g.set_id(req.id());
  auto lida = server_.Get(ctx, g);
  if (!lida.ok()) return lida.status();
  const models::AppContext app = models::GetAppContext(ctx);
  Contas c = CloneContaParaPeriodicidade(lida->contas(), app.UserId, app.UserFullName, Agora());
  // The installment and recurrence data are cleared so that the clone stands alone; kept, they
  // would describe it as part of the original's series.
  c.clear_parcela();
  c.set_parcelas(0);
  c.set_periodicidade(::contas::PERIODICIDADE_UNSPECIFIED);
  c.set_periodicidade_quantidade(0);
  c.set_periodicidade_indeterminada(false);
  c.clear_taxas();
  c.set_periodicidade_dia_base(0);
  // The original's payment link must not be shared by the clone.
  c.clear_checkout_url();
  ::contas::CreateContasRequest r;
  *r.mutable_contas() = std::move(c);
  auto criada = server_.Create(ctx, r);
  if (!criada.ok()) return criada.status();
  ::contas::CloneResponse out;
  *out.mutable_contas() = std::move(*criada->mutable_contas());
  return out;
}

}  // namespace dv::contas
