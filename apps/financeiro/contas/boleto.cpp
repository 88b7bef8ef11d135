// Bank slips of receivables: registered through the checkout service with
// the title's person as payer and the company's bank-slip method; the
// slip's link and due date (and, on a new slip of a title not yet overdue,
// the late charges of the method's bank) are stored on the title.
#include "apps/financeiro/contas/service.h"
#include "dao/trava.h"
#include "date/date.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "timezone/timezone.h"
#include "types/time.h"

namespace dv::contas {
namespace {

using ::contas::Contas;

}  // namespace

::pedido::Pessoa PagadorDePerson(const ::person::Person& p) {
  ::pedido::Pessoa out;
  out.set_id(p.id());
  out.set_nome(p.name());
  out.set_cpfcnpj(p.cpf_cnpj());
  // Only the first address is used; a person without one leaves the payer's address fields unset.
  if (p.address_size() > 0) {
    const auto& e = p.address(0);
    out.set_endcep(e.zip_code());
    out.set_endendereco(e.address());
    out.set_endnumero(e.number());
    out.set_endbairro(e.neighborhood());
    out.set_endcidade(e.city());
    out.set_endcidadecodigo(e.city_code());
    out.set_enduf(e.state());
  }
  // Email and phone are each taken from the first contact that has one, so they can come from
  // different contacts: if contact 1 has only a phone and contact 2 has both, the payer gets the
  // phone of 1 and the email of 2.
  for (const auto& c : p.contacts()) {
    if (out.email().empty() && !c.email().empty()) out.set_email(c.email());
    if (out.telefone().empty() && !c.phone().empty()) out.set_telefone(c.phone());
  }
  return out;
}

// Fills late interest and fine in memory and returns true when t changed, which tells GeraBoleto
// to store both fields. A rate above 0 on the title wins over the bank's: with interest 2 and no
// fine on the title, and interest 1 and fine 3 at the bank, the title ends with 2 and 3. A title
// without a valid due date skips the overdue test and is filled too.
bool CompletaEncargosDoBoleto(Contas& t, const ::PaymentMethod::PaymentMethod& forma,
                              absl::Time agora) {
  if (t.has_vencimento() && date::IsValidTimestamp(&t.vencimento())) {
    const types::Time vencimento(absl::FromUnixSeconds(t.vencimento().seconds()),
                                 timezone::BusinessZone());
    // Both dates are taken in the business zone, so the day does not shift with the server's clock
    // zone; a count of 0 still goes on to the charges.
    if (date::GetDaysBetweenDates(vencimento, types::Time(agora, timezone::BusinessZone())) > 0) {
      return false;
    }
  }
  const auto& banco = forma.integration();
  const double juros = t.juros_mes_percentual() > 0       ? t.juros_mes_percentual()
                       : banco.juros_mes_percentual() > 0 ? banco.juros_mes_percentual()
                                                          : 0;
  const double multa = t.multa_percentual() > 0       ? t.multa_percentual()
                       : banco.multa_percentual() > 0 ? banco.multa_percentual()
                                                      : 0;
  // Exact comparison of doubles works here because each rate is a copied value or 0, not the
  // result of arithmetic.
  if (juros == t.juros_mes_percentual() && multa == t.multa_percentual()) return false;
  t.set_juros_mes_percentual(juros);
  t.set_multa_percentual(multa);
  return true;
}

// Picks the one method usable for a slip: type BOLETO with a bank integration that has an id. With
// an id given, only that method can qualify; without one, the choice succeeds only when a single
// method qualifies, since two would leave the bank ambiguous.
absl::StatusOr<::PaymentMethod::PaymentMethod> ServicoContas::FormaPagamentoBoleto(
    const Context& ctx, const std::string& id) const {
  if (!d_.formasPagamento) return absl::FailedPreconditionError(kFormasDePagamentoIndisponiveis);
  std::vector<std::string> ids;
  if (!id.empty()) ids.push_back(id);
  auto formas = d_.formasPagamento->List(ctx, ids);
  if (!formas.ok()) return formas.status();
  std::vector<::PaymentMethod::PaymentMethod> boletos;
  for (const auto& f : *formas) {
    if (!id.empty() && f.id() != id) continue;
    if (f.tipo_pagamento() == "BOLETO" && f.has_integration() && !f.integration().id().empty()) {
      boletos.push_back(f);
    }
  }
  if (boletos.empty()) {
    if (!id.empty()) {
      return absl::InvalidArgumentError(
          "A forma de pagamento informada não é boleto com integração bancária");
    }
    return absl::FailedPreconditionError(
        "Cadastre uma forma de pagamento do tipo boleto com integração bancária");
  }
  if (boletos.size() > 1) {
    return absl::InvalidArgumentError(
        "Há mais de uma forma de pagamento de boleto com integração: informe qual usar");
  }
  return boletos.front();
}

absl::StatusOr<::contas::GeraBoletoResponse> ServicoContas::GeraBoleto(
    const Context& ctx, const ::contas::GeraBoletoRequest& req) const {
  if (req.id().empty()) return absl::InvalidArgumentError("Informe a conta");
  // The title's lock from the read to the write of the slip's fields.
  auto trava = dao::Trava::Toma(*d_.store, ctx, req.id());
  if (!trava.ok()) return trava.status();
  // Store calls up to the release go through the lock's context, not the caller's.
  const Context& tx = trava->Ctx();
  auto lida = d_.store->Get(tx, req.id());
  if (!lida.ok()) {
    if (dv::Is(lida.status(), dao::ErrRecordNotFound)) {
      return absl::NotFoundError(kContaNaoEncontrada);
    }
    return lida.status();
  }
  const auto* gravada = dynamic_cast<const Contas*>(lida->get());
  if (gravada == nullptr || gravada->id().empty()) {
    return absl::NotFoundError(kContaNaoEncontrada);
  }
  Contas t = *gravada;
  if (t.tipo() != kTipoReceber || t.situacao() != kPendente) {
    return absl::FailedPreconditionError("Só é possível gerar boleto de conta a receber pendente");
  }
  if (t.pessoa_id().empty()) {
    return absl::FailedPreconditionError("A conta precisa de uma pessoa cadastrada para o boleto");
  }
  auto forma = FormaPagamentoBoleto(tx, req.forma_pagamento_id());
  if (!forma.ok()) return forma.status();
  if (!d_.pessoa) return absl::FailedPreconditionError("serviço de pessoas não inicializado");
  auto pessoa = d_.pessoa(tx, t.pessoa_id());
  // A missing person and a record with an empty id both become the precondition error below; other
  // failures keep their own status.
  if (!pessoa.ok() && !absl::IsNotFound(pessoa.status())) return pessoa.status();
  if (!pessoa.ok() || pessoa->id().empty()) {
    return absl::FailedPreconditionError("A pessoa da conta não foi encontrada no cadastro");
  }
  if (!d_.boleto) return absl::FailedPreconditionError("serviço de boletos não inicializado");
  ::checkout::CheckoutBoletoRequest pedido;
  pedido.set_org_id(models::GetAppContext(tx).OrgId.empty() ? t.account_id()
                                                            : models::GetAppContext(tx).OrgId);
  *pedido.mutable_person_data() = PagadorDePerson(*pessoa);
  pedido.set_payment_method_id(forma->id());
  pedido.set_origin_id(t.id());
  auto slip = d_.boleto(tx, pedido);
  if (!slip.ok()) return slip.status();
  // Must be compared before the next line overwrites the old link. Asking again and getting the
  // same link leaves the title's charges alone.
  const bool novo = slip->url() != t.boleto_url();
  t.set_boleto_url(slip->url());
  if (slip->has_due_date()) {
    *t.mutable_boleto_vencimento() = slip->due_date();
  } else {
    // Clears the old date so that a previous slip's due date does not stay beside the new link.
    t.clear_boleto_vencimento();
  }
  dao::UpdateField campos = {"boletoUrl", "boletoVencimento"};
  // The charges join the field list only when they were changed in t; otherwise the update names
  // just the two slip fields.
  if (novo && CompletaEncargosDoBoleto(t, *forma, Agora())) {
    campos.push_back("jurosMesPercentual");
    campos.push_back("multaPercentual");
  }
  // The slip already exists at this point, so the error says so instead of reporting a plain
  // failure to generate it.
  if (auto st = d_.store->Update(tx, t, campos); !st.ok()) {
    return absl::InternalError(absl::StrCat(
        "o boleto foi registrado, mas o link não pôde ser gravado na conta: ", st.message()));
  }
  // The title is already stored, so the lock is not held while the response is prepared; what
  // OutputParse changes in t goes to the response, not to the store.
  trava->Solta();
  OutputParse(ctx, t);
  ::contas::GeraBoletoResponse out;
  *out.mutable_contas() = std::move(t);
  return out;
}

}  // namespace dv::contas
