/*
 * Holds the rules around three kinds of AI request: classifying titles by account, reading a bill,
 * and mapping a spreadsheet's columns. For each kind one function writes the instruction and
 * another decodes the JSON that comes back; between them sit the checks that match answers to real
 * titles, accounts and cost centres. A bill flows from MensagemDocumentoIa through
 * DecodificaDocumentoIa to TitulosDoDocumentoIa. A spreadsheet flows from AmostraPlanilhaParaIa
 * through DecodificaPlanilhaIa to PlanilhaNoModeloIa and then AvisosDaPlanilhaIa. The functions
 * share no mutable state, so everything passes in arguments and results, and the prompts and
 * decoders must agree on the JSON keys.
 */
#include "apps/financeiro/contas/leitura_ia.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/time/civil_time.h"
#include "apps/financeiro/contas/importacao.h"
#include "boleto/digitos.h"
#include "grpc/status_errors.h"
#include "integrations/ai/llm.h"
#include "nlohmann/json.hpp"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"

namespace dv::contas {

using nlohmann::json;

namespace {

// Named functions rather than inline reads, because SeletorDaContraparte hands out their addresses
// as plain function pointers.
std::string Pagador(const DocumentoIa& d) { return d.pagador; }
std::string Beneficiario(const DocumentoIa& d) { return d.beneficiario; }

// The due date as (seconds, nanoseconds) since 1970; zero when absent.
std::pair<int64_t, int32_t> Vencimento(const ::contas::Contas* t) {
  if (t == nullptr || !t->has_vencimento()) return {0, 0};
  // Pairs compare the seconds first and the nanoseconds only on a tie, which is the order
  // VemAntesNaPlanilha relies on.
  return {t->vencimento().seconds(), t->vencimento().nanos()};
}

// The member `k` of an object, its key compared regardless of case.
const json* Membro(const json& o, std::string_view k) {
  if (!o.is_object()) return nullptr;
  // A linear scan, since the object's own lookup is case-sensitive. The default json object keeps
  // its keys sorted, so if both "VALOR" and "valor" are present the uppercase one is met first and
  // wins.
  for (auto it = o.begin(); it != o.end(); ++it) {
    // The pointer goes into the caller's object, so it is valid only while that object lives and
    // is not changed.
    if (absl::EqualsIgnoreCase(it.key(), absl::string_view(k.data(), k.size()))) return &*it;
  }
  return nullptr;
}

std::string Texto(const json& o, std::string_view k) {
  const json* v = Membro(o, k);
  // A number, null or list under the key reads as "", the same as a missing key, so a badly typed
  // answer does not throw.
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

double Numero(const json& o, std::string_view k) {
  const json* v = Membro(o, k);
  if (v == nullptr) return 0;
  const double n = llm::NumeroDoValor(*v);
  // NaN and infinity become 0 here. Callers can then compare and round the result without testing
  // it again, and they treat 0 as "not read".
  return std::isfinite(n) ? n : 0;
}

std::string SoDigitos(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The cast keeps bytes above 127 from reaching the classifier as negative values. The bytes of
    // accented letters are not digits, so they are dropped like spaces and dots.
    if (absl::ascii_isdigit(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// 00:00 of a "year-month-day" day in the business zone; none when it does
// not read.
std::optional<absl::Time> Dia(std::string_view texto) {
  absl::CivilDay dia;
  // Only the year-first form reads: "2026-09-15" gives a day, while "15/09/2026" gives none. The
  // instruction asks the AI for that form.
  if (!absl::ParseCivilTime(str::TrimSpace(texto), &dia)) return std::nullopt;
  return absl::FromCivil(dia, timezone::BusinessZone());
}

// Stores a whole second, with the nanoseconds cleared, so two titles due on the same day compare
// equal when sorted.
void PoeVencimento(::contas::Contas& t, absl::Time quando) {
  const int64_t s = absl::ToUnixSeconds(quando);
  t.mutable_vencimento()->set_seconds(s);
  t.mutable_vencimento()->set_nanos(0);
}

// A whole number of an answer, lenient as Numero and bounded.
int64_t Inteiro(const json& o, std::string_view k) {
  // The clamp must come before the cast, because converting a double outside the int64 range is
  // undefined. The fraction is cut toward zero: 2.9 gives 2 and -0.5 gives 0.
  return static_cast<int64_t>(std::trunc(std::clamp(Numero(o, k), -1e15, 1e15)));
}

std::vector<std::string> Textos(const json& o, std::string_view k) {
  std::vector<std::string> out;
  const json* v = Membro(o, k);
  if (v == nullptr || !v->is_array()) return out;
  for (const json& i : *v) {
    // Items that are not strings are skipped one by one, so a stray number in the list does not
    // lose the others.
    if (i.is_string()) out.push_back(i.get<std::string>());
  }
  return out;
}

// The spreadsheet's fields the AI maps, in the order of the import's CSV.
struct CampoDaPlanilha {
  const char* campo;
  const char* coluna;
  bool data;
};
// PlanilhaNoModeloIa writes both the CSV header and each row by walking this table, which keeps
// them aligned. It also looks up columns such as "VALOR" and "SITUACAO" by literal name, so
// renaming one here means changing it there too.
constexpr CampoDaPlanilha kCamposDaPlanilha[] = {
    {"pessoa", "PESSOA_NOME", false},
    {"cpf_cnpj", "PESSOA_CPFCNPJ", false},
    {"descricao", "DESCRICAO", false},
    {"numero_documento", "NUM_DOCUMENTO", false},
    {"parcela", "PARCELA", false},
    {"valor", "VALOR", false},
    {"emissao", "DATA_EMISSAO", true},
    {"vencimento", "DATA_VENCIMENTO", true},
    {"situacao", "SITUACAO", false},
    {"plano_contas", "PLANO_CONTAS", false},
    {"centro_custo", "CENTRO_CUSTO", false},
    {"forma_pagamento", "FORMA_PAGAMENTO", false},
    {"data_pagamento", "DATA_HORA_QUITACAO", true},
    {"valor_pago", "TOTAL_PAGO", false},
    {"obs", "OBS", false},
};

// Folds a list of cell texts into the form used for comparison, so that differences in case,
// spaces or accents do not prevent a match.
std::set<std::string> Normalizados(const std::vector<std::string>& valores) {
  std::set<std::string> out;
  for (const auto& v : valores) {
    std::string n = str::UpperNoSpaceNoAccent(v);
    // Blank entries are left out so that an empty cell can never match the list. Otherwise a ""
    // from the AI among the paid situations would mark each title with a blank situation as paid.
    if (!n.empty()) out.insert(std::move(n));
  }
  return out;
}

// A decimal cell; none when it does not read as a finite number.
std::optional<double> Decimal(std::string_view celula) {
  const auto [valor, lido] = number::ParseDecimal(celula);
  // A number that parses but is not finite is refused as well, since it would otherwise be printed
  // into the CSV.
  if (!lido || !std::isfinite(valor)) return std::nullopt;
  return valor;
}

// Two decimals with a point and no sign: -12.5 gives "12.50". The sign is dropped, so a test that
// depends on it has to run on the number beforehand.
std::string Dinheiro(double valor) { return absl::StrFormat("%.2f", std::abs(valor)); }

// A date cell as the import's CSV writes it (dd/mm/yyyy); "" when no date.
std::string DataDoModelo(std::string_view celula) {
  const auto quando = file::DataPlanilha(celula);
  if (!quando.has_value()) return "";
  return absl::FormatTime("%d/%m/%Y", *quando, timezone::BusinessZone());
}

std::string GrupoDoCodigo(std::string_view codigo) {
  // Without a dot, `find` returns npos and `substr` takes the whole text: "3.2.1" gives "3", and
  // "3" gives "3".
  return std::string(codigo.substr(0, codigo.find('.')));
}

}  // namespace

SeletorDeContraparte SeletorDaContraparte(::contas::Tipo tipo) {
  return tipo == ::contas::TIPO_RECEBER ? &Pagador : &Beneficiario;
}

bool VemAntesNaPlanilha(const ::contas::Contas* a, const ::contas::Contas* b) {
  return Vencimento(a) < Vencimento(b);
}

void OrdenaPlanilha(std::vector<::contas::Contas>& titulos) {
  // The sort must be stable to keep the sheet's order among equal dates. Titles without a due date
  // read as the zero instant and so come ahead of those due after 1970.
  std::stable_sort(titulos.begin(), titulos.end(),
                   [](const ::contas::Contas& a, const ::contas::Contas& b) {
                     return VemAntesNaPlanilha(&a, &b);
                   });
}

std::map<std::string, ::planocontas::PlanoConta> PlanosPermitidosIa(
    const std::vector<::planocontas::PlanoConta>& planos, ::contas::Tipo tipo) {
  // The first pass gathers each id that some account names as its parent. It has to finish before
  // the second pass, because an account may be listed before its children and would then look like
  // a leaf.
  std::set<std::string> pais;
  bool tem1 = false, tem3 = false;
  for (const auto& p : planos) {
    if (!p.parentid().empty()) pais.insert(p.parentid());
    tem1 = tem1 || p.codigo() == "1";
    tem3 = tem3 || p.codigo() == "3";
  }
  // The group filter applies only to a chart that has both accounts "1" and "3". In a company's
  // own numbering the groups may mean something else, so there only the leaf, code and nature
  // tests count.
  const bool padrao = tem1 && tem3;
  const std::string natureza = tipo == ::contas::TIPO_RECEBER ? "c" : "d";
  std::map<std::string, ::planocontas::PlanoConta> out;
  for (const auto& p : planos) {
    if (pais.count(p.id()) > 0 || p.codigo().empty()) continue;
    if (absl::AsciiStrToLower(p.tipo()) != natureza) continue;
    if (padrao) {
      const std::string grupo = GrupoDoCodigo(p.codigo());
      if (grupo != "1" && grupo != "2" && grupo != "3" && grupo != "4") continue;
      // The test for "3.1." with its final dot keeps "3.10" allowed while excluding "3.1" and
      // "3.1.2".
      if (p.codigo() == "3.1" || absl::StartsWith(p.codigo(), "3.1.")) continue;
    }
    // `emplace` does not overwrite, so when two accounts share a code the first one in the list is
    // kept.
    out.emplace(p.codigo(), p);
  }
  return out;
}

std::optional<::contas::SugestaoPlanoConta> PlanoDominanteNoHistorico(
    const ::contas::Contas& titulo, const std::vector<dao::SumRow>& linhas,
    const std::map<std::string, ::planocontas::PlanoConta>& planosPorId,
    const std::map<std::string, ::centrocusto::CentroCusto>& centrosPorId) {
  // Adds up the counts of the rows while finding the largest one. On a tie the earlier row stays,
  // though a tied row cannot reach 80% anyway.
  int64_t total = 0;
  const dao::SumRow* lider = nullptr;
  for (const auto& l : linhas) {
    total += l.count;
    if (lider == nullptr || l.count > lider->count) lider = &l;
  }
  // Both limits are inclusive. With 5 titles, 4 on one account pass, since 0.8 * 5 = 4 is not
  // above 4. With 4 titles, 3 fail, since 3.2 is above 3. Two titles out of two fail for being
  // fewer than three.
  if (lider == nullptr || total < 3 || 0.8 * static_cast<double>(total) > lider->count) {
    return std::nullopt;
  }
  // `g2` holds the account's id and `g3` the cost centre's. An account that is no longer in the
  // map cancels the suggestion altogether, and the runner-up is not tried.
  auto plano = planosPorId.find(lider->g2);
  if (plano == planosPorId.end()) return std::nullopt;
  ::contas::SugestaoPlanoConta s;
  s.set_conta_id(titulo.id());
  s.set_plano_conta_id(plano->second.id());
  s.set_plano_conta_nome(plano->second.nome());
  s.set_plano_conta_codigo(plano->second.codigo());
  s.set_confianca("alta");
  s.set_pelo_historico(true);
  s.set_motivo(
      absl::StrFormat("%d de %d lançamentos desta pessoa estão nesta conta", lider->count, total));
  // The cost centre is optional: when its id is blank or unknown the account is still suggested,
  // with the centre fields left unset.
  if (auto c = centrosPorId.find(lider->g3); c != centrosPorId.end()) {
    s.set_centro_custo_id(c->second.id());
    s.set_centro_custo_nome(c->second.nome());
  }
  return s;
}

std::string MontaPromptPlanoContaIa(
    const std::vector<::contas::Contas>& titulos,
    const std::map<std::string, ::planocontas::PlanoConta>& permitidos,
    const std::vector<::centrocusto::CentroCusto>& centros,
    const std::map<std::string, std::vector<dao::SumRow>>& historico,
    const std::map<std::string, ::planocontas::PlanoConta>& planosPorId,
    const std::map<std::string, ::centrocusto::CentroCusto>& centrosPorId) {
  // Collects the prompt line by line and joins it at the end. The optional sections push an empty
  // line before their heading, so a section with no content leaves no trace.
  std::vector<std::string> l = {"Plano de contas (código | nome):"};
  for (const auto& [codigo, p] : permitidos) l.push_back(absl::StrCat(codigo, " | ", p.nome()));
  if (!centros.empty()) {
    l.push_back("");
    l.push_back("Centros de custo:");
    for (const auto& c : centros) l.push_back(c.nome());
  }
  std::vector<std::string> hist;
  std::set<std::string> vistas;
  for (const auto& t : titulos) {
    auto h = historico.find(t.pessoa_id());
    // Titles without a person are skipped, because a blank id says nothing about whose history it
    // would be.
    if (t.pessoa_id().empty() || h == historico.end()) continue;
    for (const auto& row : h->second) {
      auto p = planosPorId.find(row.g2);
      // The history is looked up among the accounts by id, not in `permitidos`, so it may show an
      // account that is not offered for choice. Rows whose account is not in the map are left out.
      if (p == planosPorId.end()) continue;
      auto c = centrosPorId.find(row.g3);
      std::string linha = absl::StrFormat(
          "%s | %s %s | %s | %d", t.pessoa_nome(), p->second.codigo(), p->second.nome(),
          c == centrosPorId.end() ? "" : c->second.nome(), row.count);
      // Several titles of one person bring the same history rows. The set lets each line in once,
      // while `hist` keeps the order in which they were first seen.
      if (vistas.insert(linha).second) hist.push_back(std::move(linha));
    }
  }
  if (!hist.empty()) {
    l.push_back("");
    l.push_back("Histórico da empresa (pessoa | conta | centro | lançamentos):");
    l.insert(l.end(), hist.begin(), hist.end());
  }
  l.push_back("");
  l.push_back(
      "Lançamentos (ref | pessoa | descrição | valor | origem | forma de pagamento | observação "
      "| conta informada antes | recorrente):");
  for (size_t i = 0; i < titulos.size(); ++i) {
    const auto& t = titulos[i];
    // The reference counts from 1, so the first title is "c1". ContaPorRefIa undoes this, so the
    // two must change together, and the answer must be matched against the same list in the same
    // order.
    l.push_back(absl::StrFormat(
        "c%d | %s | %s | %s | %s | %s | %s | %s | %s", i + 1, t.pessoa_nome(), t.descricao(),
        number::ShortestText(number::RoundFloat(t.valor(), 2)), t.origem(),
        t.forma_pagamento_padrao().forma_pagamento_nome(), t.obs(), t.plano_conta_nome(),
        t.periodicidade() != ::contas::PERIODICIDADE_UNSPECIFIED ? "sim" : "não"));
  }
  return absl::StrJoin(l, "\n");
}

// The sample object at the end fixes the keys DecodificaPlanoIa reads, and its "ref" shows the
// form ContaPorRefIa expects.
std::string InstrucaoPlanoContaIa() {
  return "Você classifica os lançamentos financeiros de uma empresa brasileira no plano de "
         "contas dessa empresa.\n"
         "Para cada lançamento escolha o código de uma conta, somente entre os códigos listados, "
         "e, quando fizer sentido, um centro de custo, somente entre os nomes listados.\n"
         "O histórico da empresa pesa mais que o texto: o que a empresa já classificou para a "
         "mesma pessoa mostra o caminho.\n"
         "Na dúvida entre contas, escolha a mais provável com confiança baixa; sem conta "
         "adequada, deixe o código vazio.\n"
         "\"motivo\" é uma frase curta.\n"
         "Responda somente com JSON, sem texto fora dele, neste formato:\n"
         R"({"itens":[{"ref":"c1","codigo":"3.2.1","centro":"","confianca":"media","motivo":""}]})";
}

std::optional<size_t> ContaPorRefIa(size_t tamanho, std::string_view ref) {
  std::string r = absl::AsciiStrToLower(str::TrimSpace(ref));
  // The letter is optional: "c2", "C2" and "2" all give position 1.
  if (absl::StartsWith(r, "c")) r.erase(0, 1);
  int64_t n = 0;
  // The lower bound is tested before the cast to unsigned, where a negative number would turn
  // huge. With 40 titles, "c1" to "c40" are accepted, and "c0", "c41" and "c2x" give none.
  if (r.empty() || !absl::SimpleAtoi(r, &n) || n < 1 || static_cast<uint64_t>(n) > tamanho) {
    return std::nullopt;
  }
  return static_cast<size_t>(n - 1);
}

// Compares names without case, spaces or accents and returns the first match in list order. The
// pointer goes into `centros`, so that vector must outlive it. A blank name gives null.
const ::centrocusto::CentroCusto* CentroPorNomeIa(
    const std::vector<::centrocusto::CentroCusto>& centros, std::string_view nome) {
  const std::string procurado = str::UpperNoSpaceNoAccent(nome);
  if (procurado.empty()) return nullptr;
  for (const auto& c : centros) {
    if (str::UpperNoSpaceNoAccent(c.nome()) == procurado) return &c;
  }
  return nullptr;
}

std::string NormalizaConfiancaIa(std::string_view confianca) {
  // Accents are removed before comparing, so that "Média" is accepted as "media".
  const std::string c = absl::AsciiStrToLower(str::RemoveAccent(str::TrimSpace(confianca)));
  if (c == "alta" || c == "media") return c;
  return "baixa";
}

absl::StatusOr<std::vector<ItemPlanoIa>> DecodificaPlanoIa(const std::string& texto) {
  // With exceptions turned off, invalid JSON gives a discarded value, which is not an object. The
  // single test below therefore covers both broken text and a valid answer of another shape, such
  // as a list.
  const json j = json::parse(texto, nullptr, false);
  if (!j.is_object()) return absl::InvalidArgumentError("o JSON da resposta não é um objeto");
  std::vector<ItemPlanoIa> out;
  const json* itens = Membro(j, "itens");
  // A missing or mistyped list counts as an answer with no items, not as an error.
  if (itens == nullptr || !itens->is_array()) return out;
  for (const json& i : *itens) {
    // Entries that are not objects are dropped without notice, so a result's position need not
    // match its place in the answer. Items are tied to titles by `ref`.
    if (!i.is_object()) continue;
    out.push_back({Texto(i, "ref"), Texto(i, "codigo"), Texto(i, "centro"), Texto(i, "confianca"),
                   Texto(i, "motivo")});
  }
  return out;
}

std::string InstrucaoDocumentoIa(::contas::Tipo tipo) {
  const bool receber = tipo == ::contas::TIPO_RECEBER;
  // The name of the counterparty key in the sample JSON. It has to agree with the field
  // SeletorDaContraparte picks for the same kind, or the name the AI returns would end up in the
  // field nobody reads for that kind.
  const char* parte = receber ? "pagador" : "beneficiario";
  std::string t;
  if (receber) {
    t = "Você lê documentos de cobrança que uma empresa brasileira tem a receber dos seus "
        "clientes: boleto ou fatura emitidos pela empresa, nota fiscal de venda ou de serviço "
        "com duplicatas, nota promissória, recibo, contrato, pedido com parcelas ou mensagem "
        "combinando um pagamento.\n";
  } else {
    t = "Você lê boletos, contas de consumo (água, luz, gás, telefone, internet, condomínio, "
        "impostos) e notas ou faturas de compra que uma empresa brasileira paga.\n";
  }
  absl::StrAppend(
      &t, "Responda somente com JSON, sem texto fora dele, neste formato:\n",
      absl::StrFormat(R"({"linha_digitavel":"","%s":"","cpf_cnpj":"","descricao":"","valor":0,)"
                      R"("vencimento":"AAAA-MM-DD","numero_documento":"","parcelas":[{"numero":"",)"
                      R"("vencimento":"AAAA-MM-DD","valor":0}]})",
                      parte),
      "\n- \"linha_digitavel\": os dígitos da linha digitável ou do código de barras, sem "
      "espaços nem pontos.\n");
  if (receber) {
    absl::StrAppend(
        &t,
        "- \"pagador\": o cliente que deve pagar (sacado, tomador do serviço, destinatário ou "
        "devedor).\n"
        "- \"cpf_cnpj\": o CPF ou CNPJ do pagador, sem pontuação.\n"
        "- \"descricao\": o que está sendo cobrado, em até 60 caracteres.\n"
        "- \"valor\": o total a receber em reais, com ponto decimal.\n");
  } else {
    absl::StrAppend(
        &t,
        "- \"beneficiario\": quem recebe o pagamento (o cedente, o fornecedor ou quem emitiu a "
        "conta).\n"
        "- \"cpf_cnpj\": o CPF ou CNPJ do beneficiário, sem pontuação.\n"
        "- \"descricao\": o que está sendo pago, em até 60 caracteres, por exemplo \"Energia "
        "elétrica set/2026\".\n"
        "- \"valor\": o total a pagar em reais, com ponto decimal.\n");
  }
  absl::StrAppend(
      &t,
      "- \"vencimento\": a data de vencimento, ano-mês-dia.\n"
      "- \"numero_documento\": o número do documento, da nota ou da fatura.\n"
      "- \"parcelas\": só quando o documento tem mais de um vencimento (as duplicatas da nota, "
      "um carnê), um item por parcela, em ordem; vazio para um vencimento só.\n"
      "O que não aparecer no documento fica vazio ou zero. Não invente.");
  return t;
}

// Text and image may come together: the message then carries the text and the image goes as the
// attachment. `sistema` is left empty here.
absl::StatusOr<PerguntaIa> MensagemDocumentoIa(const ::contas::LeDocumentoIaRequest& r) {
  PerguntaIa p;
  p.funcao = kFuncaoLeituraDeDocumento;
  p.integracao = str::TrimSpace(r.ai_integration_id());
  p.mensagem = "Leia o documento da imagem.";
  const std::string texto = str::TrimSpace(r.texto());
  if (!texto.empty()) {
    // The text is cut to kMaxTextoIa characters rather than refused, unlike an image that is too
    // large.
    p.mensagem = absl::StrCat("Texto do documento:\n", str::FirstChars(texto, kMaxTextoIa));
  }
  // An image of exactly kMaxImagemIa bytes is accepted. The size is tested before the type, so a
  // large file that is not an image gets the size message.
  if (r.imagem().size() > kMaxImagemIa) return grpcutil::ErrorInvalidArgument(kImagemGrande);
  if (!r.imagem().empty() && !absl::StartsWith(r.mime_type(), "image/")) {
    return grpcutil::ErrorInvalidArgument(kNaoEImagem);
  }
  if (!r.imagem().empty()) {
    p.anexo = r.imagem();
    p.anexoTipo = r.mime_type();
  } else if (texto.empty()) {
    // Reached only without an image. Text made of blanks alone was trimmed to nothing above, so it
    // counts as no document.
    return grpcutil::ErrorInvalidArgument(kSemDocumento);
  }
  return p;
}

absl::Status DecodificaDocumentoIa(const std::string& texto, DocumentoIa& d) {
  const json j = json::parse(texto, nullptr, false);
  if (!j.is_object()) return absl::InvalidArgumentError("o JSON da resposta não é um objeto");
  // The reset comes after the shape check, so a failed decode leaves `d` as it was, and a good one
  // keeps nothing from an earlier reading, in particular no instalments.
  d = DocumentoIa{};
  d.linhaDigitavel = Texto(j, "linha_digitavel");
  d.beneficiario = Texto(j, "beneficiario");
  d.pagador = Texto(j, "pagador");
  d.cpfCnpj = Texto(j, "cpf_cnpj");
  d.descricao = Texto(j, "descricao");
  d.valor = Numero(j, "valor");
  d.vencimento = Texto(j, "vencimento");
  d.numeroDocumento = Texto(j, "numero_documento");
  if (const json* ps = Membro(j, "parcelas"); ps != nullptr && ps->is_array()) {
    for (const json& p : *ps) {
      if (!p.is_object()) continue;
      d.parcelas.push_back({Texto(p, "numero"), Texto(p, "vencimento"), Numero(p, "valor")});
    }
  }
  return absl::OkStatus();
}

// Builds one title per instalment when there are two or more, and otherwise a single title. What
// could not be read becomes a warning, and the title is still returned for the user to complete.
TitulosLidos TitulosDoDocumentoIa(const DocumentoIa& d, ::contas::Tipo tipo, absl::Time agora) {
  TitulosLidos out;
  const std::string contraparte = str::TrimSpace(SeletorDaContraparte(tipo)(d));
  ::contas::Contas base;
  base.set_pessoa_nome(contraparte);
  base.set_pessoa_cpf_cnpj(str::OnlyCpfCnpj(d.cpfCnpj));
  std::string descricao = str::FirstChars(str::TrimSpace(d.descricao), 60);
  // Without a description, the counterparty's name stands in for it, under the same limit of 60
  // characters.
  if (descricao.empty()) descricao = str::FirstChars(contraparte, 60);
  base.set_descricao(descricao);
  base.set_num_documento(str::TrimSpace(d.numeroDocumento));
  // In this branch the document's own total, due date and typed line are not used, since each
  // instalment brings its value and date. A list with a single instalment goes to the path below,
  // which reads the document's fields.
  if (d.parcelas.size() > 1) {
    bool incompleta = false;
    for (size_t i = 0; i < d.parcelas.size(); ++i) {
      const ParcelaIa& p = d.parcelas[i];
      ::contas::Contas t;
      t.set_descricao(base.descricao());
      t.set_num_documento(base.num_documento());
      t.set_pessoa_nome(base.pessoa_nome());
      t.set_pessoa_cpf_cnpj(base.pessoa_cpf_cnpj());
      t.set_valor(number::RoundFloat(p.valor, 2));
      const std::string numero = str::TrimSpace(p.numero);
      // A blank number is filled from the position: the second of three becomes "2/3". A number
      // that was read is kept as it is.
      t.set_parcela(numero.empty() ? absl::StrFormat("%d/%d", i + 1, d.parcelas.size()) : numero);
      if (auto dia = Dia(p.vencimento)) {
        PoeVencimento(t, *dia);
      } else {
        // The title goes out without a due date. The flag gathers such cases so that many unread
        // instalments give one warning instead of one each.
        incompleta = true;
      }
      if (t.valor() <= 0) incompleta = true;
      out.contas.push_back(std::move(t));
    }
    if (incompleta) {
      out.avisos.push_back(
          "O vencimento ou o valor de alguma parcela não foi lido. Confira antes de importar.");
    }
    return out;
  }
  ::contas::Contas t = base;
  t.set_valor(number::RoundFloat(d.valor, 2));
  std::optional<absl::Time> vencimento = Dia(d.vencimento);
  const std::string linha = SoDigitos(d.linhaDigitavel);
  if (!linha.empty()) {
    // The typed line carries its own value and due date, and when it reads well those take
    // priority over what the AI saw. When it does not, the AI's figures stay, with a warning, and
    // the line is not copied to the notes.
    auto lida = boleto::LeLinhaDigitavel(linha, agora, timezone::BusinessZone());
    if (!lida.ok()) {
      out.avisos.push_back(absl::StrCat("A linha digitável lida não confere (",
                                        lida.status().message(),
                                        "). Confira o valor e o vencimento no documento."));
    } else {
      t.set_obs(absl::StrCat("Linha digitável: ", linha));
      // A line without a value leaves the AI's value in place. The due date below follows the same
      // rule.
      if (lida->Valor > 0) t.set_valor(number::RoundFloat(lida->Valor, 2));
      if (lida->Vencimento.Definida()) {
        // Midnight in the business zone, the same convention as Dia, so dates from either source
        // are comparable.
        vencimento = absl::FromCivil(lida->Vencimento.Dia(), timezone::BusinessZone());
      }
    }
  }
  if (vencimento.has_value()) {
    PoeVencimento(t, *vencimento);
  } else {
    out.avisos.push_back("O vencimento não foi lido. Preencha antes de importar.");
  }
  // Tested last, after the typed line has had its chance to supply a value the AI missed.
  if (t.valor() <= 0) out.avisos.push_back("O valor não foi lido. Preencha antes de importar.");
  out.contas.push_back(std::move(t));
  return out;
}

std::string PessoaDoAvisoIa(const ::contas::Contas& t) {
  std::string s = str::TrimSpace(t.pessoa_nome());
  const size_t n = t.pessoa_cpf_cnpj().size();
  // 11 characters is a CPF and 14 a CNPJ. Any other length is not shown, and the person appears by
  // name alone.
  if (n == 11 || n == 14) absl::StrAppend(&s, " (", str::FormatCpfCnpj(t.pessoa_cpf_cnpj()), ")");
  return s;
}

std::vector<std::string> AvisosDePessoasIa(::contas::Tipo tipo, bool semPessoa, int invalidos,
                                           const std::vector<std::string>& desconhecidas) {
  const char* papel = tipo == ::contas::TIPO_RECEBER ? "Cliente" : "Fornecedor";
  std::vector<std::string> out;
  if (semPessoa) out.push_back(absl::StrFormat("%s não lido: escolha antes de importar.", papel));
  if (invalidos > 0) {
    out.push_back(absl::StrFormat("%d CPF/CNPJ lidos não conferem pelos dígitos e ficaram de fora.",
                                  invalidos));
  }
  // One unknown person is named in a singular sentence; from two on, the plural one counts them
  // and lists the names.
  if (desconhecidas.size() == 1) {
    out.push_back(absl::StrFormat("%s %s não está cadastrado: a importação cadastra.", papel,
                                  desconhecidas[0]));
  } else if (desconhecidas.size() > 1) {
    // At most five names are written out. With 7 unknown persons the list has five names followed
    // by "mais 2", while the sentence still starts with the full count of 7.
    std::vector<std::string> lista(
        desconhecidas.begin(), desconhecidas.begin() + std::min<size_t>(5, desconhecidas.size()));
    if (desconhecidas.size() > 5)
      lista.push_back(absl::StrFormat("mais %d", desconhecidas.size() - 5));
    out.push_back(absl::StrFormat("%d pessoas não estão cadastradas e a importação cadastra: %s.",
                                  desconhecidas.size(), absl::StrJoin(lista, ", ")));
  }
  return out;
}

absl::Status DecodificaPlanilhaIa(const std::string& texto, MapeamentoPlanilhaIa& m) {
  const json j = json::parse(texto, nullptr, false);
  if (!j.is_object()) return absl::InvalidArgumentError("o JSON da resposta não é um objeto");
  m = MapeamentoPlanilhaIa{};
  // A header row below -1 means no header as well.
  m.linhaTitulos = std::max<int64_t>(Inteiro(j, "linha_titulos"), -1);
  if (const json* colunas = Membro(j, "colunas"); colunas != nullptr && colunas->is_object()) {
    for (const auto& c : kCamposDaPlanilha) {
      // Copied only when the key is present. Inteiro gives 0 for a missing key, and 0 is a real
      // column, the first one. Leaving the field out of the map makes PlanilhaNoModeloIa treat it
      // as -1, meaning no column.
      if (Membro(*colunas, c.campo) != nullptr) m.colunas[c.campo] = Inteiro(*colunas, c.campo);
    }
  }
  m.situacaoPaga = Textos(j, "situacao_paga");
  m.situacaoCancelada = Textos(j, "situacao_cancelada");
  m.colunaTipo = Inteiro(j, "coluna_tipo");
  m.tipoDestaPlanilha = Textos(j, "tipo_desta_planilha");
  // Trimmed and lowercased here because PlanilhaNoModeloIa compares it with the exact words
  // "negativo" and "positivo".
  m.sinal = absl::AsciiStrToLower(str::TrimSpace(Texto(j, "sinal")));
  return absl::OkStatus();
}

std::string InstrucaoPlanilhaIa(::contas::Tipo tipo) {
  const bool receber = tipo == ::contas::TIPO_RECEBER;
  const char* tipoDaConta = receber ? "a receber" : "a pagar";
  const char* pessoa =
      receber ? "o cliente que deve pagar" : "o fornecedor ou quem recebe o pagamento";
  // The arguments fill the four %s in order: the kind, the person, then the kind twice more. The
  // keys under "colunas" must match kCamposDaPlanilha, since a field under another name would not
  // be picked up by the decoder.
  return absl::StrFormat(
      "Você recebe as primeiras linhas de uma planilha de contas %s de uma empresa brasileira. "
      "Cada linha começa com o seu número e cada célula com o número da sua coluna entre "
      "colchetes.\n"
      "Diga qual é a linha dos títulos das colunas e em que coluna está cada campo das contas. "
      "Responda somente com JSON, sem texto fora dele, neste formato:\n"
      R"({"linha_titulos":0,"colunas":{"pessoa":-1,"cpf_cnpj":-1,"descricao":-1,"valor":-1,)"
      R"("vencimento":-1,"numero_documento":-1,"parcela":-1,"emissao":-1,"situacao":-1,)"
      R"("data_pagamento":-1,"valor_pago":-1,"forma_pagamento":-1,"plano_contas":-1,)"
      R"("centro_custo":-1,"obs":-1},"situacao_paga":[],"situacao_cancelada":[],)"
      R"("coluna_tipo":-1,"tipo_desta_planilha":[],"sinal":""})"
      "\n"
      "- \"linha_titulos\": o número da linha com os títulos das colunas; -1 quando a planilha "
      "não tem títulos.\n"
      "- \"colunas\": o número da coluna de cada campo; -1 quando a planilha não tem o campo. "
      "\"pessoa\" é %s; \"valor\" é o valor da conta, não um saldo nem um total acumulado; "
      "\"situacao\" diz se a conta está paga, em aberto ou cancelada.\n"
      "- \"situacao_paga\": os valores da coluna de situação que querem dizer paga (quitada, "
      "recebida, liquidada, baixada), escritos como aparecem.\n"
      "- \"situacao_cancelada\": os valores que querem dizer cancelada, escritos como "
      "aparecem.\n"
      "- \"coluna_tipo\": quando a planilha mistura contas a pagar e a receber numa coluna "
      "própria (despesa e receita, saída e entrada, débito e crédito), o número dessa coluna; "
      "-1 quando não há.\n"
      "- \"tipo_desta_planilha\": os valores dessa coluna que querem dizer conta %s.\n"
      "- \"sinal\": \"negativo\" ou \"positivo\" quando só o sinal do valor separa os tipos "
      "(o sinal das contas %s); vazio nos outros casos.\n"
      "Não invente coluna.",
      tipoDaConta, pessoa, tipoDaConta, tipoDaConta);
}

std::string AmostraPlanilhaParaIa(const std::vector<file::LinhaCsv>& linhas) {
  std::string out;
  for (size_t i = 0; i < linhas.size() && i < kLinhasNaAmostraIa; ++i) {
    // Rows and columns are numbered from 0, as positions in `linhas`, so the numbers the AI
    // answers can be used as indexes directly. A blank row still prints its number.
    absl::StrAppend(&out, i);
    for (size_t c = 0; c < linhas[i].size(); ++c) {
      const std::string texto =
          str::FirstChars(str::RemoveExtraSpaces(linhas[i][c]), kCaracteresPorCelulaIa);
      // Empty cells are left out, but the others keep their real column number. Row 3 with "Ana",
      // "" and "10,00" becomes "3 [0] Ana [2] 10,00".
      if (!texto.empty()) absl::StrAppend(&out, " [", c, "] ", texto);
    }
    out += "\n";
  }
  return out;
}

// Filters each row by type, value and sign, fills a map keyed by the import's column names,
// settles the situation and payment fields, and writes one CSV line. The counters record the
// choices made on the way, for AvisosDaPlanilhaIa.
absl::StatusOr<PlanilhaNoModelo> PlanilhaNoModeloIa(const std::vector<file::LinhaCsv>& linhas,
                                                    const MapeamentoPlanilhaIa& m) {
  const auto coluna = [&m](std::string_view campo) -> int64_t {
    auto it = m.colunas.find(std::string(campo));
    return it == m.colunas.end() ? -1 : it->second;
  };
  if (coluna("vencimento") < 0 || coluna("valor") < 0) {
    return grpcutil::ErrorFailedPrecondition(kPlanilhaSemColunas);
  }
  const std::set<std::string> desteTipo = Normalizados(m.tipoDestaPlanilha);
  const std::set<std::string> pagas = Normalizados(m.situacaoPaga);
  const std::set<std::string> canceladas = Normalizados(m.situacaoCancelada);
  const auto celula = [](const file::LinhaCsv& l, int64_t c) {
    // A column that is not mapped, or lies past the end of a short row, reads as an empty cell.
    // The negative test comes first because the cast would turn -1 into a huge index.
    return c < 0 || static_cast<uint64_t>(c) >= l.size() ? std::string() : str::TrimSpace(l[c]);
  };

  PlanilhaNoModelo out;
  ContagemPlanilhaIa& n = out.contagem;
  out.csv = "NUMERO";
  for (const auto& c : kCamposDaPlanilha) absl::StrAppend(&out.csv, ";", c.coluna);
  out.csv += "\n";
  std::set<std::string> pendentes;
  // Header on row 0 starts the data at row 1; -1 starts it at row 0. Rows above the header are
  // skipped too. A header number past the end leaves the loop with nothing to do.
  const size_t inicio = m.linhaTitulos < 0 ? 0 : static_cast<size_t>(m.linhaTitulos) + 1;
  for (size_t i = inicio; i < linhas.size(); ++i) {
    const file::LinhaCsv& l = linhas[i];
    const std::string tipo = celula(l, m.colunaTipo);
    // A row is dropped only when its type cell has text, the AI gave a list for this kind, and the
    // text is not in it. A blank type cell therefore stays in.
    if (!tipo.empty() && !desteTipo.empty() &&
        !desteTipo.contains(str::UpperNoSpaceNoAccent(tipo))) {
      ++n.deOutroTipo;
      continue;
    }
    const std::optional<double> valor = Decimal(celula(l, coluna("valor")));
    // Rows without a readable value, such as blank lines or section titles, are skipped and enter
    // no counter.
    if (!valor.has_value()) continue;
    // Must run before the value loses its sign in Dinheiro. With "negativo", 150 is dropped as the
    // other kind and -150 is kept, later written as "150.00". Any other text in `sinal` turns the
    // filter off.
    if ((m.sinal == "negativo" && *valor > 0) || (m.sinal == "positivo" && *valor < 0)) {
      ++n.deOutroTipo;
      continue;
    }
    // Anything under half a cent would print as "0.00", so it counts as zero. For example, 0.004
    // is left out.
    if (std::abs(*valor) < 0.005) {
      ++n.valorZero;
      continue;
    }
    std::map<std::string, std::string, std::less<>> campos;
    for (const auto& c : kCamposDaPlanilha) {
      std::string v = celula(l, coluna(c.campo));
      campos[c.coluna] = c.data ? DataDoModelo(v) : std::move(v);
    }
    // Replaces the raw cell text copied by the loop with the parsed amount, so the import gets one
    // number format whatever the sheet used.
    campos["VALOR"] = Dinheiro(*valor);

    const std::string texto = campos["SITUACAO"];
    const std::string normalizado = str::UpperNoSpaceNoAccent(texto);
    std::string situacao;
    // The AI's lists are consulted before the fixed reading in SituacaoImportada, and a text found
    // in both counts as paid. A blank situation matches neither list, so it becomes paid only when
    // a payment date was read.
    if (pagas.contains(normalizado)) {
      situacao = "QUITADO";
    } else if (canceladas.contains(normalizado)) {
      situacao = "CANCELADO";
    } else if (texto.empty() && !campos["DATA_HORA_QUITACAO"].empty()) {
      situacao = "QUITADO";
    } else {
      situacao = SituacaoImportada(texto);
    }
    // Keeps the texts that ended as pending so the user can see how they were understood. The set
    // removes repeats, and a blank situation is not reported.
    if (!texto.empty() && situacao == "PENDENTE") pendentes.insert(texto);
    campos["SITUACAO"] = situacao;

    if (situacao == "QUITADO") {
      const std::optional<double> pago = Decimal(campos["TOTAL_PAGO"]);
      // A paid title needs an amount, so an unreadable or zero one falls back to the title's
      // value. With a value of 100.00 and an empty paid cell, 100.00 is written.
      campos["TOTAL_PAGO"] =
          pago.has_value() && std::abs(*pago) >= 0.005 ? Dinheiro(*pago) : campos["VALOR"];
      // The due date stands in for a missing payment date and the case is counted for a warning.
      // If the due date is missing as well, the field stays empty and nothing is counted.
      if (campos["DATA_HORA_QUITACAO"].empty() && !campos["DATA_VENCIMENTO"].empty()) {
        campos["DATA_HORA_QUITACAO"] = campos["DATA_VENCIMENTO"];
        ++n.pagasSemData;
      }
      if (campos["FORMA_PAGAMENTO"].empty()) ++n.pagasSemForma;
    } else {
      // A title that is not paid must not carry payment data into the import, even when the sheet
      // had some in those cells.
      campos["TOTAL_PAGO"].clear();
      campos["DATA_HORA_QUITACAO"].clear();
      campos["FORMA_PAGAMENTO"].clear();
    }
    // The counter doubles as the NUMERO column. It rises only for rows that are written, so the
    // numbers run 1, 2, 3 without gaps and do not match the sheet's row numbers.
    absl::StrAppend(&out.csv, ++n.escritas);
    for (const auto& c : kCamposDaPlanilha) {
      // Each cell goes through CampoCsv because free text, such as a note, may contain the
      // separator.
      absl::StrAppend(&out.csv, ";", file::CampoCsv(campos[c.coluna]));
    }
    out.csv += "\n";
  }
  n.situacoesPendentes.assign(pendentes.begin(), pendentes.end());
  return out;
}

std::vector<std::string> AvisosDaPlanilhaIa(const ContagemPlanilhaIa& c, int lidas, int mantidas) {
  std::vector<std::string> out;
  // Each message takes exactly one integer. A count of zero or below adds nothing, so a difference
  // that comes out negative gives no warning.
  const auto conta = [&out](int quantas, const absl::FormatSpec<int>& texto) {
    if (quantas > 0) out.push_back(absl::StrFormat(texto, quantas));
  };
  conta(c.deOutroTipo, "%d linhas são de contas de outro tipo e ficaram de fora.");
  // Rows written that the import did not return, plus those left out for a zero value. With 10
  // written, 2 zero and 9 read back, the warning says 3.
  conta(c.escritas + c.valorZero - lidas,
        "%d linhas ficaram de fora por não ter vencimento válido ou valor.");
  conta(lidas - mantidas, "%d linhas ficaram de fora por não ter a pessoa da conta.");
  conta(c.pagasSemData,
        "%d contas pagas sem a data do pagamento: entram com o vencimento como data do "
        "pagamento.");
  conta(c.pagasSemForma,
        "%d contas pagas sem a forma de pagamento: entram com o pagamento em dinheiro.");
  if (!c.situacoesPendentes.empty()) {
    out.push_back(absl::StrCat("Entraram como pendentes as contas com a situação ",
                               absl::StrJoin(c.situacoesPendentes, ", "), "."));
  }
  return out;
}

}  // namespace dv::contas
