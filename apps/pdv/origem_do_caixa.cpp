#include "apps/pdv/origem_do_caixa.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "tpl/exec.h"

namespace dv::pdv {

namespace {

constexpr char kCadastroDeCaixas[] = "terminal";

bool EhChaveDeOrigem(std::string_view header) {
  static const std::array<std::string, 4> kCabecalhos = {
      CabecalhoDaChave(kOrigemId), CabecalhoDaChave(kOrigemNome),
      CabecalhoDaChave(kOrigemSerieNfce), CabecalhoDaChave(kOrigemUltimoNumeroNfce)};
  for (const std::string& nome : kCabecalhos) {
    if (api::EqualsIgnoreCase(header, nome)) return true;
  }
  return false;
}

int32_t Int32(std::string_view text) {
  int64_t v = 0;
  if (!absl::SimpleAtoi(ToAbsl(text), &v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

std::string CabecalhoDaChave(std::string_view key) {
  std::string out = absl::StrCat("Grpc-Metadata-", ToAbsl(key));
  bool upper = true;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z' && upper) c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z' && !upper) c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

absl::StatusOr<CashRegister> LeCashRegister(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("o registro não é um objeto JSON");
  CashRegister c;
  try {
    if (auto it = j.find("id"); it != j.end() && !it->is_null()) c.id = it->get<std::string>();
    if (auto it = j.find("name"); it != j.end() && !it->is_null()) c.name = it->get<std::string>();
    for (auto [key, out] :
         {std::pair{"nfceSeries", &c.nfceSeries}, std::pair{"nfceLastNumber", &c.nfceLastNumber}}) {
      auto it = j.find(key);
      if (it == j.end() || it->is_null()) continue;
      if (!it->is_number_integer()) return Errorf("%s não é um número inteiro", key);
      const int64_t v = it->get<int64_t>();
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return Errorf("%s fora do intervalo", key);
      *out = static_cast<int32_t>(v);
    }
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  return c;
}

absl::StatusOr<ParesDeOrigem> VerifiedOrigin(const Context& ctx, const LeChaveDeOrigem& chave,
                                             const std::string& proprio_id, int32_t propria_serie,
                                             const LeCadastro& cadastros) {
  const std::string id = chave(kOrigemId);
  if (id.empty() || id == proprio_id) return ParesDeOrigem{};
  absl::StatusOr<std::string> texto =
      cadastros ? cadastros(ctx, kCadastroDeCaixas, id) : absl::StatusOr<std::string>("");
  if (!texto.ok()) return Wrap(texto.status(), "falha ao ler os caixas da empresa no banco local");
  if (texto->empty()) {
    log::Warn(
        "Chamada de um caixa que não está entre os caixas ativos da empresa: fica com a "
        "identificação deste caixa",
        {{"caixa", id}});
    return ParesDeOrigem{};
  }
  auto caixa = LeCashRegister(*texto);
  if (!caixa.ok()) return Wrap(caixa.status(), "caixa da empresa ilegível no banco local");
  ParesDeOrigem pares = {{kOrigemId, caixa->id}, {kOrigemNome, tpl::QueryEscape(caixa->name)}};
  // Only the registry's series for this caller, and never the main
  // terminal's own: two counters must not number one series.
  const std::string serie = chave(kOrigemSerieNfce);
  if (caixa->nfceSeries != 0 && serie == std::to_string(caixa->nfceSeries) &&
      caixa->nfceSeries != propria_serie) {
    pares.emplace_back(kOrigemSerieNfce, serie);
    pares.emplace_back(kOrigemUltimoNumeroNfce, std::to_string(caixa->nfceLastNumber));
  }
  return pares;
}

Metadata ComOrigem(const Metadata& md, const ParesDeOrigem& pares) {
  Metadata out = md;
  for (const char* key : kChavesDeOrigem) out.Erase(key);
  for (const auto& [key, value] : pares) out.Set(key, value);
  return out;
}

void PoeOrigemNosCabecalhos(api::HttpRequest& r, const ParesDeOrigem& pares) {
  std::erase_if(r.headers, [](const auto& h) { return EhChaveDeOrigem(h.first); });
  for (const auto& [key, value] : pares) r.headers.emplace_back(CabecalhoDaChave(key), value);
}

SerieVerificada SerieDoCaixaCliente(const Context& ctx) {
  return {Int32(ctx.incoming().First(kOrigemSerieNfce)),
          Int32(ctx.incoming().First(kOrigemUltimoNumeroNfce))};
}

Context ComSerieDoCaixaCliente(const Context& ctx, SerieVerificada s) {
  Metadata md = ctx.incoming();
  md.Set(kOrigemSerieNfce, std::to_string(s.serie));
  md.Set(kOrigemUltimoNumeroNfce, std::to_string(s.ultimo));
  return ctx.WithIncoming(std::move(md));
}

}  // namespace dv::pdv
