// The payment receipt of one title (one payment or all of them) or one
// consolidated receipt for titles of one person: a JSON document for the
// receipt layout ("contasRecibo"). Only reads titles.
#include <nlohmann/json.hpp>
#include <optional>

#include "absl/strings/str_join.h"
#include "absl/strings/strip.h"
#include "absl/time/time.h"
#include "apps/financeiro/contas/service.h"
#include "date/date.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"

namespace dv::contas {
namespace {

using ::contas::Contas;

// One title's share of the receipt: the JSON fields, plus copies of the values that the
// consolidation compares or adds up.
struct ItemDoRecibo {
  nlohmann::ordered_json campos;
  double valor = 0;
  // `data` is already dd/mm/yyyy text and stays empty when no payment carries a valid date.
  std::string pessoa_id, tipo_descricao, data;
  // What makes up `referente`; kept out of the document.
  std::string rotulo, numero;
};

// Trimming first makes a name of blanks count as empty, so the fallbacks in ImprimirRecibo apply
// to it too.
std::string Aparado(const std::string& s) {
  return std::string(absl::StripAsciiWhitespace(absl::string_view(s)));
}

// dd/mm/yyyy of the timestamp's date in UTC; "" when unset or invalid.
std::string DataUtc(bool has, const google::protobuf::Timestamp& ts) {
  // The validity check comes first because the protobuf getter returns a zero timestamp for an
  // unset field, which would print as 01/01/1970.
  if (!has || !date::IsValidTimestamp(&ts)) return "";
  return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(ts.seconds()), absl::UTCTimeZone());
}

}  // namespace

// Builds the text that says what a consolidated receipt refers to. The pairs (Aluguel, 10), (Luz,
// 7), (Aluguel, 11) give "Aluguel Nº 10, 11, Luz Nº 7". An empty list gives an empty string.
std::string ReferenteConsolidado(const std::vector<std::pair<std::string, std::string>>& itens) {
  // Groups by label (compared as the system compares names), in order of
  // first appearance; each keeps its first spelling and its numbers.
  std::vector<std::pair<std::string, std::vector<std::string>>> grupos;
  // Runs parallel to `grupos`: index i in both is the same group, so the two must grow together.
  std::vector<std::string> chaves;
  for (const auto& [rotulo, numero] : itens) {
    const std::string chave = str::UpperNoSpaceNoAccent(rotulo);
    size_t i = 0;
    while (i < chaves.size() && chaves[i] != chave) ++i;
    // Not found: `i` equals the old size, which becomes the index of the group pushed here, so the
    // line after the block serves new and known labels alike.
    if (i == chaves.size()) {
      chaves.push_back(chave);
      grupos.push_back({rotulo, {}});
    }
    grupos[i].second.push_back(numero);
  }
  std::vector<std::string> partes;
  for (const auto& [rotulo, numeros] : grupos) {
    partes.push_back(absl::StrCat(rotulo, " Nº ", absl::StrJoin(numeros, ", ")));
  }
  return absl::StrJoin(partes, ", ");
}

// Works in two passes: the first reads each title into an item, the second checks that the items
// fit together and merges them into one receipt.
absl::StatusOr<::contas::ImprimirReciboResponse> ServicoContas::ImprimirRecibo(
    const Context& ctx, const ::contas::ImprimirReciboRequest& req) const {
  if (req.ids_size() == 0) return absl::InvalidArgumentError("Conta nao informada");
  // A payment belongs to one title, so choosing one makes no sense across several.
  if (req.ids_size() > 1 && !req.pagamento_id().empty()) {
    return absl::InvalidArgumentError("pagamento_id so e permitido na impressao individual");
  }
  org::Org org = models::GetOrgFromContext(ctx);
  // The logo goes into this local copy of the company. A failed fetch is ignored and the receipt
  // comes out without a logo.
  if (org.logobase64().empty() && !org.logolink().empty() && d_.logo) {
    auto logo = d_.logo(ctx, org.logolink());
    if (logo.ok()) org.set_logobase64(*logo);
  }
  std::vector<ItemDoRecibo> itens;
  for (const std::string& id : req.ids()) {
    ::contas::GetContasRequest g;
    g.set_id(id);
    auto lida = server_.Get(ctx, g);
    if (!lida.ok()) {
      if (absl::IsNotFound(lida.status())) return absl::NotFoundError("Conta nao encontrada");
      return lida.status();
    }
    const Contas& t = lida->contas();
    // A read that succeeds with a blank title is answered like a missing one.
    if (t.id().empty()) return absl::NotFoundError("Conta nao encontrada");
    ItemDoRecibo item;
    const bool receber = t.tipo() == kTipoReceber;
    item.rotulo = Aparado(t.plano_conta_nome());
    // The label falls from the account plan's name to the description and then to a fixed word for
    // the kind, so it cannot end up empty.
    if (item.rotulo.empty()) item.rotulo = Aparado(t.descricao());
    if (item.rotulo.empty()) item.rotulo = receber ? "RECEB. CONTA" : "PAG. CONTA";
    item.numero = Aparado(t.num_documento());
    if (item.numero.empty()) item.numero = "S/N";
    item.pessoa_id = t.pessoa_id();
    item.tipo_descricao = receber ? "RECEBEMOS" : "PAGAMOS";
    if (!req.pagamento_id().empty()) {
      // Points into `lida`, so it is valid only within this turn of the loop.
      const ::contas::Pagamento* achado = nullptr;
      for (const auto& p : t.pagamentos()) {
        if (p.id() == req.pagamento_id()) achado = &p;
      }
      if (achado == nullptr) return absl::NotFoundError("Pagamento nao encontrado na conta");
      item.valor = achado->valor();
      item.data = DataUtc(achado->has_data_hora(), achado->data_hora());
    } else {
      // Payments without a valid date still count in the sum but not in the date: 100 undated plus
      // 50 paid on 5 March gives 150 dated 5 March.
      std::optional<google::protobuf::Timestamp> ultima;
      for (const auto& p : t.pagamentos()) {
        item.valor += p.valor();
        if (!p.has_data_hora() || !date::IsValidTimestamp(&p.data_hora())) continue;
        if (!ultima || p.data_hora().seconds() > ultima->seconds()) ultima = p.data_hora();
      }
      // A title without payments is left out of a consolidated receipt.
      if (item.valor == 0) continue;
      if (ultima) item.data = DataUtc(true, *ultima);
    }
    auto& c = item.campos;
    c["id"] = t.id();
    c["pessoaId"] = t.pessoa_id();
    c["pessoaNome"] = t.pessoa_nome();
    c["pessoaCpfCnpj"] = t.pessoa_cpf_cnpj();
    // Whoever got the money: the company for a receivable, the person for a payable.
    c["recebidoPor"] = receber ? org.name() : t.pessoa_nome();
    c["tipoDescricao"] = item.tipo_descricao;
    c["orgName"] = org.name();
    c["orgName2"] = org.name2();
    c["orgCpfCnpj"] = org.cpfcnpj();
    c["orgTelefone"] = org.telefone();
    c["orgEmail"] = org.email();
    c["orgLogoBase64"] = org.logobase64();
    c["orgEndEndereco"] = org.endendereco();
    c["orgEndNumero"] = org.endnumero();
    c["orgEndBairro"] = org.endbairro();
    c["orgEndCep"] = org.endcep();
    c["orgEndCidade"] = org.endcidade();
    c["orgEndUf"] = org.enduf();
    itens.push_back(std::move(item));
  }
  // Reached when the sum of payments was zero for each title asked; a payment chosen by id is kept
  // whatever its value.
  if (itens.empty()) {
    return absl::FailedPreconditionError(
        "Nenhuma das contas selecionadas possui pagamentos registrados");
  }
  ItemDoRecibo recibo = itens.front();
  std::string referente = absl::StrCat(recibo.rotulo, " Nº ", recibo.numero);
  // Counts the items kept, not the ids asked. Three ids of which two have no payments give an
  // individual receipt, without the checks below.
  if (itens.size() > 1) {
    // Two titles without a person would compare as equal below, so an empty id is refused first.
    if (recibo.pessoa_id.empty()) return absl::InvalidArgumentError("Conta sem pessoa vinculada");
    double soma = 0;
    std::vector<std::pair<std::string, std::string>> referencias;
    for (const auto& i : itens) {
      if (i.pessoa_id != recibo.pessoa_id) {
        return absl::InvalidArgumentError(
            "Todas as contas devem ser da mesma pessoa para gerar recibo consolidado");
      }
      if (i.tipo_descricao != recibo.tipo_descricao) {
        return absl::InvalidArgumentError(
            "Todas as contas devem ser do mesmo tipo (pagar ou receber)");
      }
      soma += i.valor;
      // Follows the order of the request: the last item with a date sets the receipt's date.
      if (!i.data.empty()) recibo.data = i.data;
      referencias.push_back({i.rotulo, i.numero});
    }
    // Adding doubles leaves binary residue (0.1 + 0.2 is not exactly 0.3), so the total is rounded
    // to cents before it is printed and spelled out.
    recibo.valor = number::RoundFloat(soma, 2);
    referente = ReferenteConsolidado(referencias);
  }
  // These fields wait until here because they depend on the merged value, date and text. The other
  // fields are those of the first item.
  auto& c = recibo.campos;
  c["valor"] = recibo.valor;
  c["referente"] = referente;
  c["createdAt"] = recibo.data;
  c["dataHoraRegistro"] = recibo.data;
  c["valorPorExtenso"] = number::GetValorMonetarioPorExtenso(recibo.valor);
  nlohmann::ordered_json documento;
  // The list holds one receipt even when consolidated; the explicit array() keeps the one-element
  // braces from being read as something else.
  documento["recibos"] = nlohmann::ordered_json::array({c});
  ::contas::ImprimirReciboResponse out;
  out.mutable_response()->set_data(documento.dump());
  return out;
}

}  // namespace dv::contas
