// The AI helpers of incoming notes: linking the items the rules left open
// (the model turns each description into search terms, the catalogue is
// searched, the model picks the same product or a category) and suggesting
// cash prices from the worked-out costs. The model's answers are checked,
// never trusted: positions inside the batch and used once, codes of listed
// candidates and categories only, whole pack factors from 2 to 10000,
// prices above the cost.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/estoque/produto/produto.pb.h"

namespace dv::nfeentrada {

inline constexpr int kItensPorLoteIa = 30;
inline constexpr int kTermosPorItemIa = 3;
inline constexpr int kPalavrasPorTermoIa = 4;
inline constexpr int kProdutosPorBuscaIa = 8;
inline constexpr int kBuscasSimultaneasIa = 8;
inline constexpr int kCandidatosPorItemIa = 12;
inline constexpr int kCategoriasIa = 300;
inline constexpr int kFatorMinimoIa = 2;
inline constexpr int kFatorMaximoIa = 10000;
inline constexpr std::string_view kVinculadoPelaIa = "Vinculado pela IA";

// Items (positions) offered to the model: no product, no mark (or the
// user's unlink mark when asked), not marked for registration, in stock.
std::vector<int> ItensPendentesParaIa(const ::nfe::Nfe& nota, bool incluirDesvinculados);
// The wildcard form of the catalogue's main search ("ARROZ*TIPO1*5KG*"),
// at most 4 words of A–Z, 0–9, "," and "."; empty when no word is usable.
std::string TermoDeBuscaIa(const std::vector<std::string>& palavras);
// The position (from 0) a code such as "c3", "C3 " or "3" names in a list
// of `tamanho`; -1 when it names none.
int PorCodigoIa(std::string_view codigo, std::string_view prefixo, int tamanho);
// A number for a prompt: 4 decimals at most, point, no exponent.
std::string NumeroParaIa(double v);
// A number of the model's answer: a JSON number or a text holding one
// (comma or point); anything else 0.
double NumeroDaIa(const nlohmann::json& v);
// The user text of the price question for the items (positions) of a batch.
std::string MontaPromptPrecosIa(const ::config::Config* cfg, const ::nfe::Nfe& nota,
                                const std::vector<int>& lote,
                                const std::map<std::string, ::produto::Produto>& produtos);

}  // namespace dv::nfeentrada
