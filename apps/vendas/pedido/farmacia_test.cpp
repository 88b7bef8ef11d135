/*
 * Tests the class and kind fallback and the messages that closing a pharmacy sale can give,
 * without a service or a database. Linha and Completa build a document that passes, a case spoils
 * chosen fields, and Valida returns the messages for comparison. The comparison covers text,
 * number and order, so a reworded, added or moved check in the validation shows up here.
 * ProdutosDoPedidoMapById is not exercised: the catalogue is passed in as a ready map.
 */
#include "apps/vendas/pedido/farmacia.h"

#include <absl/time/clock.h>
#include <gtest/gtest.h>

#include <functional>

namespace dv::pedido {
namespace {

using Msgs = std::vector<std::string>;

::pedido::Produto* Linha(::pedido::Pedido& d, const std::string& nome, int classe, int tipo,
                         bool lote = true) {
  // The line gets no product id, so its class and kind are all the validation has unless the test
  // sets an id on the returned pointer. The document owns the line.
  auto* l = d.add_produtos();
  l->set_nome(nome);
  l->set_classe_terapeutica(classe);
  l->set_tipo_receituario(tipo);
  if (lote) l->mutable_batch()->set_batch_number("L1");
  return l;
}

// A prescription that passes every check for both classes.
::pedido::FarmaciaReceita Completa(int tipo) {
  ::pedido::FarmaciaReceita r;
  r.set_tipo_receituario(tipo);
  r.set_numero_notificacao("123");
  // One day back, so the date is past whenever the test runs.
  r.mutable_data_prescricao()->set_seconds(absl::ToUnixSeconds(absl::Now()) - 86400);
  r.set_prescritor_nome("Dra Ana");
  r.set_prescritor_registro("1234");
  // CRM is accepted for human use with both classes, so a case can switch class without touching
  // the prescriber.
  r.set_prescritor_conselho("CRM");
  r.set_prescritor_uf("SP");
  r.set_uso(1);
  // Buyer and patient are both filled in, although a class 1 sale reads just the patient and a
  // class 2 sale just the buyer; cases clear the part they are about.
  r.set_comprador_nome("Joao");
  r.set_comprador_tipo_documento(2);
  r.set_comprador_documento("RG1");
  r.set_comprador_orgao_expedidor("SSP");
  r.set_comprador_uf_documento("SP");
  r.set_paciente_nome("Maria");
  r.set_paciente_idade(30);
  r.set_paciente_unidade_idade(1);
  r.set_paciente_sexo(2);
  return r;
}

// The default empty catalogue leaves each line with the class and kind typed on it.
Msgs Valida(const ::pedido::Pedido& d,
            const std::map<std::string, ::produto::Produto>& produtos = {}) {
  auto v = validation::Validation::NewWithContext(Context());
  ValidaFarmacia(Context(), v, d, produtos);
  return v.GetErrors();
}

TEST(Farmacia, ClassAndKindComeFromTheCatalogueWhenTheLineLacksThem) {
  ::produto::Produto p;
  p.set_classe_terapeutica(2);
  p.set_tipo_receituario(3);
  ::pedido::Produto l;
  // The line is (0, 0), so both values come from the product.
  EXPECT_EQ(ClasseEReceituarioDoItem(l, &p), std::make_pair(2, 3));
  l.set_classe_terapeutica(2);
  // The product's class now differs from the line's: a result of 2 proves that the line's class
  // was kept, while the kind 3 still comes from the product.
  p.set_classe_terapeutica(1);
  EXPECT_EQ(ClasseEReceituarioDoItem(l, &p), std::make_pair(2, 3))
      << "only the kind from the product";
  // With no product to ask, the missing kind stays 0.
  EXPECT_EQ(ClasseEReceituarioDoItem(l, nullptr), std::make_pair(2, 0));
}

TEST(Farmacia, Findings) {
  const std::string kReceitaAusente =
      "Venda de medicamento controlado exige a receita: preencha a aba Receita do pedido";
  // One row of the table: monta fills a fresh document, esperado holds the exact messages in
  // order, and nome is printed when they differ.
  struct Caso {
    const char* nome;
    std::function<void(::pedido::Pedido&)> monta;
    Msgs esperado;
  };
  const std::vector<Caso> casos = {
      {"no controlled line: a typed prescription is not checked",
       [](auto& d) {
         Linha(d, "DIPIRONA", 0, 0);
         // Use 9 would be refused if the prescription were read, so the empty result shows that
         // the check ended earlier.
         d.mutable_farmacia()->mutable_receita()->set_uso(9);
       },
       {}},
      {"controlled line without batch and without prescription",
       [](auto& d) {
         Linha(d, "DIPIRONA", 0, 0);
         // The second line of the document but the first controlled one; the message says item 2
         // because the numbering counts uncontrolled lines too.
         Linha(d, "AMOXICILINA", 1, 5, false);
       },
       {"item 2 (AMOXICILINA): medicamento controlado sem lote", kReceitaAusente}},
      {"an empty pharmacy block counts as no prescription",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         // Creates the prescription without setting a field: has_receita() is true, yet the sale
         // is treated as having none.
         d.mutable_farmacia()->mutable_receita();
       },
       {kReceitaAusente}},
      {"two kinds: one sale per prescription, batch messages still",
       [](auto& d) {
         // Kinds 2 and 5 in line order give the order of the labels in the message. The
         // prescription of kind 2 is complete, but the check returns before reading it.
         Linha(d, "CLONAZEPAM", 2, 2, false);
         Linha(d, "AMOXICILINA", 1, 5);
         *d.mutable_farmacia()->mutable_receita() = Completa(2);
       },
       {"item 1 (CLONAZEPAM): medicamento controlado sem lote",
        "A venda tem medicamentos que pedem receitas diferentes (notificação de receita B, receita "
        "de antimicrobiano "
        "em 2 vias). Faça uma venda para cada receita."}},
      {"an item without kind against a kind-3 prescription: no kind message",
       [](auto& d) {
         // Kind 0 takes no part in the comparison with the prescription, so any known kind is
         // accepted for this line.
         Linha(d, "X", 2, 0);
         *d.mutable_farmacia()->mutable_receita() = Completa(3);
       },
       {}},
      {"item kind differs from the prescription's",
       [](auto& d) {
         Linha(d, "CLONAZEPAM", 2, 2);
         *d.mutable_farmacia()->mutable_receita() = Completa(1);
       },
       {"item 1 (CLONAZEPAM): o medicamento exige notificação de receita B e a receita informada é "
        "receita de "
        "controle especial em 2 vias"}},
      {"kind outside 1 to 5",
       [](auto& d) {
         // The line has no kind to compare and "123" satisfies the notification number, which
         // leaves the unknown kind as the single finding.
         Linha(d, "X", 2, 0);
         *d.mutable_farmacia()->mutable_receita() = Completa(7);
       },
       {"Receita: informe o tipo de receituário (1 a 5)"}},
      {"kind 5 needs no notification number, but at most 10 characters",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         r.set_numero_notificacao("");
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {}},
      {"kind 5 with a long notification number",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         // Eleven characters, one over the limit.
         r.set_numero_notificacao("12345678901");
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: o número da notificação tem no máximo 10 caracteres"}},
      {"other kinds require the notification number",
       [](auto& d) {
         Linha(d, "CLONAZEPAM", 2, 2);
         auto r = Completa(2);
         // Two blanks are trimmed to nothing and count as missing, not as a short number.
         r.set_numero_notificacao("  ");
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: informe o número da notificação"}},
      {"date missing, then in the future",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         // Completa sets a valid date, so it has to be cleared to reach the missing-date message.
         r.clear_data_prescricao();
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: informe a data da prescrição"}},
      {"prescription dated tomorrow",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         r.mutable_data_prescricao()->set_seconds(absl::ToUnixSeconds(absl::Now()) + 86400);
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: a data da prescrição não pode ser futura"}},
      {"COREN for human special control is refused",
       [](auto& d) {
         Linha(d, "CLONAZEPAM", 2, 2);
         auto r = Completa(2);
         // COREN is in the general list of councils but not in the one for human special control,
         // so the refusal comes from the use check and not as an invalid council.
         r.set_prescritor_conselho("COREN");
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: medicamento de controle especial para uso humano só com prescritor de CRM, CRO, "
        "CRF ou RMS "
        "(informado COREN)"}},
      {"COREN for an antimicrobial alone passes",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         // The same council as in the case above; with no class 2 line the narrower list is not
         // consulted.
         r.set_prescritor_conselho("COREN");
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {}},
      {"veterinary use with CRM",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         // The council stays CRM from Completa, which is what clashes with veterinary use.
         r.set_uso(2);
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: uso veterinário só aceita prescritor do CRMV (informado CRM)"}},
      {"an unknown council gives only the invalid-council message",
       [](auto& d) {
         Linha(d, "CLONAZEPAM", 2, 2);
         auto r = Completa(2);
         r.set_prescritor_conselho("XYZ");
         // Use 2 would also complain about a council other than CRMV; the missing second message
         // shows that an invalid council is dropped before the use check.
         r.set_uso(2);
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: conselho do prescritor inválido: XYZ. Use CRM, CRO, CRF, CRMV, COREN ou RMS"}},
      {"prescriber fields missing and use unknown",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         r.clear_prescritor_nome();
         // One character over the limit of 30, so this field gives the length message while the
         // cleared name gives the missing one.
         r.set_prescritor_registro(std::string(31, 'r'));
         r.set_prescritor_uf("S");
         r.clear_prescritor_conselho();
         // Zero is neither 1 nor 2 and takes the default branch of the use check.
         r.set_uso(0);
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: informe o nome do prescritor",
        "Receita: o registro do prescritor tem no máximo 30 caracteres",
        "Receita: informe a UF do conselho do prescritor (2 letras)",
        "Receita: informe o conselho do prescritor (CRM, CRO, CRF, CRMV, COREN ou RMS)",
        "Receita: informe o uso: 1 (humano) ou 2 (veterinário)"}},
      {"antimicrobial needs the patient, not the buyer",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         // The buyer fields are cleared to show that they go unreported for class 1; the patient
         // fields below give the four messages.
         r.clear_comprador_nome();
         r.clear_comprador_tipo_documento();
         r.clear_paciente_nome();
         r.clear_paciente_idade();
         r.clear_paciente_unidade_idade();
         r.clear_paciente_sexo();
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: informe o nome do paciente", "Receita: informe a idade do paciente",
        "Receita: informe a unidade da idade do paciente: 1 (anos) ou 2 (meses)",
        "Receita: informe o sexo do paciente: 1 (masculino) ou 2 (feminino)"}},
      {"special control needs the buyer, not the patient; prolonged use refused",
       [](auto& d) {
         Linha(d, "CLONAZEPAM", 2, 2);
         auto r = Completa(2);
         // Goes unreported, because the patient is checked only when the sale has an
         // antimicrobial.
         r.clear_paciente_nome();
         r.clear_comprador_nome();
         r.set_comprador_documento(std::string(31, '9'));
         r.clear_comprador_orgao_expedidor();
         r.set_comprador_uf_documento("");
         // Type 3 lies between accepted values, showing that the types are a set and not a range.
         r.set_comprador_tipo_documento(3);
         // Refused because no line is of class 1; its message comes last, after those of the
         // buyer.
         r.set_uso_prolongado(true);
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: informe o nome do comprador",
        "Receita: o número do documento do comprador tem no máximo 30 caracteres",
        "Receita: informe o órgão expedidor do documento do comprador",
        "Receita: informe a UF do documento do comprador (2 letras)",
        "Receita: informe o tipo do documento do comprador: 1 (registro profissional), 2 (carteira "
        "de identidade), "
        "11 (RNE), 13 (passaporte) ou 50 (CTPS)",
        "Receita: uso prolongado só se aplica a antimicrobiano"}},
      {"a CID of five characters",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         // The limit is 4. The other cases leave this field unset and get no message, so it is
         // optional.
         r.set_paciente_cid("A0123");
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {"Receita: o CID do paciente tem no máximo 4 caracteres"}},
      {"names are counted in characters, not bytes",
       [](auto& d) {
         Linha(d, "AMOXICILINA", 1, 5);
         auto r = Completa(5);
         std::string nome;
         // Each é takes two bytes, so the name is 240 bytes but 120 characters, exactly the limit;
         // a byte count would refuse it.
         for (int i = 0; i < 120; ++i) nome += "\xC3\xA9";  // é
         r.set_paciente_nome(nome);
         *d.mutable_farmacia()->mutable_receita() = r;
       },
       {}},
  };
  for (const auto& c : casos) {
    ::pedido::Pedido d;
    // A new document for each row keeps lines and prescriptions from leaking into the next case.
    c.monta(d);
    EXPECT_EQ(Valida(d), c.esperado) << c.nome;
  }
}

TEST(Farmacia, CatalogueMakesALineControlled) {
  ::pedido::Pedido d;
  // Class and kind 0 leave the decision to the catalogue, and the missing batch gives a visible
  // message once the line counts as controlled.
  auto* l = Linha(d, "AMOXICILINA", 0, 0, false);
  l->set_produtoid("amox");
  ::produto::Produto p;
  p.set_id("amox");
  p.set_classe_terapeutica(1);
  p.set_tipo_receituario(5);
  EXPECT_TRUE(Valida(d).empty()) << "unknown to the catalogue: not controlled";
  // The same document with the product in the map: class 1 now comes from it, so the batch and the
  // prescription are both demanded.
  EXPECT_EQ(
      Valida(d, {{"amox", p}}),
      (Msgs{"item 1 (AMOXICILINA): medicamento controlado sem lote",
            "Venda de medicamento controlado exige a receita: preencha a aba Receita do pedido"}));
}

}  // namespace
}  // namespace dv::pedido
