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

std::string Pagador(const DocumentoIa& d) { return d.pagador; }
std::string Beneficiario(const DocumentoIa& d) { return d.beneficiario; }

// The due date as (seconds, nanoseconds) since 1970; zero when absent.
std::pair<int64_t, int32_t> Vencimento(const ::contas::Contas* t) {
  if (t == nullptr || !t->has_vencimento()) return {0, 0};
  return {t->vencimento().seconds(), t->vencimento().nanos()};
}

// The member `k` of an object, its key compared regardless of case.
const json* Membro(const json& o, std::string_view k) {
  if (!o.is_object()) return nullptr;
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (absl::EqualsIgnoreCase(it.key(), absl::string_view(k.data(), k.size()))) return &*it;
  }
  return nullptr;
}

std::string Texto(const json& o, std::string_view k) {
  const json* v = Membro(o, k);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

double Numero(const json& o, std::string_view k) {
  const json* v = Membro(o, k);
  if (v == nullptr) return 0;
  const double n = llm::NumeroDoValor(*v);
  return std::isfinite(n) ? n : 0;
}

std::string SoDigitos(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (absl::ascii_isdigit(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// 00:00 of a "year-month-day" day in the business zone; none when it does
// not read.
std::optional<absl::Time> Dia(std::string_view texto) {
  absl::CivilDay dia;
  if (!absl::ParseCivilTime(str::TrimSpace(texto), &dia)) return std::nullopt;
  return absl::FromCivil(dia, timezone::BusinessZone());
}

void PoeVencimento(::contas::Contas& t, absl::Time quando) {
  const int64_t s = absl::ToUnixSeconds(quando);
  t.mutable_vencimento()->set_seconds(s);
  t.mutable_vencimento()->set_nanos(0);
}

std::string GrupoDoCodigo(std::string_view codigo) {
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
  std::stable_sort(titulos.begin(), titulos.end(),
                   [](const ::contas::Contas& a, const ::contas::Contas& b) {
                     return VemAntesNaPlanilha(&a, &b);
                   });
}

std::map<std::string, ::planocontas::PlanoConta> PlanosPermitidosIa(
    const std::vector<::planocontas::PlanoConta>& planos, ::contas::Tipo tipo) {
  std::set<std::string> pais;
  bool tem1 = false, tem3 = false;
  for (const auto& p : planos) {
    if (!p.parentid().empty()) pais.insert(p.parentid());
    tem1 = tem1 || p.codigo() == "1";
    tem3 = tem3 || p.codigo() == "3";
  }
  const bool padrao = tem1 && tem3;
  const std::string natureza = tipo == ::contas::TIPO_RECEBER ? "c" : "d";
  std::map<std::string, ::planocontas::PlanoConta> out;
  for (const auto& p : planos) {
    if (pais.count(p.id()) > 0 || p.codigo().empty()) continue;
    if (absl::AsciiStrToLower(p.tipo()) != natureza) continue;
    if (padrao) {
      const std::string grupo = GrupoDoCodigo(p.codigo());
      if (grupo != "1" && grupo != "2" && grupo != "3" && grupo != "4") continue;
      if (p.codigo() == "3.1" || absl::StartsWith(p.codigo(), "3.1.")) continue;
    }
    out.emplace(p.codigo(), p);
  }
  return out;
}

std::optional<::contas::SugestaoPlanoConta> PlanoDominanteNoHistorico(
    const ::contas::Contas& titulo, const std::vector<dao::SumRow>& linhas,
    const std::map<std::string, ::planocontas::PlanoConta>& planosPorId,
    const std::map<std::string, ::centrocusto::CentroCusto>& centrosPorId) {
  int64_t total = 0;
  const dao::SumRow* lider = nullptr;
  for (const auto& l : linhas) {
    total += l.count;
    if (lider == nullptr || l.count > lider->count) lider = &l;
  }
  if (lider == nullptr || total < 3 || 0.8 * static_cast<double>(total) > lider->count) {
    return std::nullopt;
  }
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
    if (t.pessoa_id().empty() || h == historico.end()) continue;
    for (const auto& row : h->second) {
      auto p = planosPorId.find(row.g2);
      if (p == planosPorId.end()) continue;
      auto c = centrosPorId.find(row.g3);
      std::string linha = absl::StrFormat(
          "%s | %s %s | %s | %d", t.pessoa_nome(), p->second.codigo(), p->second.nome(),
          c == centrosPorId.end() ? "" : c->second.nome(), row.count);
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
    l.push_back(absl::StrFormat(
        "c%d | %s | %s | %s | %s | %s | %s | %s | %s", i + 1, t.pessoa_nome(), t.descricao(),
        number::ShortestText(number::RoundFloat(t.valor(), 2)), t.origem(),
        t.forma_pagamento_padrao().forma_pagamento_nome(), t.obs(), t.plano_conta_nome(),
        t.periodicidade() != ::contas::PERIODICIDADE_UNSPECIFIED ? "sim" : "não"));
  }
  return absl::StrJoin(l, "\n");
}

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
  if (absl::StartsWith(r, "c")) r.erase(0, 1);
  int64_t n = 0;
  if (r.empty() || !absl::SimpleAtoi(r, &n) || n < 1 || static_cast<uint64_t>(n) > tamanho) {
    return std::nullopt;
  }
  return static_cast<size_t>(n - 1);
}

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
  const std::string c = absl::AsciiStrToLower(str::RemoveAccent(str::TrimSpace(confianca)));
  if (c == "alta" || c == "media") return c;
  return "baixa";
}

absl::StatusOr<std::vector<ItemPlanoIa>> DecodificaPlanoIa(const std::string& texto) {
  const json j = json::parse(texto, nullptr, false);
  if (!j.is_object()) return absl::InvalidArgumentError("o JSON da resposta não é um objeto");
  std::vector<ItemPlanoIa> out;
  const json* itens = Membro(j, "itens");
  if (itens == nullptr || !itens->is_array()) return out;
  for (const json& i : *itens) {
    if (!i.is_object()) continue;
    out.push_back({Texto(i, "ref"), Texto(i, "codigo"), Texto(i, "centro"), Texto(i, "confianca"),
                   Texto(i, "motivo")});
  }
  return out;
}

std::string InstrucaoDocumentoIa(::contas::Tipo tipo) {
  const bool receber = tipo == ::contas::TIPO_RECEBER;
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

absl::StatusOr<PerguntaIa> MensagemDocumentoIa(const ::contas::LeDocumentoIaRequest& r) {
  PerguntaIa p;
  p.funcao = kFuncaoLeituraDeDocumento;
  p.integracao = str::TrimSpace(r.ai_integration_id());
  p.mensagem = "Leia o documento da imagem.";
  const std::string texto = str::TrimSpace(r.texto());
  if (!texto.empty()) {
    p.mensagem = absl::StrCat("Texto do documento:\n", str::FirstChars(texto, kMaxTextoIa));
  }
  if (r.imagem().size() > kMaxImagemIa) return grpcutil::ErrorInvalidArgument(kImagemGrande);
  if (!r.imagem().empty() && !absl::StartsWith(r.mime_type(), "image/")) {
    return grpcutil::ErrorInvalidArgument(kNaoEImagem);
  }
  if (!r.imagem().empty()) {
    p.anexo = r.imagem();
    p.anexoTipo = r.mime_type();
  } else if (texto.empty()) {
    return grpcutil::ErrorInvalidArgument(kSemDocumento);
  }
  return p;
}

absl::Status DecodificaDocumentoIa(const std::string& texto, DocumentoIa& d) {
  const json j = json::parse(texto, nullptr, false);
  if (!j.is_object()) return absl::InvalidArgumentError("o JSON da resposta não é um objeto");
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

TitulosLidos TitulosDoDocumentoIa(const DocumentoIa& d, ::contas::Tipo tipo, absl::Time agora) {
  TitulosLidos out;
  const std::string contraparte = str::TrimSpace(SeletorDaContraparte(tipo)(d));
  ::contas::Contas base;
  base.set_pessoa_nome(contraparte);
  base.set_pessoa_cpf_cnpj(str::OnlyCpfCnpj(d.cpfCnpj));
  std::string descricao = str::FirstChars(str::TrimSpace(d.descricao), 60);
  if (descricao.empty()) descricao = str::FirstChars(contraparte, 60);
  base.set_descricao(descricao);
  base.set_num_documento(str::TrimSpace(d.numeroDocumento));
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
      t.set_parcela(numero.empty() ? absl::StrFormat("%d/%d", i + 1, d.parcelas.size()) : numero);
      if (auto dia = Dia(p.vencimento)) {
        PoeVencimento(t, *dia);
      } else {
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
    auto lida = boleto::LeLinhaDigitavel(linha, agora, timezone::BusinessZone());
    if (!lida.ok()) {
      out.avisos.push_back(absl::StrCat("A linha digitável lida não confere (",
                                        lida.status().message(),
                                        "). Confira o valor e o vencimento no documento."));
    } else {
      t.set_obs(absl::StrCat("Linha digitável: ", linha));
      if (lida->Valor > 0) t.set_valor(number::RoundFloat(lida->Valor, 2));
      if (lida->Vencimento.Definida()) {
        vencimento = absl::FromCivil(lida->Vencimento.Dia(), timezone::BusinessZone());
      }
    }
  }
  if (vencimento.has_value()) {
    PoeVencimento(t, *vencimento);
  } else {
    out.avisos.push_back("O vencimento não foi lido. Preencha antes de importar.");
  }
  if (t.valor() <= 0) out.avisos.push_back("O valor não foi lido. Preencha antes de importar.");
  out.contas.push_back(std::move(t));
  return out;
}

std::string PessoaDoAvisoIa(const ::contas::Contas& t) {
  std::string s = str::TrimSpace(t.pessoa_nome());
  const size_t n = t.pessoa_cpf_cnpj().size();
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
  if (desconhecidas.size() == 1) {
    out.push_back(absl::StrFormat("%s %s não está cadastrado: a importação cadastra.", papel,
                                  desconhecidas[0]));
  } else if (desconhecidas.size() > 1) {
    std::vector<std::string> lista(
        desconhecidas.begin(), desconhecidas.begin() + std::min<size_t>(5, desconhecidas.size()));
    if (desconhecidas.size() > 5)
      lista.push_back(absl::StrFormat("mais %d", desconhecidas.size() - 5));
    out.push_back(absl::StrFormat("%d pessoas não estão cadastradas e a importação cadastra: %s.",
                                  desconhecidas.size(), absl::StrJoin(lista, ", ")));
  }
  return out;
}

}  // namespace dv::contas
