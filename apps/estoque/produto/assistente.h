// The AI helpers of the catalogue, which only propose: the e-commerce search
// metadata of a product, the fiscal data (NCM, tax classification, the
// company's tax rules) of up to 20 products, and a product read from a
// photo of its package. They store nothing; every code the AI returns is
// checked against the system's own records, and what cannot be checked is
// dropped or becomes a warning.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/dfe/ncm/ncm.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/fabricante/fabricante.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::produto {

class ServicoProduto;

inline constexpr int kProdutosPorSugestaoFiscal = 20;
inline constexpr size_t kFotoMaxima = size_t{5} << 20;
inline constexpr int kCategoriasDaFoto = 300;
inline constexpr char kIaNaoConfigurada[] =
    "A IA do sistema ainda não está configurada. Tente novamente mais tarde ou use uma integração "
    "de IA da sua empresa (Integrações).";

template <typename Req, typename Resp>
using ConsultaDe = std::function<absl::StatusOr<Resp>(const Context&, const Req&)>;

// One call of the AI layer: the function key, the company's own AI
// integration (empty: the system's AI), the instructions and the user's
// message with an optional attachment.
struct PedidoAIa {
  std::string funcao;
  std::string integracao;
  std::string sistema;
  std::string mensagem;
  std::string anexoTipo;
  std::string anexo;
};
// The whole answer text.
using TextoDaIa = std::function<absl::StatusOr<std::string>(const Context&, const PedidoAIa&)>;
// The answer's JSON object, cut out and given to `decodifica`.
using JsonDaIa =
    std::function<absl::Status(const Context&, const PedidoAIa&,
                               const std::function<absl::Status(const std::string&)>& decodifica)>;

struct DependenciasDoAssistente {
  std::shared_ptr<const ServicoProduto> produtos;
  // The AI calls (none: the system's AI is not configured).
  TextoDaIa texto;
  JsonDaIa json;
  ConsultaDe<::ListNcmRequest, ::ListNcmResponse> ncms;
  ConsultaDe<::tributacao::ListTributacaoRequest, ::tributacao::ListTributacaoResponse> tributacoes;
  ConsultaDe<::tributacao::ListClassificacaoTributariaRequest,
             ::tributacao::ListClassificacaoTributariaResponse>
      classificacoes;
  ConsultaDe<::ListCategoriaRequest, ::ListCategoriaResponse> categorias;
  ConsultaDe<::fabricante::ListFabricanteRequest, ::fabricante::ListFabricanteResponse> fabricantes;
};

class AssistenteDeProduto {
 public:
  explicit AssistenteDeProduto(DependenciasDoAssistente d) : d_(std::move(d)) {}

  absl::StatusOr<::produto::GenerateSeoMetaResponse> GenerateSeoMeta(
      const Context& ctx, const ::produto::GenerateSeoMetaRequest& req) const;
  absl::StatusOr<::produto::SugereFiscalIaResponse> SugereFiscalIa(
      const Context& ctx, const ::produto::SugereFiscalIaRequest& req) const;
  absl::StatusOr<::produto::LeFotoIaResponse> LeFotoIa(const Context& ctx,
                                                       const ::produto::LeFotoIaRequest& req) const;

 private:
  absl::StatusOr<std::vector<::produto::Produto>> ProdutosParaSugestaoFiscal(
      const Context& ctx, const ::produto::SugereFiscalIaRequest& req) const;

  DependenciasDoAssistente d_;
};

// The pieces, for their tests.
std::string BuildSeoPrompt(const ::produto::Produto& p, std::string_view instrucoes);
// From the first "{" to the last "}" of the trimmed text, or empty.
std::string ExtractFirstJSON(std::string_view texto);
// Trimmed and cut to `limite` characters; a limit of 0 or below: as it is.
std::string TruncateRunes(std::string_view texto, int limite);
std::string Slugify(std::string_view texto);
std::string NormalizeSlug(std::string_view slug, std::string_view nome);
// Blank runs collapsed, ends trimmed, cut to `limite` characters.
std::string ResumoIa(std::string_view texto, size_t limite);
std::string NormalizaConfianca(std::string_view confianca);
// n for "p<n>" (trimmed, any case) when 1 <= n <= total; 0 otherwise.
int IndicePorRef(std::string_view ref, int total);

}  // namespace dv::produto
