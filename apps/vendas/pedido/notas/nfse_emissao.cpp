/*
 * Folds a list of sales documents into one service note, and holds the small conversions between
 * that note and the fields the documents keep. MontaNfse walks the documents in order, letting the
 * note itself accumulate lines, discounts, total and the latest closing time, so each step reads
 * what the previous one left in it. NfseGeradaDosPedidos answers whether the documents already
 * share a generated note. NumeroDaNfse and SituacaoDaNfse depend on their argument alone.
 */
#include "apps/vendas/pedido/notas/nfse_emissao.h"

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/notas/nfe_emissao.h"
#include "date/date.h"
#include "number/number.h"
#include "str/strings.h"

namespace dv::pedido {
namespace {

using number::RoundFloat;

void Tomador(::nfse::Nfse& nota, const ::pedido::Pessoa& c) {
  auto* t = nota.mutable_tomador();
  t->set_id(c.id());
  t->set_nome(c.nome());
  t->set_cpf_cnpj(c.cpfcnpj());
  t->set_im(c.inscricao_municipal());
  t->set_email(c.email());
  t->set_fone(c.telefone());
  auto* e = t->mutable_endereco();
  e->set_logradouro(c.endendereco());
  e->set_numero(c.endnumero());
  e->set_bairro(c.endbairro());
  e->set_codigo_municipio(c.endcidadecodigo());
  e->set_municipio(c.endcidade());
  e->set_uf(c.enduf());
  e->set_cep(c.endcep());
  e->set_complemento(c.endcomplemento());
}

// The line's own discount goes only into the unconditional sum, its share of the document discount
// into both. On a new note, proprio 5 and rateado 1.25 give desconto_geral 1.25 and
// desconto_incondicional 6.25. Rounding after each addition keeps binary residue from building up
// over many lines.
void Descontos(::nfse::Nfse& nota, double proprio, double rateado) {
  nota.set_desconto_geral(RoundFloat(nota.desconto_geral() + rateado, 2));
  nota.set_desconto_incondicional(
      RoundFloat(RoundFloat(nota.desconto_incondicional() + proprio, 2) + rateado, 2));
}

}  // namespace

::nfse::Nfse MontaNfse(std::vector<::pedido::Pedido>& docs) {
  ::nfse::Nfse nota;
  if (docs.empty()) return nota;
  // Several documents: named by their plain numbers, even on a terminal.
  nota.set_obs(docs.size() == 1
                   ? str::UpperNoSpaceNoAccent(docs[0].obs())
                   : absl::StrCat(NotasDosPedidos(docs), TextoDeReferencia(docs, false)));
  if (docs[0].has_pessoa()) Tomador(nota, docs[0].pessoa());
  for (auto& doc : docs) {
    // Must run before the lines are read, because descontorateado is taken from them below; this
    // is why docs is not const.
    CalculaVendaDescontoRateado(&doc);
    if (doc.has_datahorafechamento() && date::IsValidTimestamp(&doc.datahorafechamento())) {
      const auto& f = doc.datahorafechamento();
      const auto& atual = nota.data_competencia();
      // Keeps the latest closing time, with nanos deciding between equal seconds. The has_ test
      // lets the first valid time in whatever its value.
      if (!nota.has_data_competencia() || f.seconds() > atual.seconds() ||
          (f.seconds() == atual.seconds() && f.nanos() > atual.nanos())) {
        *nota.mutable_data_competencia() = f;
      }
    }
    for (const auto& l : doc.servicos()) {
      Descontos(nota, l.descontovalor(), l.descontorateado());
      auto* sv = nota.add_servicos();
      sv->set_servico_nome(l.serviconome());
      sv->set_servico_id(l.servicoid());
      sv->set_quantidade(l.quantidade());
      sv->set_valor_unitario(l.valorunitario());
      sv->set_un(l.un());
      sv->set_total(l.total());
      sv->set_desconto_incondicional(l.descontovalor());
    }
    // Service lines enter the total through the document's own sum, while product lines are added
    // one by one below, since only some of them belong on the note.
    nota.set_total(RoundFloat(nota.total() + doc.valortotalservico(), 2));
    for (const auto& l : doc.produtos()) {
      if (!LinhaNfse(l)) continue;
      auto* sv = nota.add_servicos();
      sv->set_codigo_servico(l.servico_nfse().codigo_servico_codigo());
      sv->set_descricao_servico(l.servico_nfse().codigo_servico_nome());
      sv->set_cnae(l.servico_nfse().cnae_codigo());
      sv->set_codigo_nbs(l.servico_nfse().codigo_nbs());
      sv->set_servico_nome(l.nome());
      sv->set_servico_id(l.produtoid());
      sv->set_quantidade(l.quantidade());
      sv->set_valor_unitario(l.valorunitario());
      sv->set_un(l.un());
      sv->set_total(l.valortotal());
      sv->set_desconto_incondicional(l.descontovalor());
      Descontos(nota, l.descontovalor(), l.descontorateado());
      nota.set_total(RoundFloat(nota.total() + l.valortotal(), 2));
    }
  }
  return nota;
}

std::optional<std::string> NfseGeradaDosPedidos(const std::vector<::pedido::Pedido>& docs) {
  if (docs.empty()) return std::nullopt;
  const std::string& id = docs[0].dfe().nfse().id();
  if (id.empty()) return std::nullopt;
  // One document with another id, or with a key, is enough to refuse the shared note.
  for (const auto& d : docs) {
    if (d.dfe().nfse().id() != id || !d.dfe().nfse().chave().empty()) return std::nullopt;
  }
  return id;
}

int32_t NumeroDaNfse(std::string_view numero) {
  if (numero.empty()) return 0;
  // SimpleAtoi alone would accept a sign and surrounding spaces, so the digits are checked first.
  for (char c : numero) {
    if (c < '0' || c > '9') return 0;
  }
  int32_t n = 0;
  // Digits too large for int32_t fail here and also give 0.
  if (!absl::SimpleAtoi(absl::string_view(numero.data(), numero.size()), &n)) return 0;
  return n;
}

std::string SituacaoDaNfse(int situacao) {
  if (::nfse::Situacao_IsValid(situacao))
    return ::nfse::Situacao_Name(static_cast<::nfse::Situacao>(situacao));
  return std::to_string(situacao);
}

}  // namespace dv::pedido
