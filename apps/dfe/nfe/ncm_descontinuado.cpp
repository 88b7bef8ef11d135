/*
 * Builds the text that names each revoked NCM, where it is used and what replaces it, and reads
 * such codes out of a rejection text to announce them on the event bus. For the text,
 * MensagemNcmDescontinuado passes each code's replacements to FormataSubstitutos, which asks
 * NiveisComuns how many leading description levels they share and has DescricaoSemNiveis cut them.
 * The other path is separate: NcmInexistenteCodigos yields the codes that PublishNcmDesactivated
 * takes. No state is kept between calls.
 */
#include "apps/dfe/nfe/ncm_descontinuado.h"

#include <algorithm>
#include <regex>
#include <set>

#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/eventbus/eventbus.h"

namespace dv::nfe {
namespace {

constexpr char kSeparadorDeNiveis[] = " > ";
constexpr size_t kMaxSubstitutos = 5;

// Splits at each separator. A text without one, the empty text included, is a single level, so the
// result has at least one element and the size minus one taken by the callers cannot go below
// zero.
std::vector<std::string> Niveis(std::string_view descricao) {
  const std::string_view sep(kSeparadorDeNiveis);
  std::vector<std::string> out;
  size_t inicio = 0;
  for (size_t pos; (pos = descricao.find(sep, inicio)) != std::string_view::npos;
       inicio = pos + sep.size()) {
    out.emplace_back(descricao.substr(inicio, pos - inicio));
  }
  out.emplace_back(descricao.substr(inicio));
  return out;
}

}  // namespace

// Starts from the first description's level count and lowers it at each mismatch. "A > B > C" and
// "A > B > D" give 2; "A > B" and "A > B > D" give 1, as the shorter one must keep its "B". A
// single replacement has nothing to be told apart from and gives 0.
int NiveisComuns(const std::vector<::NcmSubstituto>& substitutos) {
  if (substitutos.size() < 2) return 0;
  const std::vector<std::string> primeiro = Niveis(substitutos.front().descricao());
  int k = static_cast<int>(primeiro.size());
  for (const auto& s : substitutos) {
    const std::vector<std::string> niveis = Niveis(s.descricao());
    // No description may lose its own last level.
    k = std::min(k, static_cast<int>(niveis.size()) - 1);
    for (int i = 0; i < k; ++i) {
      if (niveis[static_cast<size_t>(i)] != primeiro[static_cast<size_t>(i)]) {
        k = i;
        break;
      }
    }
  }
  return std::max(k, 0);
}

std::string DescricaoSemNiveis(std::string_view descricao, int niveis) {
  if (descricao.empty() || niveis <= 0) return std::string(descricao);
  const std::vector<std::string> partes = Niveis(descricao);
  const int k = std::min(niveis, static_cast<int>(partes.size()) - 1);
  std::string out;
  for (size_t i = static_cast<size_t>(k); i < partes.size(); ++i) {
    if (i > static_cast<size_t>(k)) out += kSeparadorDeNiveis;
    out += partes[i];
  }
  return out;
}

std::vector<std::string> FormataSubstitutos(const std::vector<::NcmSubstituto>& substitutos) {
  std::vector<std::string> linhas;
  if (substitutos.empty()) return linhas;
  const size_t n = std::min(substitutos.size(), kMaxSubstitutos);
  std::vector<::NcmSubstituto> tomados(substitutos.begin(),
                                       substitutos.begin() + static_cast<long>(n));
  // Counted over the replacements shown, not the whole list: one left out for length cannot
  // shorten the common part. Seven replacements give five lines and a closing one that counts the
  // other 2.
  const int k = NiveisComuns(tomados);
  for (const auto& s : tomados) {
    const std::string texto = DescricaoSemNiveis(s.descricao(), k);
    linhas.push_back(texto.empty() ? s.codigo() : s.codigo() + " — " + texto);
  }
  if (substitutos.size() > kMaxSubstitutos) {
    linhas.push_back(absl::StrFormat("e outros %d códigos da mesma família",
                                     static_cast<int>(substitutos.size() - kMaxSubstitutos)));
  }
  return linhas;
}

std::string MensagemNcmDescontinuado(const std::vector<::produto::Produto>& produtos,
                                     const std::vector<::Categoria>& categorias,
                                     const std::map<std::string, ::Ncm>& ncmPorCodigo,
                                     const std::vector<std::string>& descontinuados) {
  std::vector<std::string> pecas;
  for (const std::string& codigo : descontinuados) {
    std::vector<std::string> usos;
    for (const auto& p : produtos) {
      if (p.ncm() == codigo) usos.push_back(absl::StrFormat("produto '%s'", p.nome()));
    }
    for (const auto& c : categorias) {
      if (c.ncm() == codigo) usos.push_back(absl::StrFormat("categoria '%s'", c.nome()));
    }
    std::string frase = absl::StrFormat("NCM %s", codigo);
    if (!usos.empty()) frase += " (" + absl::StrJoin(usos, ", ") + ")";
    frase += " foi revogado pela Receita.";
    std::vector<::NcmSubstituto> substitutos;
    // A code absent from the map is still reported, just without replacements.
    if (auto it = ncmPorCodigo.find(codigo); it != ncmPorCodigo.end()) {
      substitutos.assign(it->second.substitutos().begin(), it->second.substitutos().end());
    }
    if (!substitutos.empty()) frase += " Use no lugar um destes:";
    pecas.push_back(std::move(frase));
    for (std::string& linha : FormataSubstitutos(substitutos)) pecas.push_back(std::move(linha));
  }
  pecas.emplace_back("Atualize o cadastro com um NCM vigente antes de emitir.");
  return absl::StrJoin(pecas, " | ");
}

std::vector<std::string> NcmInexistenteCodigos(std::string_view motivo, const ::nfe::Nfe& nota) {
  static const std::regex kItem(R"(nItem:\s*(\d+))");
  std::vector<std::string> codigos;
  std::set<std::string> vistos;
  // The regex iterator points into the string it walks, so the view is copied into one that lives
  // through the loop.
  const std::string texto(motivo);
  for (auto it = std::sregex_iterator(texto.begin(), texto.end(), kItem);
       it != std::sregex_iterator(); ++it) {
    int n = 0;
    // nItem counts from 1 and the note's products from 0. A number too large for an int, zero, or
    // one past the last product is skipped.
    if (!absl::SimpleAtoi((*it)[1].str(), &n) || n <= 0 || n > nota.produtos_size()) continue;
    const std::string& codigo = nota.produtos(n - 1).ncm();
    // Two items with the same NCM give the code once, at the place of the first.
    if (codigo.empty() || !vistos.insert(codigo).second) continue;
    codigos.push_back(codigo);
  }
  return codigos;
}

void PublishNcmDesactivated(eventbus::Service& bus, const Context& ctx,
                            const std::vector<std::string>& codigos) {
  if (codigos.empty()) return;
  // The bus hands the event to its delivery pool and returns at once.
  bus.Publish(ctx, ::EventNcm_Name(::EVENT_NCM_DESACTIVATED),
              eventbus::Payload::Json(nlohmann::json(codigos)));
}

}  // namespace dv::nfe
