/*
 * Checks the prescription data of a sale with controlled medicines, adding messages for the
 * operator to a Validation instead of returning an error. ProdutosDoPedidoMapById builds the kind
 * of map that ValidaFarmacia takes; ValidaFarmacia settles the class and kind of each line through
 * ClasseEReceituarioDoItem and collects the controlled ones. Batch and mixed-kind findings come
 * before the prescription is read, and a sale with two kinds or no prescription ends there.
 * Otherwise the classes found decide whether the buyer and patient checks join those of the
 * prescriber.
 */
#include "apps/vendas/pedido/farmacia.h"

#include <set>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/tabelas.h"
#include "date/date.h"
#include "str/strings.h"

namespace dv::pedido {
namespace {

// The match is exact and case-sensitive, so "crm" is refused; the views point at literals, which
// outlive the static set.
const std::set<std::string_view>& Conselhos() {
  static const std::set<std::string_view> c{"CRM", "CRO", "CRF", "CRMV", "COREN", "RMS"};
  return c;
}

// The narrower list for human use of class 2: CRMV and COREN are known councils but are refused
// there.
const std::set<std::string_view>& ConselhosControleEspecialHumano() {
  static const std::set<std::string_view> c{"CRM", "CRO", "CRF", "RMS"};
  return c;
}

// Messages may carry names typed by the operator: never read them as a format.
void Mensagem(validation::Validation& v, std::string texto) {
  v.AddMessage("%s", {std::move(texto)});
}

std::string Rotulo(int tipo) {
  auto it = tipoReceituarioDescricao.find(tipo);
  return it == tipoReceituarioDescricao.end() ? std::to_string(tipo) : it->second;
}

// A controlled line kept for the later kind checks. numero is the 1-based position among all the
// document's lines, and receituario is 0 when neither line nor product gives a kind.
struct ItemControlado {
  int numero;
  std::string nome;
  int receituario;
};

// A prescription with none of its fields set counts as absent.
bool ReceitaVazia(const ::pedido::Farmacia& f) {
  if (!f.has_receita()) return true;
  std::vector<const google::protobuf::FieldDescriptor*> campos;
  // Reflection asks the message itself which fields are present, so a field added to it later
  // counts without a change here.
  f.receita().GetReflection()->ListFields(f.receita(), &campos);
  return campos.empty();
}

// Compares instants, not calendar days: a time later today is already future.
bool DataFutura(const google::protobuf::Timestamp& ts) {
  return absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos()) > absl::Now();
}

}  // namespace

absl::StatusOr<std::map<std::string, ::produto::Produto>> ProdutosDoPedidoMapById(
    Service& s, const Context& ctx, const ::pedido::Pedido& doc) {
  std::map<std::string, ::produto::Produto> out;
  ::produto::ListProdutoRequest req;
  std::set<std::string> vistos;
  for (const auto& l : doc.produtos()) {
    if (l.produtoid().empty() || !vistos.insert(l.produtoid()).second) continue;
    req.add_ids(l.produtoid());
  }
  if (req.ids().empty()) return out;
  auto lista = GetProducts(s, ctx, req);
  if (!lista.ok()) return lista.status();
  // The key is copied from p before the assignment moves p's content. An id the lookup does not
  // return is missing from the map, and ValidaFarmacia then treats its line as having no product.
  for (auto& p : *lista) out[p.id()] = std::move(p);
  return out;
}

// The line's own class wins over the catalogue's. Without one, class and kind both come from the
// product, even if the line had a kind: line (0, 4) with product (2, 3) gives (2, 3). A line with
// a class but no kind takes just the kind: line (2, 0) with product (1, 3) gives (2, 3). With no
// product the line's values stay as they are.
std::pair<int, int> ClasseEReceituarioDoItem(const ::pedido::Produto& linha,
                                             const ::produto::Produto* produto) {
  int classe = linha.classe_terapeutica();
  int tipo = linha.tipo_receituario();
  if (classe < 1 && produto != nullptr) {
    classe = produto->classe_terapeutica();
    tipo = produto->tipo_receituario();
  }
  if (tipo < 1 && produto != nullptr) tipo = produto->tipo_receituario();
  return {classe, tipo};
}

// Adds at most one message: blank text is missing, otherwise the length is compared. The limit is
// inclusive and counts the untrimmed text, so surrounding blanks use up characters.
void ExigeTextoReceita(validation::Validation& v, std::string_view campo, std::string_view texto,
                       int max) {
  if (str::TrimSpace(texto).empty()) {
    Mensagem(v, absl::StrFormat("Receita: informe %s", campo));
    return;
  }
  if (str::CharCount(texto) > static_cast<size_t>(max)) {
    Mensagem(v, absl::StrFormat("Receita: %s tem no máximo %d caracteres", campo, max));
  }
}

void ValidaPrescritorFarmacia(validation::Validation& v, const ::pedido::FarmaciaReceita& r,
                              bool controleEspecial) {
  ExigeTextoReceita(v, "o nome do prescritor", r.prescritor_nome(), 120);
  ExigeTextoReceita(v, "o registro do prescritor", r.prescritor_registro(), 30);
  if (r.prescritor_uf().size() != 2)
    Mensagem(v, "Receita: informe a UF do conselho do prescritor (2 letras)");
  // A copy, because an unknown council is cleared below; the use checks skip an empty council and
  // so add no second message about the same field.
  std::string conselho = r.prescritor_conselho();
  if (conselho.empty()) {
    Mensagem(v, "Receita: informe o conselho do prescritor (CRM, CRO, CRF, CRMV, COREN ou RMS)");
  } else if (!Conselhos().count(conselho)) {
    Mensagem(
        v,
        absl::StrFormat(
            "Receita: conselho do prescritor inválido: %s. Use CRM, CRO, CRF, CRMV, COREN ou RMS",
            conselho));
    conselho.clear();
  }
  switch (r.uso()) {
    case 1:
      // CRMV or COREN with use 1 passes for a sale of antimicrobials alone and is refused once a
      // class 2 line is present.
      if (!conselho.empty() && controleEspecial &&
          !ConselhosControleEspecialHumano().count(conselho)) {
        Mensagem(v,
                 absl::StrFormat(
                     "Receita: medicamento de controle especial para uso humano só com prescritor "
                     "de CRM, CRO, CRF ou RMS (informado %s)",
                     conselho));
      }
      break;
    case 2:
      if (!conselho.empty() && conselho != "CRMV") {
        Mensagem(v, absl::StrFormat(
                        "Receita: uso veterinário só aceita prescritor do CRMV (informado %s)",
                        conselho));
      }
      break;
    default:
      Mensagem(v, "Receita: informe o uso: 1 (humano) ou 2 (veterinário)");
  }
}

void ValidaCompradorFarmacia(validation::Validation& v, const ::pedido::FarmaciaReceita& r) {
  ExigeTextoReceita(v, "o nome do comprador", r.comprador_nome(), 120);
  ExigeTextoReceita(v, "o número do documento do comprador", r.comprador_documento(), 30);
  ExigeTextoReceita(v, "o órgão expedidor do documento do comprador", r.comprador_orgao_expedidor(),
                    20);
  if (r.comprador_uf_documento().size() != 2) {
    Mensagem(v, "Receita: informe a UF do documento do comprador (2 letras)");
  }
  static const std::set<int> tipos{1, 2, 11, 13, 50};
  if (!tipos.count(r.comprador_tipo_documento())) {
    Mensagem(v,
             "Receita: informe o tipo do documento do comprador: 1 (registro profissional), 2 "
             "(carteira de "
             "identidade), 11 (RNE), 13 (passaporte) ou 50 (CTPS)");
  }
}

void ValidaPacienteFarmacia(validation::Validation& v, const ::pedido::FarmaciaReceita& r) {
  ExigeTextoReceita(v, "o nome do paciente", r.paciente_nome(), 120);
  if (r.paciente_idade() <= 0) Mensagem(v, "Receita: informe a idade do paciente");
  if (r.paciente_unidade_idade() != 1 && r.paciente_unidade_idade() != 2) {
    Mensagem(v, "Receita: informe a unidade da idade do paciente: 1 (anos) ou 2 (meses)");
  }
  if (r.paciente_sexo() != 1 && r.paciente_sexo() != 2) {
    Mensagem(v, "Receita: informe o sexo do paciente: 1 (masculino) ou 2 (feminino)");
  }
}

void ValidaFarmacia(const Context&, validation::Validation& v, const ::pedido::Pedido& doc,
                    const std::map<std::string, ::produto::Produto>& produtos) {
  std::vector<ItemControlado> controlados;
  bool antimicrobiano = false;
  bool controleEspecial = false;
  for (int i = 0; i < doc.produtos_size(); ++i) {
    const auto& l = doc.produtos(i);
    auto it = produtos.find(l.produtoid());
    const ::produto::Produto* p =
        l.produtoid().empty() || it == produtos.end() ? nullptr : &it->second;
    const auto [classe, tipo] = ClasseEReceituarioDoItem(l, p);
    if (classe != kClasseAntimicrobiano && classe != kClasseControleEspecial) continue;
    if (!l.has_batch() || l.batch().batch_number().empty()) {
      Mensagem(v,
               absl::StrFormat("item %d (%s): medicamento controlado sem lote", i + 1, l.nome()));
    }
    controlados.push_back({i + 1, l.nome(), tipo});
    antimicrobiano = antimicrobiano || classe == kClasseAntimicrobiano;
    controleEspecial = controleEspecial || classe == kClasseControleEspecial;
  }
  if (controlados.empty()) return;

  std::vector<int> tipos;
  for (const auto& c : controlados) {
    // Keeps the distinct kinds in line order, the order in which the message lists them; a line
    // without a kind cannot conflict.
    if (c.receituario > 0 && std::find(tipos.begin(), tipos.end(), c.receituario) == tipos.end()) {
      tipos.push_back(c.receituario);
    }
  }
  if (tipos.size() >= 2) {
    std::vector<std::string> rotulos;
    for (int t : tipos) rotulos.push_back(Rotulo(t));
    Mensagem(v, absl::StrFormat("A venda tem medicamentos que pedem receitas diferentes (%s). Faça "
                                "uma venda para cada receita.",
                                absl::StrJoin(rotulos, ", ")));
    // One prescription cannot match two kinds, so its fields are not checked; the batch messages
    // added above stay.
    return;
  }
  if (!doc.has_farmacia() || ReceitaVazia(doc.farmacia())) {
    Mensagem(v,
             "Venda de medicamento controlado exige a receita: preencha a aba Receita do pedido");
    // Stops here so that an absent prescription gives one message rather than one for each missing
    // field.
    return;
  }
  const auto& r = doc.farmacia().receita();
  // An unknown kind does not end the checks: with kind 7 the notification number is still required
  // below, since 7 is not kReceitaAntimicrobiano.
  if (tipoReceituarioDescricao.count(r.tipo_receituario())) {
    for (const auto& c : controlados) {
      if (c.receituario > 0 && c.receituario != r.tipo_receituario()) {
        Mensagem(v, absl::StrFormat(
                        "item %d (%s): o medicamento exige %s e a receita informada é %s", c.numero,
                        c.nome, Rotulo(c.receituario), Rotulo(r.tipo_receituario())));
      }
    }
  } else {
    Mensagem(v, "Receita: informe o tipo de receituário (1 a 5)");
  }
  // The number is optional for this kind but still limited, so ExigeTextoReceita, which refuses
  // blank text, does not fit.
  if (r.tipo_receituario() == kReceitaAntimicrobiano) {
    if (str::CharCount(r.numero_notificacao()) > 10) {
      Mensagem(v, absl::StrFormat("Receita: %s tem no máximo %d caracteres",
                                  "o número da notificação", 10));
    }
  } else {
    ExigeTextoReceita(v, "o número da notificação", r.numero_notificacao(), 10);
  }
  if (!r.has_data_prescricao() || !date::IsValidTimestamp(&r.data_prescricao())) {
    Mensagem(v, "Receita: informe a data da prescrição");
  } else if (DataFutura(r.data_prescricao())) {
    Mensagem(v, "Receita: a data da prescrição não pode ser futura");
  }
  ValidaPrescritorFarmacia(v, r, controleEspecial);
  // The classes sold decide this, not the prescription's kind: a sale with both classes needs
  // buyer and patient data, and may have prolonged use.
  if (controleEspecial) ValidaCompradorFarmacia(v, r);
  if (antimicrobiano) {
    ValidaPacienteFarmacia(v, r);
  } else if (r.uso_prolongado()) {
    Mensagem(v, "Receita: uso prolongado só se aplica a antimicrobiano");
  }
  if (str::CharCount(r.paciente_cid()) > 4) {
    Mensagem(v, absl::StrFormat("Receita: %s tem no máximo %d caracteres", "o CID do paciente", 4));
  }
}

}  // namespace dv::pedido
