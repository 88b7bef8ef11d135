// The CSV importer of titles: title rows matched by column name, payment
// rows added to the title they number, custom-field columns resolved in the
// generic registry.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/time/clock.h"
#include "apps/financeiro/contas/importacao.h"
#include "apps/financeiro/contas/service.h"
#include "base/log.h"
#include "date/date.h"
#include "file/planilha.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/reflection.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::contas {
namespace {

using ::contas::Contas;
using Linha = file::RegistroCsv;

enum class Leitura { kTexto, kNumero, kInteiro, kData };

struct Coluna {
  const char* campo;  // the field of Contas
  std::vector<const char*> nomes;
  Leitura leitura;
};

// For every field the first listed column with a non-empty cell wins.
const std::vector<Coluna>& ColunasDoTitulo() {
  static const auto* colunas = new std::vector<Coluna>{
      {"situacao", {"SITUACAO", "STATUS"}, Leitura::kTexto},
      {"created_at", {"DATA_EMISSAO", "DATA_CRIACAO"}, Leitura::kData},
      {"updated_at", {"DATA_ALTERACAO", "DATA_ATUALIZACAO"}, Leitura::kData},
      {"descricao", {"DESCRICAO", "DESCRICAO_CONTA"}, Leitura::kTexto},
      {"valor", {"VALOR", "VALOR_CONTA", "TOTAL"}, Leitura::kNumero},
      {"parcela", {"PARCELA", "PARCELA_CONTA"}, Leitura::kTexto},
      {"pessoa_nome", {"PESSOA_NOME", "NOME_PESSOA"}, Leitura::kTexto},
      {"pessoa_cpf_cnpj",
       {"PESSOA_CPFCNPJ", "CPFCNPJ_PESSOA", "CPFCNPJ", "CNPJ", "CPF"},
       Leitura::kTexto},
      {"pessoa_referencia_nome", {"PESSOA_REFERENCIA"}, Leitura::kTexto},
      {"plano_conta_id",
       {"PLANO_CONTA_ID", "PLANO_CONTA_ID_CONTA", "PLANO_CONTA_ID_CONTA_ID"},
       Leitura::kTexto},
      {"centro_custo_nome", {"CENTRO_CUSTO", "CENTROCUSTO", "SETOR"}, Leitura::kTexto},
      {"tipo_moeda", {"MOEDA", "TIPO_MOEDA", "TIPO_MOEDA_CONTA"}, Leitura::kTexto},
      {"cotacao_moeda", {"COTACAO", "COTACAO_MOEDA", "COTACAO_MOEDA_CONTA"}, Leitura::kNumero},
      {"juros_dia_valor", {"JUROS_DIA_VALOR", "JUROS"}, Leitura::kNumero},
      {"juros_dia_percentual", {"JUROS_DIA_PERCENTUAL", "JUROS_%"}, Leitura::kNumero},
      {"juros_dias_apos_vencimento",
       {"JUROS_DIAS_APOS_VENCIMENTO", "JUROS_DIAS"},
       Leitura::kInteiro},
      {"multa_dia_valor",
       {"MULTA_DIA_VALOR", "MULTA_DIA_VALOR_CONTA", "MULTA_DIA_VALOR_CONTA_ID"},
       Leitura::kNumero},
      {"multa_dia_percentual",
       {"MULTA_DIA_PERCENTUAL", "MULTA_DIA_PERCENTUAL_CONTA", "MULTA_DIA_PERCENTUAL_CONTA_ID"},
       Leitura::kNumero},
      {"multa_dias_apos_vencimento",
       {"MULTA_DIAS_APOS_VENCIMENTO", "MULTA_DIAS_APOS_VENCIMENTO_CONTA",
        "MULTA_DIAS_APOS_VENCIMENTO_CONTA_ID"},
       Leitura::kInteiro},
      {"desconto_dia_valor", {"DESCONTO_DIA_VALOR"}, Leitura::kNumero},
      {"desconto_dia_percentual", {"DESCONTO_DIA_PERCENTUAL"}, Leitura::kNumero},
      {"desconto_data_ate", {"DESCONTO_DATA_ATE"}, Leitura::kData},
      {"desconto_dias_ate_vencimento", {"DESCONTO_DIAS_ATE_VENCIMENTO"}, Leitura::kInteiro},
      {"cheque_nome_titular", {"CHEQUE_NOME_TITULAR"}, Leitura::kTexto},
      {"cheque_numero", {"CHEQUE_NUMERO"}, Leitura::kTexto},
      {"cheque_agencia", {"CHEQUE_AGENCIA"}, Leitura::kTexto},
      {"cheque_cc", {"CHEQUE_CC"}, Leitura::kTexto},
      // "N_DOCUEMNTO" is spelled as the files in use write it.
      {"num_documento",
       {"NUM_DOCUMENTO", "N_DOCUEMNTO", "DOCUMENTO", "NUMERO_DOCUMENTO", "NUMERO_DOCUMENTO_CONTA"},
       Leitura::kTexto},
      {"divida", {"DIVIDA", "DIVIDA_CONTA"}, Leitura::kNumero},
      {"motivo_cancelamento",
       {"MOTIVO_CANCELAMENTO", "MOTIVO_CANCELAMENTO_CONTA"},
       Leitura::kTexto},
      {"base_calculo", {"BASE_CALCULO", "BASE_CALCULO_CONTA"}, Leitura::kNumero},
      {"data_hora_quitacao",
       {"DATA_HORA_QUITACAO", "DATA_HORA_QUITACAO_CONTA", "DATA_PAGAMENTO"},
       Leitura::kData},
      {"total_pago", {"TOTAL_PAGO", "TOTAL_PAGO_CONTA"}, Leitura::kNumero},
      {"vencimento", {"DATA_VENCIMENTO", "DATA_VENCIMENTO_CONTA"}, Leitura::kData},
      {"obs", {"OBS", "OBSERVACAO", "OBSERVACAO_CONTA"}, Leitura::kTexto},
  };
  return *colunas;
}

bool Branco(std::string_view s) { return str::TrimSpace(s).empty(); }

// The first listed column with a non-empty cell; "" with none.
std::string Celula(const Linha& linha, const std::vector<const char*>& nomes) {
  for (const char* n : nomes) {
    auto it = linha.find(n);
    if (it != linha.end() && !it->second.empty()) return it->second;
  }
  return "";
}

// A date of the text in the business zone; none when no form reads it.
std::optional<google::protobuf::Timestamp> TsOrNil(std::string_view texto) {
  if (Branco(texto)) return std::nullopt;
  const types::Time t = date::FromString(texto);
  if (t.IsZero()) return std::nullopt;
  return types::ToTimestamp(t.instant());
}

void Preenche(Contas& t, const Coluna& c, const std::string& celula) {
  const auto* campo = Contas::descriptor()->FindFieldByName(c.campo);
  const auto* refl = Contas::GetReflection();
  switch (c.leitura) {
    case Leitura::kTexto:
      refl->SetString(&t, campo, celula);
      break;
    case Leitura::kNumero:
      refl->SetDouble(&t, campo, number::ToFloat64(celula));
      break;
    case Leitura::kInteiro:
      refl->SetInt32(&t, campo, static_cast<int32_t>(number::ToInt(celula)));
      break;
    case Leitura::kData:
      if (auto ts = TsOrNil(celula)) refl->MutableMessage(&t, campo)->CopyFrom(*ts);
      break;
  }
}

// "PLANO_CONTAS" and its levels PLANO_CONTAS.<n>, joined by "." in the
// levels' text order.
std::string PlanoContasHierarquico(const Linha& linha) {
  std::map<std::string, std::string> niveis;
  for (const auto& [nome, celula] : linha) {
    if (!absl::StartsWith(nome, "PLANO_CONTAS")) continue;
    const std::string valor = str::ToUpper(str::TrimSpace(celula));
    if (valor.empty()) continue;
    const size_t ponto = nome.find('.');
    niveis[ponto == std::string::npos ? "0" : nome.substr(ponto + 1)] = valor;
  }
  std::vector<std::string> partes;
  for (auto& [nivel, valor] : niveis) partes.push_back(std::move(valor));
  return absl::StrJoin(partes, ".");
}

int64_t NumeroDa(const Linha& linha, const std::vector<const char*>& nomes) {
  return number::ToInt(Celula(linha, nomes));
}

struct Titulos {
  std::map<int64_t, size_t> porNumero;
  std::vector<Contas> emOrdem;
};

void TituloDaLinha(Titulos& titulos, const Linha& linha,
                   const std::map<std::string, ::metadata::CustomField>* campos) {
  Contas t;
  for (const Coluna& c : ColunasDoTitulo()) {
    const std::string celula = Celula(linha, c.nomes);
    if (!celula.empty()) Preenche(t, c, celula);
  }
  t.set_plano_conta_nome(PlanoContasHierarquico(linha));
  const std::string forma =
      Celula(linha, {"FORMA_PAGAMENTO", "FORMA_PAGAMENTO_CONTA", "FORMA_PAGAMENTO_NOME"});
  if (!forma.empty()) {
    auto* p = t.add_pagamentos();
    types::SetTimestamp(absl::Now(), p->mutable_created_at());
    *p->mutable_updated_at() = p->created_at();
    p->set_id(str::Uuid());
    p->set_valor(t.total_pago());
    p->set_forma_pagamento_nome(forma);
    p->set_tipo_pagamento("DINHEIRO");
    auto data =
        TsOrNil(Celula(linha, {"FORMA_PAGAMENTO_DATA_HORA", "FORMA_PAGAMENTO_DATA_HORA_CONTA"}));
    if (data && (data->seconds() != 0 || data->nanos() != 0)) {
      *p->mutable_data_hora() = *data;
    } else if (t.has_data_hora_quitacao()) {
      *p->mutable_data_hora() = t.data_hora_quitacao();
    }
  }
  if (campos != nullptr) {
    for (const auto& [tipo, campo] : *campos) (*t.mutable_custom_fields())[tipo] = campo;
  }
  if (t.pessoa_nome().empty() && t.valor() == 0) return;
  if (!t.has_vencimento() || !date::IsValidTimestamp(&t.vencimento())) return;
  const int64_t numero = NumeroDa(linha, {"NUMERO", "NUMERO_CONTA"});
  if (titulos.porNumero.contains(numero)) return;
  titulos.porNumero[numero] = titulos.emOrdem.size();
  titulos.emOrdem.push_back(std::move(t));
}

void PagamentoDaLinha(Titulos& titulos, const Linha& linha) {
  const int64_t numero = NumeroDa(linha, {"CONTA_ID"});
  auto it = titulos.porNumero.find(numero);
  if (it == titulos.porNumero.end()) {
    // A payment before its title leaves an empty title under the number
    // (its later title row is then dropped as a repeated number).
    it = titulos.porNumero.emplace(numero, titulos.emOrdem.size()).first;
    titulos.emOrdem.emplace_back();
  }
  const auto cel = [&](const char* n) {
    auto c = linha.find(n);
    return c == linha.end() ? std::string() : c->second;
  };
  auto* p = titulos.emOrdem[it->second].add_pagamentos();
  p->set_forma_pagamento_nome(cel("FORMA_PAGAMENTO_NOME"));
  p->set_valor(number::ToFloat64(absl::StrReplaceAll(cel("VALOR"), {{",", "."}})));
  p->set_identificacao_transacao(cel("IDENTIFICACAO_TRANSACAO"));
  if (auto data = TsOrNil(cel("DATA_HORA"))) *p->mutable_data_hora() = *data;
}

constexpr char kCustomField[] = "CUSTOMFIELD";
constexpr char kCustomFieldTipado[] = "CUSTOMFIELD_";

}  // namespace

CamposPorLinha CamposPersonalizadosDoCsv(const Context& ctx, RegistroGenericoClient& registro,
                                         const std::vector<Linha>& linhas) {
  // Per type, the values of each row and the distinct values.
  std::map<std::string, std::map<size_t, std::string>> porTipo;
  std::map<std::string, std::set<std::string>> valores;
  for (size_t i = 0; i < linhas.size(); ++i) {
    for (const auto& [nome, celula] : linhas[i]) {
      const std::string maiusculo = str::ToUpper(nome);
      if (!absl::StartsWith(maiusculo, kCustomField) || celula.empty()) continue;
      const std::string tipo = str::ToLower(absl::StartsWith(maiusculo, kCustomFieldTipado)
                                                ? nome.substr(sizeof(kCustomFieldTipado) - 1)
                                                : nome);
      if (tipo.empty()) continue;
      porTipo[tipo][i] = celula;
      valores[tipo].insert(celula);
    }
  }
  CamposPorLinha out;
  for (const auto& [tipo, nomes] : valores) {
    ::crud::ListCrudRequest req;
    auto* f = req.mutable_filter();
    auto* c = f->add_conditions();
    c->set_field_name("type");
    c->set_operator_(::EQUALS);
    c->set_value(tipo);
    c = f->add_conditions();
    c->set_field_name("name");
    c->set_operator_(::IN);
    c->set_value(str::QuoteList(",", str::Parts(nomes.begin(), nomes.end())));
    auto achados = registro.List(ctx, req);
    if (!achados.ok()) {
      log::Error(absl::StrFormat("Erro ao buscar custom fields do tipo %s: %s", tipo,
                                 achados.status().ToString()));
      continue;
    }
    std::map<std::string, std::string> ids;
    for (const auto& e : achados->crudlist()) ids.emplace(e.name(), e.id());
    for (const auto& nome : nomes) {
      if (ids.contains(nome)) continue;
      ::crud::CreateCrudRequest novo;
      novo.mutable_crud()->set_type(tipo);
      novo.mutable_crud()->set_name(nome);
      auto criado = registro.Create(ctx, novo);
      if (!criado.ok()) {
        log::Error(absl::StrFormat("Erro ao criar custom field %s - %s: %s", tipo, nome,
                                   criado.status().ToString()));
        continue;
      }
      ids.emplace(nome, criado->crud().id());
    }
    for (const auto& [linha, valor] : porTipo[tipo]) {
      auto id = ids.find(valor);
      if (id == ids.end()) continue;
      ::metadata::CustomField& campo = out[linha][tipo];
      campo.set_value(valor);
      campo.set_id(id->second);
    }
  }
  return out;
}

absl::StatusOr<std::vector<Contas>> ContasDoCsv(std::string_view entrada,
                                                const ResolveCamposDoCsv& resolveCampos) {
  const std::string texto =
      absl::StrReplaceAll(RemoveBom(entrada), {{"\xC3\xAF\xC2\xBB\xC2\xBF", ""}});
  auto lidas = file::CsvStringToList(texto, ';', true);
  if (!lidas.ok()) return lidas.status();
  // Keys once more without any byte-order mark left in them.
  std::vector<Linha> linhas;
  linhas.reserve(lidas->size());
  for (auto& lida : *lidas) {
    Linha& linha = linhas.emplace_back();
    for (auto& [chave, celula] : lida) {
      std::string limpa = chave;
      for (std::string antes; antes != limpa;) antes = std::exchange(limpa, RemoveBom(limpa));
      linha[std::string(absl::StripAsciiWhitespace(limpa))] = std::move(celula);
    }
  }
  const CamposPorLinha campos = resolveCampos ? resolveCampos(linhas) : CamposPorLinha{};
  Titulos titulos;
  for (size_t i = 0; i < linhas.size(); ++i) {
    Linha& linha = linhas[i];
    auto numero = linha.find("NUMERO");
    if (numero != linha.end() && !Branco(numero->second)) {
      std::string digitos;
      for (char c : numero->second)
        if (absl::ascii_isdigit(static_cast<unsigned char>(c))) digitos.push_back(c);
      numero->second = digitos;
    } else {
      linha["NUMERO"] = std::to_string(i);
    }
    if (!Branco(linha["CONTA_ID"]) && !Branco(linha["FORMA_PAGAMENTO_NOME"])) {
      PagamentoDaLinha(titulos, linha);
    } else {
      auto daLinha = campos.find(i);
      TituloDaLinha(titulos, linha, daLinha == campos.end() ? nullptr : &daLinha->second);
    }
  }
  return std::move(titulos.emOrdem);
}

}  // namespace dv::contas
