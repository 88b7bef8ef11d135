// Item files of label-printing retail scales, in two fixed-width layouts:
// "ITENS.CAD" (a header, then five lines per item) and "ITENSMGV.TXT" (one
// 156-character line per item). The writers know nothing of products; a value
// wider than its field is cut (a code keeps its last digits, a text its first
// characters), so callers check the widths first (`NaoCabe`).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace dv::balanca {

struct Produtos {
  std::string Codigo;
  double ValorVenda = 0;  // reais, per kilogram or per unit
  int DiasValidade = 0;
  std::string Descricao;
  std::string InformacaoExtra;
  bool VendaPorUnidade = false;
};

class Formato {
 public:
  virtual ~Formato() = default;
  // The whole file; lines end with CR LF.
  virtual std::string GeraArquivo(const std::vector<Produtos>& produtos) const = 0;
  // Why the item does not fit the layout's fields ("código com mais de 5
  // dígitos"...), empty when it fits and would be written unchanged.
  virtual std::vector<std::string> NaoCabe(const Produtos& p) const = 0;
};

class FormatoItensCad : public Formato {
 public:
  std::string GeraArquivo(const std::vector<Produtos>& produtos) const override;
  std::vector<std::string> NaoCabe(const Produtos& p) const override;
};

class FormatoItensMgvTxt : public Formato {
 public:
  std::string GeraArquivo(const std::vector<Produtos>& produtos) const override;
  std::vector<std::string> NaoCabe(const Produtos& p) const override;
};

// "ITENS.CAD" or "ITENSMGV.TXT" (exact); null for any other name.
std::unique_ptr<Formato> FormatoPorNome(std::string_view nome);

// Checks the reading mask of scale barcodes: 13 positions once trimmed, the
// last one not a value or weight digit. The error text is shown to the user.
absl::Status ValidaFormato(std::string_view mascara);

// Field helpers, exposed for tests.
std::string PadLeftDigits(std::string_view value, size_t width);
std::string PadRightAscii(std::string_view value, size_t width);
std::string NormalizeDescricao(std::string_view value);
// The price in cents (× 100 + 0.5, fraction dropped); a negative result for
// values no digits field can hold (not finite, or beyond 1e16 reais).
long long Centavos(double valor);

}  // namespace dv::balanca
