// The public product lookup: given a barcode or a name, the public product
// database's records become proposals of catalogue data (name, brand,
// contents, net weight, category, photo). Nothing is stored. Its answers are
// read within a time limit and a size bound; any outside failure is one
// "try again" answer to the user.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/estoque/produto/catalogo.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"

namespace dv::produto {

inline constexpr char kBasePublicaSemResposta[] =
    "A base pública de produtos não respondeu. Tente de novo em instantes.";
inline constexpr char kFonteBasePublica[] = "Open Food Facts";
// Each request's time limit, and the largest answer read.
inline constexpr absl::Duration kTempoDaBasePublica = absl::Seconds(10);
inline constexpr size_t kRespostaMaximaDaBasePublica = size_t{2} << 20;

struct EnderecosDaBasePublica {
  std::string produto;  // the product-by-barcode service's base
  std::string busca;    // the search service's base
  std::string site;     // the maker's web site, in the User-Agent
};
// The public addresses, where the settings leave them empty.
EnderecosDaBasePublica EnderecosPadraoDaBasePublica(EnderecosDaBasePublica lidos);

// One record of the outside database.
struct ProdutoDaBasePublica {
  std::string code, product_name, product_name_pt, quantity, categories, image_front_url;
  std::vector<std::string> brands;
};

class ConsultaPublica {
 public:
  // cliente: the guarded outgoing client (its answers are bounded here);
  // fotos: the shared photo catalogue, or none.
  ConsultaPublica(EnderecosDaBasePublica enderecos, std::shared_ptr<const requests::Client> cliente,
                  std::shared_ptr<const FotosDoCatalogo> fotos);

  absl::StatusOr<::produto::ConsultaDadosPublicosResponse> ConsultaDadosPublicos(
      const Context& ctx, const ::produto::ConsultaDadosPublicosRequest& req) const;

 private:
  absl::StatusOr<std::vector<ProdutoDaBasePublica>> PorCodigo(const Context& ctx,
                                                              const std::string& codigo) const;
  absl::StatusOr<std::vector<ProdutoDaBasePublica>> PorNome(const Context& ctx,
                                                            const std::string& nome) const;
  // false: not found (HTTP 404).
  absl::StatusOr<bool> Get(const Context& ctx, const std::string& url, nlohmann::json* alvo) const;

  EnderecosDaBasePublica enderecos_;
  std::shared_ptr<const requests::Client> cliente_;
  std::shared_ptr<const FotosDoCatalogo> fotos_;
};

// A record read leniently (a key of another kind reads as empty).
ProdutoDaBasePublica LeProdutoDaBasePublica(const nlohmann::json& registro);
// The proposal of one record; `pedido`: the barcode asked, for a record
// without its own.
::produto::ProdutoPublico ProdutoPublico(const ProdutoDaBasePublica& r, std::string_view pedido);
// Net weight in kilograms from a contents text ("500 g" is 0.5); 0 when it
// names no weight.
double PesoEmKg(std::string_view quantidade);

}  // namespace dv::produto
