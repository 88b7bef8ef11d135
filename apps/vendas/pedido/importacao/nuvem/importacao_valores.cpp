// Field values of imported documents and the default field map.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao_arquivos.h"
#include "base/log.h"
#include "date/date.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::pedido::importacao {
namespace {

// Reads Brazilian number text: "R$ 1.234,56" gives 1234.56 and "10,5" gives 10.5. Text that is no
// number gives 0 and no error, so the callers overwrite the field with 0.
double Numero(std::string_view valor) { return number::ToFloat64(number::Value(valor)); }

// A base-10 integer that fits 32 bits, whole text.
bool Inteiro(std::string_view valor, int32_t& out) {
  // std::from_chars takes a minus sign but not a plus, so "+12" is read only after the plus is
  // removed.
  if (!valor.empty() && valor.front() == '+') valor.remove_prefix(1);
  int32_t v = 0;
  const auto [fim, erro] = std::from_chars(valor.data(), valor.data() + valor.size(), v);
  // The whole text must be consumed and the number must fit: "12a" stops at the "a", "3000000000"
  // is out of range and "" has no digits. out is written only on success, so a caller's field
  // keeps its value.
  if (erro != std::errc() || fim != valor.data() + valor.size() || valor.empty()) return false;
  out = v;
  return true;
}

// The date when FromString reads it.
bool Data(std::string_view valor, google::protobuf::Timestamp* ts) {
  // A zero time means the text was not read, and ts stays untouched; callers must test the result
  // before they touch the document.
  const auto t = date::FromString(valor);
  if (t.IsZero()) return false;
  types::SetTimestamp(t, ts);
  return true;
}

// Adds to the text instead of replacing it, for a line whose description comes in more than one
// value: "primeira" and then "segunda" give both, with a line break between.
void JuntaObs(std::string* obs, std::string_view valor) {
  if (obs->empty()) {
    *obs = std::string(valor);
  } else {
    absl::StrAppend(obs, "\n", std::string(valor));
  }
}

// Values go to the last product line, so a caller that wants a new line must add it before
// applying its fields. The first value creates the line when there is none, even if sub turns out
// to be unknown: "cor" leaves an empty line and a warning.
void AplicaProduto(::pedido::Pedido& doc, std::string_view sub, std::string_view valor) {
  if (doc.produtos_size() == 0) doc.add_produtos();
  auto* l = doc.mutable_produtos(doc.produtos_size() - 1);
  if (sub == "nome") {
    l->set_nome(std::string(valor));
  } else if (sub == "codigo") {
    l->set_codigo(std::string(valor));
  } else if (sub == "ncm") {
    l->set_ncm(std::string(valor));
  } else if (sub == "descricao") {
    JuntaObs(l->mutable_obs(), valor);
  } else if (sub == "quantidade") {
    l->set_quantidade(Numero(valor));
  } else if (sub == "valor_unitario") {
    l->set_valorunitario(Numero(valor));
  } else {
    log::Warn(absl::StrCat("Campo de produto desconhecido: ", std::string(sub)));
  }
}

// Works like AplicaProduto on the last service line, but the names are spelled differently: the
// price is valorUnitario here and valor_unitario there. A name in the wrong spelling is only
// logged.
void AplicaServico(::pedido::Pedido& doc, std::string_view sub, std::string_view valor) {
  if (doc.servicos_size() == 0) doc.add_servicos();
  auto* l = doc.mutable_servicos(doc.servicos_size() - 1);
  if (sub == "servicoNome") {
    l->set_serviconome(std::string(valor));
  } else if (sub == "codigo") {
    l->set_codigo(std::string(valor));
  } else if (sub == "tecnicoNome") {
    l->set_tecniconome(std::string(valor));
  } else if (sub == "descricao") {
    JuntaObs(l->mutable_obs(), valor);
  } else if (sub == "quantidade") {
    l->set_quantidade(Numero(valor));
  } else if (sub == "valorUnitario") {
    l->set_valorunitario(Numero(valor));
  } else if (sub == "comissaoPercentual") {
    l->set_comissaopercentual(Numero(valor));
  } else {
    log::Warn(absl::StrCat("Campo de serviço desconhecido: ", std::string(sub)));
  }
}

::pedido::Parcelas* UltimaParcela(::pedido::Pagamento* p) {
  // An instalment made here gets an id and the label "1/1". One that already exists, such as one
  // made by a due date, is returned as it is, so the order in which fields are applied decides
  // whether the instalment has an id.
  if (p->parcelas_size() == 0) {
    auto* nova = p->add_parcelas();
    nova->set_id(str::Uuid());
    nova->set_parcela("1/1");
  }
  return p->mutable_parcelas(p->parcelas_size() - 1);
}

// sub may still hold a dot, since only "pagamentos." was removed: "pagamentos.parcelas.valor"
// arrives as "parcelas.valor" and goes to the last instalment of the last payment.
void AplicaPagamento(::pedido::Pedido& doc, std::string_view sub, std::string_view valor) {
  if (doc.pagamentos_size() == 0) doc.add_pagamentos();
  auto* p = doc.mutable_pagamentos(doc.pagamentos_size() - 1);
  if (sub == "formaPagamentoNome") {
    p->set_formapagamentonome(std::string(valor));
  } else if (sub == "tipoPagamento") {
    p->set_tipopagamento(std::string(valor));
  } else if (sub == "valorPago") {
    p->set_valorpago(Numero(valor));
    // The document's paid total is replaced, not added to: with 99 there, a value of 50 leaves 50.
    doc.set_valortotalpago(p->valorpago());
  } else if (sub == "moedaCotacao") {
    p->set_moedacotacao(Numero(valor));
    // The document takes the currency quotation only while it has one payment, so a later payment
    // does not change it.
    if (doc.pagamentos_size() == 1) doc.set_tipomoedacotacao(p->moedacotacao());
  } else if (sub == "adquirenteTaxaPercentual") {
    p->set_adquirentetaxapercentual(Numero(valor));
  } else if (sub == "numeroParcelas") {
    int32_t n = 0;
    if (Inteiro(valor, n)) p->set_numeroparcelas(n);
  } else if (sub == "parcelas.valor") {
    UltimaParcela(p)->set_valor(Numero(valor));
  } else if (sub == "parcelas.taxaAdmValor") {
    UltimaParcela(p)->set_taxaadmvalor(Numero(valor));
  } else if (sub == "parcelas.vencimento") {
    google::protobuf::Timestamp ts;
    // The date is read before the instalment is added, so unreadable text leaves no empty
    // instalment behind.
    if (!Data(valor, &ts)) return;
    // A due date alone makes an instalment of its own, without id or label.
    if (p->parcelas_size() == 0) p->add_parcelas();
    *p->mutable_parcelas(p->parcelas_size() - 1)->mutable_vencimento() = ts;
  } else {
    log::Warn(absl::StrCat("Campo de pagamento desconhecido: ", std::string(sub)));
  }
}

void AplicaContrato(::pedido::Pedido& doc, std::string_view sub, std::string_view valor) {
  if (sub == "dueDate" || sub == "startDate" || sub == "recurrenceDueDate") {
    google::protobuf::Timestamp ts;
    // mutable_contract creates the contract, so it must wait until the date is known to be
    // readable: "31-12-2024" is not read and leaves the document without a contract.
    if (!Data(valor, &ts)) return;
    auto* c = doc.mutable_contract();
    if (sub == "dueDate") *c->mutable_due_date() = ts;
    if (sub == "startDate") *c->mutable_start_date() = ts;
    if (sub == "recurrenceDueDate") *c->mutable_recurrence_due_date() = ts;
    return;
  }
  // These fields create the contract whatever the value: an unknown type such as "xyz" leaves an
  // empty contract with the type unspecified.
  auto* c = doc.mutable_contract();
  if (sub == "number") c->set_number(std::string(valor));
  if (sub == "type") c->set_type(ParseContractType(valor));
  if (sub == "recurrenceType") c->set_recurrence_type(ParseRecurrenceType(valor));
  if (sub == "recurrenceIncrement")
    c->set_recurrence_increment(static_cast<int32_t>(Numero(valor)));
}

// Compares byte for byte, so callers lower the text first and the options must be in lower case,
// with each accented spelling listed separately.
bool Em(std::string_view t, std::initializer_list<std::string_view> opcoes) {
  for (auto o : opcoes)
    if (t == o) return true;
  return false;
}

}  // namespace

// The text is lowered but not trimmed. What matches neither list, empty text included, becomes
// PENDENTE: "Quitado" gives FECHADO and "Aberto" gives PENDENTE.
std::string SituacaoImportada(std::string_view valor) {
  const std::string v = str::ToLower(valor);
  if (Em(v, {"f", "q", "fechado", "quitado", "faturado"})) return "FECHADO";
  if (Em(v, {"c", "cancelado"})) return "CANCELADO";
  return "PENDENTE";
}

bool ParseBooleano(std::string_view texto) {
  return Em(str::ToLower(str::TrimSpace(texto)), {"1", "s", "t", "v", "x", "sim", "true"});
}

::pedido::RecurrenceType ParseRecurrenceType(std::string_view texto) {
  const std::string t = str::ToLower(str::TrimSpace(texto));
  if (Em(t, {"d", "daily", "diaria", "diario", "diária"})) return ::pedido::DAILY;
  if (Em(t, {"s", "weekly", "semanal"})) return ::pedido::WEEKLY;
  if (Em(t, {"m", "monthly", "mensal"})) return ::pedido::MONTHLY;
  if (Em(t, {"a", "yearly", "anual"})) return ::pedido::YEARLY;
  return ::pedido::RECURRENCE_TYPE_UNSPECIFIED;
}

::pedido::ContractType ParseContractType(std::string_view texto) {
  // The lists also hold the enum's own names in lower case, so "CONTRACT_TYPE_PRE_PAID" is read as
  // well as "pré". Unknown text gives the unspecified type and no error.
  const std::string t = str::ToLower(str::TrimSpace(texto));
  if (Em(t, {"pre", "pré", "pre-pago", "pre_pago", "pre_paid", "pré-pago",
             "contract_type_pre_paid"})) {
    return ::pedido::CONTRACT_TYPE_PRE_PAID;
  }
  if (Em(t, {"pos", "pós", "pos-pago", "pos_pago", "post_paid", "pós-pago",
             "contract_type_post_paid"})) {
    return ::pedido::CONTRACT_TYPE_POST_PAID;
  }
  return ::pedido::CONTRACT_TYPE_UNSPECIFIED;
}

// Routes one field by its prefix and then by its full name. Calls on the same document build on
// each other, since product, service and payment fields go to the last entry there is. A top-level
// name not listed is ignored without a log entry, unlike an unknown product, service or payment
// one.
void AplicaValorDoCampo(::pedido::Pedido& doc, std::string_view campo, std::string_view valor) {
  // campo is captured by reference and shortened on a match, so the helper gets the rest:
  // "produto.nome" arrives as "nome". Without a match it stays whole for the next test.
  auto tira = [&campo](std::string_view prefixo) {
    if (!campo.starts_with(prefixo)) return false;
    campo.remove_prefix(prefixo.size());
    return true;
  };
  if (tira("produto.")) return AplicaProduto(doc, campo, valor);
  if (tira("servico.")) return AplicaServico(doc, campo, valor);
  if (tira("pagamentos.")) return AplicaPagamento(doc, campo, valor);
  if (tira("contract.")) return AplicaContrato(doc, campo, valor);
  const std::string v(valor);
  if (campo == "numero") {
    int32_t n = 0;
    if (Inteiro(valor, n)) doc.set_numero(n);
  } else if (campo == "obs") {
    doc.set_obs(v);
  } else if (campo == "origem") {
    doc.set_origem(v);
  } else if (campo == "origemId") {
    doc.set_origemid(v);
  } else if (campo == "situacao") {
    doc.set_situacao(SituacaoImportada(valor));
  } else if (campo == "createdAt") {
    google::protobuf::Timestamp ts;
    if (Data(valor, &ts)) *doc.mutable_createdat() = ts;
  } else if (campo == "data_hora_registro") {
    google::protobuf::Timestamp ts;
    if (Data(valor, &ts)) *doc.mutable_datahoraregistro() = ts;
  } else if (campo == "tipoMoeda") {
    doc.set_tipomoeda(v);
  } else if (campo == "valorTotal") {
    doc.set_valortotal(Numero(valor));
  } else if (campo == "descontoValor") {
    doc.set_descontovalor(Numero(valor));
  } else if (campo == "acrescimoValor") {
    doc.set_acrescimovalor(Numero(valor));
  } else if (campo == "pessoa.nome") {
    doc.mutable_pessoa()->set_nome(v);
  } else if (campo == "pessoa.cpf_cnpj") {
    doc.mutable_pessoa()->set_cpfcnpj(v);
  } else if (campo == "pessoa.email") {
    doc.mutable_pessoa()->set_email(v);
  } else if (campo == "pessoa.telefone") {
    doc.mutable_pessoa()->set_telefone(v);
  } else if (campo == "pessoa.end_endereco") {
    doc.mutable_pessoa()->set_endendereco(v);
  } else if (campo == "pessoa.end_cidade") {
    doc.mutable_pessoa()->set_endcidade(v);
  } else if (campo == "pessoa.end_uf") {
    doc.mutable_pessoa()->set_enduf(v);
  } else if (campo == "pessoa.end_cep") {
    doc.mutable_pessoa()->set_endcep(v);
  } else if (campo == "vendedor.nome") {
    doc.mutable_vendedor()->set_nome(v);
  } else if (campo == "vendedor.comissao") {
    doc.mutable_vendedor()->set_comissao(Numero(valor));
  } else if (campo == "rentCar.reservationNumber") {
    doc.mutable_rentcar()->set_reservation_number(v);
  } else if (campo == "dfe.nfse.nfseAutoEmite") {
    doc.mutable_dfe()->mutable_nfse()->set_nfse_auto_emite(ParseBooleano(valor));
  }
}

// Maps each target field to the column names accepted for it, split by commas and tried in order,
// where a blank cell passes the turn on: with cliente_nome blank, pessoa_nome answers. A key takes
// effect only when spelled as AplicaValorDoCampo and its helpers test it.
const MapaDeCampos& MapaPadrao() {
  // Built once on the first call, even when threads race for it, and not destroyed, so the
  // returned reference holds until the program ends.
  static const MapaDeCampos* const mapa = new MapaDeCampos{
      {"numero", "numero,numero_pedido"},
      {"data_hora_registro", "data"},
      {"createdAt", "data_emissao"},
      {"obs", "obs"},
      {"tipoMoeda", "tipo_moeda,moeda"},
      {"acrescimoValor", "acrescimo_valor"},
      {"descontoValor", "desconto_valor"},
      {"situacao", "situacao,status"},
      {"origem", "origem"},
      {"origemId", "origem_id,n_doc"},
      {"pessoa.nome", "cliente_nome,pessoa_nome,nome,primeiro_nome,first_name"},
      {"pessoa.cpf_cnpj", "cliente_cpfcnpj,pessoa_cpf_cnpj,,pessoa_cpfcnpj, cpf, cnpj, cpf_cnpj"},
      {"pessoa.email", "cliente_email,email,pessoa_email"},
      {"pessoa.telefone", "cliente_telefone,telefone,pessoa_telefone,phone"},
      {"pessoa.end_endereco",
       "cliente_endereco,endereco,pessoa_end_logradouro,end_logradouro,rua,logradouro"},
      {"pessoa.end_numero", "cliente_numero,end_numero,pessoa_end_numero,end_numero,numero"},
      {"pessoa.end_cidade",
       "cliente_cidade,cidade,pessoa_cidade,pessoa_end_cidade,end_cidade,cidade"},
      {"pessoa.end_uf", "cliente_uf,uf,pessoa_end_uf,end_uf,uf,estado"},
      {"pessoa.end_cep", "cliente_cep,cep,pessoa_end_cep,end_cep,cep"},
      {"vendedor.nome", "vendedor_nome,vendedor"},
      {"vendedor.comissao", "vendedor_comissao,comissao"},
      {"produto.nome", "produto_nome,produto_descricao"},
      {"produto.codigo", "produto_codigo"},
      {"produto.quantidade", "produto_quantidade"},
      {"produto.valor_unitario", "produto_valor_unitario"},
      {"servico.servicoNome", "servico_nome,servico_descricao,descricao"},
      {"servico.codigo", "servico_codigo"},
      {"servico.quantidade", "servico_qtn,servico_qnt,servico_qtde,servico_quantidade,quantidade"},
      {"servico.valorUnitario", "servico_valor_unitario,servico_valor"},
      {"pagamentos.formaPagamentoNome", "forma_pagamento,forma_pagamento_nome"},
      {"pagamentos.tipoPagamento", "tipo_pagamento,forma_pagamento_tipo_pagamento"},
      {"pagamentos.numeroParcelas", "parcela,num_parcelas,numero_parcelas"},
      {"pagamentos.parcelas.vencimento", "data_vencimento"},
      {"pagamentos.parcelas.valor", "valor,valor_r$"},
      {"pagamentos.parcelas.taxaAdmValor", "parcela_taxa_adm,tarifa_valor"},
      {"pagamentos.moedaCotacao", "cotacao"},
      {"pagamentos.valorPago", "total_pago"},
      {"pagamentos.adquirenteTaxaPercentual", "forma_pagamento_tarifa_%"},
      {"rentCar.reservationNumber", "n_reserva"},
      {"contract.number", "contrato_numero,numero_contrato"},
      {"contract.type", "contrato_tipo,tipo_contrato"},
      {"contract.recurrenceType", "recorrencia_tipo,tipo_recorrencia,recorrencia"},
      {"contract.recurrenceIncrement", "recorrencia_intervalo,intervalo_recorrencia,intervalo"},
      {"contract.dueDate", "contrato_vencimento,vencimento_contrato,recorrencia_vencimento"},
      {"contract.startDate", "contrato_inicio,inicio_contrato,data_inicio"},
      {"dfe.nfse.nfseAutoEmite", "nfse_automatica,emite_nfse_automatico,nfse_auto_emite"},
  };
  return *mapa;
}

absl::StatusOr<const MapaDeCampos*> MapaDoMapeamento(std::string_view mapping_id) {
  // No saved mapping is kept: only the default one answers.
  if (!mapping_id.empty()) return absl::InvalidArgumentError(kMapeamentoNaoEncontrado);
  // Points at the shared map of MapaPadrao, so the caller must not delete it.
  return &MapaPadrao();
}

}  // namespace dv::pedido::importacao
