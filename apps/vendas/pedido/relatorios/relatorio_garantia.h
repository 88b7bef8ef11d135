// The warranty report at the counter: every product and service line of the
// listed documents whose warranty runs past now, as a printable page
// ("VendasGarantiaHtml") or as the documents with those lines
// ("VendasGarantia"). Folded one document at a time; only the lines under
// warranty are kept.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/report/report.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relatorios/report_paginas.h"
#include "nlohmann/json.hpp"

namespace dv::pedido::paginas {

inline constexpr char kTituloGarantia[] = "Produtos e serviços em garantia";

struct GarantiaResumo {
  int64_t TotalItens = 0, QtdeProdutos = 0, QtdeServicos = 0, QtdePedidos = 0;
  double ValorTotal = 0;
  int64_t QtdeVigentes = 0, QtdeAVencer = 0;
};
struct GarantiaItem {
  int32_t Numero = 0;
  std::string ClienteNome, ClienteDoc, Vendedor, ItemNome, Tipo, TipoClass, Fechamento, DataFim;
  int64_t DiasRestantes = 0;
  std::string Status, StatusClass;
  double Valor = 0;
  absl::Time fim;
};
struct GarantiaMes {
  std::string Label;
  int64_t Produtos = 0, Servicos = 0, Total = 0;
  double Valor = 0, ProdutosPct = 0, ServicosPct = 0;
  absl::Time referencia;
};
struct GarantiaDados : Cabecalho {
  GarantiaResumo Resumo;
  std::vector<GarantiaItem> Itens;
  std::vector<GarantiaMes> PorMes;
  int64_t MaxMes = 0;
  std::string ValorCobertoReais, ValorCobertoCents;
};

// The value as money without the sign, split at the decimal comma ("00"
// without one).
std::pair<std::string, std::string> SplitValorBRL(double valor);
// DD/MM/YYYY in São Paulo; empty for an absent, invalid or zero instant.
std::string FormatTimestampBR(bool presente, const google::protobuf::Timestamp& ts);

class RelatorioGarantia : public Pagina {
 public:
  // html: the page, else the documents' JSON.
  RelatorioGarantia(absl::Time agora, bool html);
  void Adiciona(const ::pedido::Pedido& doc) override;
  GarantiaDados Dados(const report::RelatorioModel& m) const;
  // {"dadosRelatorio", "org", "data"}: the documents with a line under
  // warranty, in the order they came (data null when none).
  std::string PedidosJson(const report::RelatorioModel& m) const;
  absl::StatusOr<std::string> Finaliza(const report::RelatorioModel& m,
                                       absl::Time agora) const override;

 private:
  absl::Time agora_, limite_;
  bool html_;
  std::vector<GarantiaItem> itens_;
  std::map<std::string, GarantiaMes> meses_;
  std::set<int32_t> numeros_;
  GarantiaResumo resumo_;
  nlohmann::ordered_json pedidos_ = nlohmann::ordered_json::array();
};

}  // namespace dv::pedido::paginas
