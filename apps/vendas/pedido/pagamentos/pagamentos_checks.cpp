/*
 * Decides whether payments may enter a sale, using the document, the payments and methods already
 * loaded; the customer's credit comes through a callback. Ids are gathered first, the loaded
 * methods are indexed by id, and the checks look them up in that map. Each check stops at the
 * first payment or method that breaks its rule and answers with a message for the operator. None
 * of them changes the document or the payments.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_checks.h"

#include <algorithm>
#include <optional>

#include "absl/strings/str_format.h"
#include "number/number.h"
#include "str/ids.h"

namespace dv::pedido {
namespace {

// Any state other than these two counts as alive, an empty one included.
bool Vivo(const ::pedido::Pagamento& p) {
  return p.situacao() != kPagamentoCancelado && p.situacao() != "FALHA";
}

// Tells a price table identified by a KSUID from a fixed code such as "aprazo" or "atacado". An
// empty table is not one of these.
bool TabelaPropria(std::string_view tabelaPreco) {
  return !tabelaPreco.empty() && str::ksuid::Decode(tabelaPreco).has_value();
}

}  // namespace

// Order and repeats are kept: two payments by the same method give its id twice.
std::vector<std::string> IdsDasFormas(const Pagamentos& pagamentos) {
  std::vector<std::string> ids;
  for (const auto& p : pagamentos) {
    if (!p.formapagamentoid().empty()) ids.push_back(p.formapagamentoid());
  }
  return ids;
}

FormasPorId IndexaFormasPorId(const std::vector<::PaymentMethod::PaymentMethod>& formas) {
  FormasPorId out;
  // If an id comes twice, the later method replaces the earlier one.
  for (const auto& f : formas) out[f.id()] = f;
  return out;
}

absl::Status ValidaFormasEncontradas(const Pagamentos& pagamentos, const FormasPorId& formas) {
  for (const auto& p : pagamentos) {
    // IdsDasFormas skips blank ids, so a payment without a method id normally has no entry in the
    // map and is refused here.
    if (formas.find(p.formapagamentoid()) == formas.end()) {
      const std::string& nome =
          p.formapagamentonome().empty() ? p.formapagamentoid() : p.formapagamentonome();
      return absl::InvalidArgumentError(
          absl::StrFormat("Forma de pagamento %s não encontrada", nome));
    }
  }
  return absl::OkStatus();
}

absl::Status RecusaCartaCredito(const Pagamentos& pagamentos, const FormasPorId& formas) {
  for (const auto& p : pagamentos) {
    const auto forma = formas.find(p.formapagamentoid());
    // The kind is read from the payment and from its method, because either may be the only one to
    // say it. A method missing from the map counts as another kind; ValidaFormasEncontradas is the
    // check that refuses it.
    const bool daForma =
        forma != formas.end() && forma->second.tipo_pagamento() == kTipoCartaCredito;
    if (p.tipopagamento() == kTipoCartaCredito || daForma) {
      return absl::FailedPreconditionError("carta de crédito não está disponível neste caixa");
    }
  }
  return absl::OkStatus();
}

absl::Status RecusaPagamentoOnlineDeFora(bool chamadaInterna, const Pagamentos& pagamentos) {
  // Only the process itself may bring in an online payment. From any other caller, a single one
  // refuses the whole set.
  if (chamadaInterna) return absl::OkStatus();
  for (const auto& p : pagamentos) {
    if (p.origin() == ::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE) {
      return absl::InvalidArgumentError(
          "Pagamento online só é registrado pela confirmação do pagamento");
    }
  }
  return absl::OkStatus();
}

std::string RotuloTabelaPreco(std::string_view codigo) {
  if (codigo == "aprazo") return "a prazo";
  if (codigo == "atacado") return "atacado";
  // Covers every other code, including the empty one, which FormaForaDaTabela also reads as
  // "avista".
  return "à vista";
}

// The pointer returned leads into `formas`, so it is valid only while that vector lives and is not
// changed.
const ::PaymentMethod::PaymentMethod* FormaForaDaTabela(
    std::string_view tabelaPreco, const std::vector<::PaymentMethod::PaymentMethod>& formas) {
  // On a table with its own id no method is out of place, whatever table the method names.
  if (TabelaPropria(tabelaPreco)) return nullptr;
  const std::string_view codigo = tabelaPreco.empty() ? std::string_view("avista") : tabelaPreco;
  for (const auto& f : formas) {
    // A method without a table fits any sale. On a sale with an empty table, one marked "aprazo"
    // is returned, because the sale counts as "avista".
    if (!f.tabela_preco().empty() && f.tabela_preco() != codigo) return &f;
  }
  return nullptr;
}

std::vector<std::string> IdsParaTabela(const ::pedido::Pedido& doc, const Pagamentos& novos) {
  std::vector<std::string> ids;
  for (const auto& p : doc.pagamentos()) {
    // The state filter applies only to payments already on the document; the new ones are all
    // taken, after them.
    if (Vivo(p)) ids.push_back(p.formapagamentoid());
  }
  for (const auto& p : novos) ids.push_back(p.formapagamentoid());
  return ids;
}

absl::Status ValidaTabelaDasFormas(const ::pedido::Pedido& doc,
                                   const std::vector<::PaymentMethod::PaymentMethod>& formas) {
  const ::PaymentMethod::PaymentMethod* fora = FormaForaDaTabela(doc.tabelapreco(), formas);
  if (fora == nullptr) return absl::OkStatus();
  const std::string daForma = RotuloTabelaPreco(fora->tabela_preco());
  const std::string daVenda = RotuloTabelaPreco(doc.tabelapreco());
  // A live payment ties the sale to its table, so the message then states the rule. Without one,
  // the operator is told to change the sale's table first.
  const bool jaTemPagamento = std::any_of(doc.pagamentos().begin(), doc.pagamentos().end(), Vivo);
  if (jaTemPagamento) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "A forma %s cobra pela tabela %s e a venda já tem pagamento na tabela %s. Numa mesma "
        "venda só entram formas da mesma tabela de preço.",
        fora->nome(), daForma, daVenda));
  }
  return absl::FailedPreconditionError(absl::StrFormat(
      "A forma %s cobra pela tabela %s e a venda está na tabela %s. Aplique a tabela %s na venda "
      "antes de receber.",
      fora->nome(), daForma, daVenda, daForma));
}

absl::Status ErroFormaSemCliente(std::string_view formaNome) {
  return absl::InvalidArgumentError(absl::StrFormat(
      "Para usar a forma de pagamento '%s', informe o cliente da venda.", std::string(formaNome)));
}

absl::Status ErroCreditoInsuficiente(double creditoDisponivel, double valor,
                                     std::string_view formaNome) {
  return absl::InvalidArgumentError(absl::StrFormat(
      "O crédito disponível do cliente(%s) é menor que o valor (%s)a ser utilizado na forma de "
      "pagamento '%s'",
      number::FormatMoney(creditoDisponivel, "BRL", 2), number::FormatMoney(valor, "BRL", 2),
      std::string(formaNome)));
}

absl::StatusOr<double> CreditoDoCliente(const absl::StatusOr<::person::GetResponse>& resposta) {
  if (!resposta.ok()) return resposta.status();
  // A reply without a usable person is an error, not a credit of 0, which would be reported as an
  // insufficient limit.
  if (!resposta->has_person() || resposta->person().id().empty()) {
    return absl::InvalidArgumentError("Cliente não encontrado");
  }
  return static_cast<double>(resposta->person().cliente().credito_disponivel());
}

FormasPorId FormasDeCrediario(const FormasPorId& formas) {
  FormasPorId out;
  const auto& tipos = TiposCrediario();
  for (const auto& [id, f] : formas) {
    // Both conditions must hold: the method posts receivables and its kind is among
    // TiposCrediario().
    if (f.lancar_contas_receber() &&
        std::find(tipos.begin(), tipos.end(), f.tipo_pagamento()) != tipos.end()) {
      out.emplace(id, f);
    }
  }
  return out;
}

absl::Status ValidaCrediario(bool naoVerificaLimiteCreditoDaEmpresa, const ::pedido::Pedido& doc,
                             const Pagamentos& pagamentos, const FormasPorId& formas,
                             bool requisicaoDeSincronizacao,
                             const LeCreditoDisponivel& creditoDisponivel) {
  // A sync upload skips the customer requirement as well as the limit.
  if (requisicaoDeSincronizacao) return absl::OkStatus();
  const FormasPorId crediario = FormasDeCrediario(formas);
  // Read at most once, and only when a payment needs the limit; a sale paid in cash never calls
  // the reader.
  std::optional<double> credito;
  for (const auto& p : pagamentos) {
    if (p.origin() == ::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE) continue;
    const auto forma = crediario.find(p.formapagamentoid());
    if (forma == crediario.end()) continue;
    // This comes before the waivers below because store credit needs a customer even when the
    // limit is not verified.
    if (!doc.has_pessoa() || doc.pessoa().id().empty()) {
      return ErroFormaSemCliente(p.formapagamentonome());
    }
    if (naoVerificaLimiteCreditoDaEmpresa || forma->second.nao_verifica_limite_credito()) continue;
    if (!credito.has_value()) {
      // A missing reader becomes an internal error, so the limit is not skipped silently.
      absl::StatusOr<double> lido =
          creditoDisponivel
              ? creditoDisponivel()
              : absl::StatusOr<double>(absl::InternalError("crédito do cliente indisponível"));
      if (!lido.ok()) return lido.status();
      credito = *lido;
    }
    // The limit itself is accepted: with a credit of 100, a payment of 100 passes and one of
    // 100.01 is refused.
    if (p.valorpago() > *credito) {
      return ErroCreditoInsuficiente(*credito, p.valorpago(), p.formapagamentonome());
    }
  }
  return absl::OkStatus();
}

}  // namespace dv::pedido
