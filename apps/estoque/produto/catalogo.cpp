/*
 * Prepares product records for storing, fills in what is computed on reading, and checks them.
 * InputParse brings text and codes to one comparable form and drops derived data; OutputParse
 * rebuilds the stock list, the total and the catalogue photo from the stored record.
 * ValidateFields collects messages instead of stopping at the first fault, and expects a record
 * that has been through InputParse, since several rules compare against upper-case or digits-only
 * values. The functions change the record in place and share no state.
 */
#include "apps/estoque/produto/catalogo.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "apps/estoque/produto/precos.h"
#include "base/strings.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::produto {
namespace {

using ::produto::Produto;

// Returns a view into the argument without copying, so the result must not outlive the string
// passed in.
std::string_view Apara(std::string_view s) { return ToStd(absl::StripAsciiWhitespace(ToAbsl(s))); }
// Returns a copy, which lets a setter overwrite the very field the text was read from.
std::string Trim(std::string_view s) { return std::string(Apara(s)); }
// Changes ASCII letters only; accented letters stay as they are. Fields that must also lose their
// accents go through str::UpperNoSpaceNoAccent.
std::string Upper(std::string_view s) { return absl::AsciiStrToUpper(ToAbsl(Apara(s))); }
bool Vazio(std::string_view s) { return Apara(s).empty(); }
bool Contem(std::string_view s, std::string_view trecho) {
  return s.find(trecho) != std::string_view::npos;
}

// Only the record's side is trimmed and lowered, so tipo must be given in lower case: " Vehicle "
// matches "vehicle", but a tipo of "Vehicle" would match nothing.
bool EhEspecifico(const Produto& p, std::string_view tipo) {
  return AsciiLower(Apara(p.produtoespecifico())) == tipo;
}
bool EhVeiculo(const Produto& p) { return EhEspecifico(p, "vehicle"); }

// False for an empty string, which callers rely on. The unsigned char parameter matters because
// std::isdigit is undefined for negative values, as bytes of accented letters can be.
bool SoDigitosAscii(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Either mark is enough, so this also covers the parent that OutputParse recognises by a template
// id without the child flag.
bool EhVariacao(const Produto& p) {
  return !p.variation().template_id().empty() || p.variation().is_variation_child();
}

// ValidateFarmacia counts the digits of the registration and compares the list with upper-case
// names, so this has to run first. For example, " c1 " becomes "C1" and a registration typed with
// dots and a dash keeps just its digits.
void NormalizaFarmacia(Produto& p) {
  p.set_registro_ms(str::OnlyNumbers(p.registro_ms()));
  p.set_lista_portaria_344(Upper(p.lista_portaria_344()));
  p.set_principio_ativo(Trim(p.principio_ativo()));
  p.set_concentracao(Trim(p.concentracao()));
  p.set_forma_farmaceutica(Trim(p.forma_farmaceutica()));
  p.set_motivo_isencao_anvisa(Trim(p.motivo_isencao_anvisa()));
}

// One location per stock: the last one given wins, an empty place removes
// the stock's, each stock keeps the position where it was first kept.
void NormalizaLocalizacoes(Produto& p) {
  if (p.localizacoes().empty()) return;
  // A vector searched in sequence keeps the order of first appearance, which a map would lose.
  std::vector<std::pair<std::string, std::string>> mantidas;
  for (const auto& l : p.localizacoes()) {
    std::string estoque = str::UpperNoSpaceNoAccent(l.estoque_nome());
    if (estoque.empty()) estoque = kEstoquePadrao;
    std::string lugar = str::UpperNoSpaceNoAccent(l.localizacao());
    // For A at P1, B at P2 and then A at P3, the result is A at P3 followed by B at P2.
    auto it = std::find_if(mantidas.begin(), mantidas.end(),
                           [&](const auto& m) { return m.first == estoque; });
    // Removal forgets the position too: a later entry for the same stock is appended at the end.
    if (lugar.empty()) {
      if (it != mantidas.end()) mantidas.erase(it);
    } else if (it != mantidas.end()) {
      it->second = std::move(lugar);
    } else {
      mantidas.emplace_back(std::move(estoque), std::move(lugar));
    }
  }
  // Cleared only after the loop, because the loop reads the entries from the record itself.
  p.clear_localizacoes();
  for (auto& [estoque, lugar] : mantidas) {
    auto* l = p.add_localizacoes();
    l->set_estoque_nome(std::move(estoque));
    l->set_localizacao(std::move(lugar));
  }
}

// Gives a slug to a named product that has none, and returns true only when it wrote one. An
// existing slug is kept, so renaming a product leaves its slug unchanged. The ecommerce submessage
// is created even when nothing is written.
bool CreateSlug(Produto& p) {
  auto* e = p.mutable_ecommerce();
  if (!e->slug().empty() || p.nome().empty()) return false;
  e->set_slug(str::MakeSlug(p.nome(), {p.codigoproduto()}));
  return true;
}

// Acts only on vehicles and first stores the type in its canonical spelling. The remaining steps
// need the vehicle submessage and are skipped without it.
void NormalizaVeiculo(Produto& p) {
  if (!EhVeiculo(p)) return;
  p.set_produtoespecifico("vehicle");
  if (!p.has_vehicle()) return;
  auto& v = *p.mutable_vehicle();
  // Both flags are taken before either field is written, so the manufacturer and the make fill
  // each other in one direction at most. When both are blank they stay blank and are left for
  // validation to report.
  const bool semMarca = Vazio(v.make());
  const bool semFabricante = Vazio(p.fabricantenome());
  if (semFabricante && !semMarca) p.set_fabricantenome(str::UpperNoSpaceNoAccent(v.make()));
  if (semMarca && !semFabricante) v.set_make(Trim(p.fabricantenome()));
  v.set_make(Trim(v.make()));
  v.set_model(Trim(v.model()));
  v.set_color(Trim(v.color()));
  v.set_location(Trim(v.location()));
  v.set_image_url(Trim(v.image_url()));
  v.set_notes(Trim(v.notes()));
  v.set_hq_rental_id(Trim(v.hq_rental_id()));
  v.set_vin(Upper(v.vin()));
  v.set_fuel_level(Upper(v.fuel_level()));
  v.set_currency(Upper(v.currency()));
  v.set_license_plate(str::UpperNoSpaceNoAccent(v.license_plate()));
  // Tested after trimming, so a currency made of blanks also gets the default.
  if (v.currency().empty()) v.set_currency("BRL");
  if (v.status() == ::produto::STATUS_UNSPECIFIED) v.set_status(::produto::STATUS_AVAILABLE);
  // Comes after the make, model and plate are cleaned, since the name is built from them.
  if (Vazio(p.nome())) {
    p.set_nome(
        str::UpperNoSpaceNoAccent(absl::StrCat(v.make(), " ", v.model(), " ", v.license_plate())));
  }
}

// OutputParse puts the catalogue photo into primary_media, so a client that saves back what it
// read would send it in. Dropping it here keeps the photo derived; a photo with another address is
// left alone.
void DescartaFotoDoCatalogo(Produto& p) {
  if (p.has_primary_media() && EhUrlFotoCatalogo(p.primary_media().url())) p.clear_primary_media();
}

// The catalogue photo is a last resort: any media entry, or a primary photo with an address, takes
// precedence. Nothing changes when the barcode has no photo.
void AplicaFotoDoCatalogo(const FotosDoCatalogo* fotos, Produto& p) {
  if (!p.media().empty()) return;
  if (p.has_primary_media() && !Vazio(p.primary_media().url())) {
    return;
  }
  std::string url = UrlFotoCatalogo(fotos, p.codigobarra());
  if (url.empty()) return;
  auto* m = p.mutable_primary_media();
  // A primary_media with a blank address gets this far, and its other fields must not mix with the
  // catalogue photo's.
  m->Clear();
  m->set_url(std::move(url));
  m->set_media_type(::produto::PRODUCT_MEDIA_TYPE_IMAGE);
  m->set_file_extension(".jpg");
}

}  // namespace

std::string NormalizaCodigoFotoCatalogo(std::string_view codigo) {
  const size_t barra = codigo.find_last_of("/\\");
  const size_t ponto = codigo.rfind('.');
  // A dot counts as the start of an extension only after the last slash, so "a.b/123" keeps its
  // dot. The folders themselves are not removed: "fotos/12.jpg" gives "fotos/12".
  if (ponto != std::string_view::npos && (barra == std::string_view::npos || ponto > barra)) {
    codigo = codigo.substr(0, ponto);
  }
  std::string out;
  // "ABC-12 34.JPG" has lost its extension by now and ends up as "abc1234".
  for (unsigned char c : Apara(codigo)) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

// The barcode is normalised before the lookup, so the entries of codigos must already be in that
// form to be found. An empty result covers a null catalogue, a blank code and an unknown one
// alike.
std::string UrlFotoCatalogo(const FotosDoCatalogo* fotos, std::string_view codigoBarra) {
  if (fotos == nullptr) return "";
  const std::string codigo = NormalizaCodigoFotoCatalogo(codigoBarra);
  if (codigo.empty() || !fotos->codigos.contains(codigo)) return "";
  return absl::StrCat(fotos->base, codigo, ".jpg");
}

// Recognition rests on this path segment alone. The base in FotosDoCatalogo must lead to addresses
// containing it, or a photo added on reading would be stored as the product's own.
bool EhUrlFotoCatalogo(std::string_view url) { return Contem(Apara(url), "/fotos_produtos/"); }

std::vector<std::string> NormalizeCodes(
    const google::protobuf::RepeatedPtrField<std::string>& codes) {
  std::vector<std::string> out;
  for (const std::string& c : codes) {
    std::string n = str::UpperNoSpaceNoAccent(c);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

void SyncLegacyReferenceCodes(Produto& p) {
  // The normalised copy is made before clear_codes, which would otherwise destroy the strings
  // being read.
  std::vector<std::string> codes = NormalizeCodes(p.codes());
  p.clear_codes();
  for (std::string& c : codes) p.add_codes(std::move(c));
  p.set_codigoreferencia(str::UpperNoSpaceNoAccent(p.codigoreferencia()));
  // With no codes and reference "AB1", codes becomes ["AB1"]; with codes ["X", "Y"] and no
  // reference, the reference becomes "X". When both are present neither changes the other, so
  // running this again on reading alters nothing.
  if (p.codes().empty() && !p.codigoreferencia().empty()) p.add_codes(p.codigoreferencia());
  if (p.codigoreferencia().empty() && !p.codes().empty()) p.set_codigoreferencia(p.codes(0));
}

// Brings a record from any source to the form that is stored and that ValidateFields expects. The
// order matters: the name and code are normalised before the slug is made from them, and a
// variation loses its composition before costs are applied.
void InputParse(const Context& ctx, Produto& p) {
  p.mutable_variation();
  // Dates already present are kept, so storing a record again does not reset its creation time.
  if (!p.has_createdat()) types::Agora(p.mutable_createdat());
  if (!p.has_updatedat()) types::Agora(p.mutable_updatedat());
  // The context user is taken only when both fields are empty; a record naming its user by id or
  // name alone keeps what it has.
  if (p.userid().empty() && p.username().empty()) {
    const auto user = models::GetUserFromContext(ctx);
    p.set_userid(user.id());
    p.set_username(user.name());
  }
  if (p.situacao().empty()) p.set_situacao("ATIVO");
  if (p.un().empty()) p.set_un("UN");
  p.set_nome(str::UpperNoSpaceNoAccent(p.nome()));
  p.set_fabricantenome(str::UpperNoSpaceNoAccent(p.fabricantenome()));
  p.set_categorianome(str::UpperNoSpaceNoAccent(p.categorianome()));

  // In the zero stripping below, a code of zeros makes find_first_not_of return npos, and erase
  // then removes the whole string. Codes with letters keep their leading zeros, since only digit
  // strings are stripped.
  std::string codigo = str::UpperNoSpaceNoAccent(p.codigoproduto());
  // 0012 and 12 are one code; 000 is none.
  if (SoDigitosAscii(codigo)) codigo.erase(0, codigo.find_first_not_of('0'));
  p.set_codigoproduto(std::move(codigo));

  SyncLegacyReferenceCodes(p);
  p.set_ncm(str::OnlyNumbers(p.ncm()));
  p.set_codigoanp(str::OnlyNumbers(p.codigoanp()));
  p.set_codigoanpdescricao(str::UpperNoSpaceNoAccent(p.codigoanpdescricao()));
  NormalizaFarmacia(p);
  // The total is worked out by OutputParse from the stocks, so a value sent in is discarded.
  p.set_quantidadeestoquetotal(0);
  // A variation carries no composition and no batch or serial control of its own, whatever the
  // input says.
  if (EhVariacao(p)) {
    p.set_composto(false);
    p.clear_composicao();
    p.set_has_batch_control(false);
    p.set_has_serial_control(false);
  }
  for (auto& linha : *p.mutable_composicao()) {
    if (linha.id().empty()) linha.set_id(str::Uuid());
    // The line total is recomputed from quantity and unit value, so a total sent by the client has
    // no effect.
    linha.set_total(number::R2(linha.quantidade() * linha.valor_unitario()));
  }
  // Must follow the loop above and the clearing for variations, so that it works on the final
  // composition lines.
  AplicaCustoDaFicha(p, /*entrada=*/true);
  p.set_codigobarra(str::OnlyNumbers(p.codigobarra()));
  NormalizaLocalizacoes(p);
  DescartaFotoDoCatalogo(p);
  CreateSlug(p);
  NormalizaVeiculo(p);
}

// Keys "nome" and "un" give COALESCE(doc->>'nome', doc->>'un',''), wrapped in translate. At least
// one key is needed, as an empty list would leave COALESCE starting with a comma. The keys go into
// the SQL unescaped. translate pairs characters by position, so its two alphabets must keep the
// same length and order; a character without a partner would be deleted.
std::string DocSemAcento(const std::vector<std::string_view>& chaves) {
  std::vector<std::string> pecas;
  for (auto k : chaves) pecas.push_back(absl::StrCat("doc->>'", ToAbsl(k), "'"));
  return absl::StrCat("translate(COALESCE(", absl::StrJoin(pecas, ", "), ",''),",
                      "'ÁÀÂÃÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇáàâãäéèêëíìîïóòôõöúùûüç',"
                      "'AAAAAEEEEIIIIOOOOOUUUUcaaaaaeeeeiiiiooooouuuuc')");
}

void SemDerivadosDaLeitura(Produto& p) {
  p.clear_estoqueslist();
  DescartaFotoDoCatalogo(p);
}

// Fills the fields that are computed rather than stored. It can run again on the same record,
// because the stock list is cleared first and the total starts from zero.
void OutputParse(const FotosDoCatalogo* fotos, Produto& p) {
  SyncLegacyReferenceCodes(p);
  double total = 0;
  p.clear_estoqueslist();
  // A product without stocks still shows the default stock, with its quantity left at zero.
  if (p.estoques().empty()) {
    auto* e = p.add_estoqueslist();
    e->set_estoque_nome(kEstoquePadrao);
    e->set_id(kEstoquePadrao);
  }
  // The stocks are a protobuf map, whose iteration order is undefined, so the list may come out in
  // a different order from one read to the next.
  for (const auto& [nome, saldo] : p.estoques()) {
    auto* e = p.add_estoqueslist();
    e->set_estoque_nome(nome);
    e->set_id(nome);
    e->set_quantidade(saldo.quantidade());
    if (saldo.has_createdat()) *e->mutable_createdat() = saldo.createdat();
    if (saldo.has_updatedat()) *e->mutable_updatedat() = saldo.updatedat();
    total += saldo.quantidade();
  }
  const bool pai = !p.variation().template_id().empty() && !p.variation().is_variation_child();
  // A parent's total is that of its variations and replaces its own stocks instead of adding to
  // them: with 4 of its own and variations of 2 and 3, the total is 5. The stock list above still
  // shows the parent's own entries.
  if (pai && !p.variations().empty()) {
    total = 0;
    for (const auto& [id, v] : p.variations()) total += v.quantity();
  }
  p.set_quantidadeestoquetotal(total);
  AplicaFotoDoCatalogo(fotos, p);
}

}  // namespace dv::produto

// ---- validation ---------------------------------------------------------------

namespace dv::produto {
namespace {

// Expects upper case without separators, as the caller prepares it. The two formats differ in the
// fifth character alone, a digit in ABC1234 and a letter in ABC1D23, so one test covers both.
bool PlacaValida(std::string_view s) {
  auto letra = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digito = [](char c) { return c >= '0' && c <= '9'; };
  // The old format (ABC1234) and the Mercosul one (ABC1D23).
  return s.size() == 7 && letra(s[0]) && letra(s[1]) && letra(s[2]) && digito(s[3]) &&
         (letra(s[4]) || digito(s[4])) && digito(s[5]) && digito(s[6]);
}

// Without vehicle data one message is enough, as the checks that follow would all report missing
// fields. Otherwise each rule adds its own message and the checking goes on.
void ValidateVehicleFields(validation::Validation& v, const Produto& p) {
  if (!p.has_vehicle()) {
    v.AddMessage("Dados de veículo são obrigatórios");
    return;
  }
  const auto& x = p.vehicle();
  const std::string fabricanteId = Trim(p.fabricanteid());
  if (!fabricanteId.empty()) {
    v.IsFilled("Fabricante Id", fabricanteId, 26, 37);
  } else {
    v.AddMessage("Fabricante é obrigatório para produto específico veículo");
  }
  const std::string fabricante = Trim(p.fabricantenome());
  if (!fabricante.empty()) {
    v.IsByteLength("Fabricante Nome", fabricante, 2, 120);
  } else {
    v.AddMessage("Nome do fabricante é obrigatório para produto específico veículo");
  }
  const std::string marca = Trim(x.make());
  // An empty make is judged by the manufacturer's name, matching how NormalizaVeiculo fills one
  // from the other.
  v.IsByteLength("Marca do veículo", marca.empty() ? fabricante : marca, 1, 100);
  v.IsByteLength("Modelo do veículo", x.model(), 1, 100);

  std::string placa = Upper(x.license_plate());
  // Works on a local copy: "abc-1d23" is checked as "ABC1D23" while the record keeps its own
  // spelling.
  placa = absl::StrReplaceAll(placa, {{"-", ""}, {" ", ""}});
  if (placa.empty()) {
    v.AddMessage("Placa do veículo é obrigatória");
  } else if (!PlacaValida(placa)) {
    v.AddMessage(
        "Placa do veículo inválida. Utilize formato antigo ou Mercosul (ex: ABC1234 ou ABC1D23)");
  }
  if (x.type() == ::produto::TYPE_UNSPECIFIED) v.AddMessage("Tipo do veículo é obrigatório");
  if (x.fuel_type() == ::produto::FUEL_TYPE_UNSPECIFIED) {
    v.AddMessage("Tipo de combustível do veículo é obrigatório");
  }
  if (x.status() == ::produto::STATUS_UNSPECIFIED)
    v.AddMessage("Situação do veículo é obrigatória");
  // A year of zero or less counts as missing and gets that message alone, not a range error as
  // well.
  if (x.year() <= 0) {
    v.AddMessage("Ano do veículo é obrigatório");
  } else {
    v.InRangeFloat64("Ano do veículo", x.year(), 1900, 2200);
  }
  if (x.odometer() < 0) v.AddMessage("Odômetro não pode ser negativo");
  if (x.seats() <= 0) v.AddMessage("Quantidade de assentos deve ser maior que zero");
  if (x.doors() <= 0) v.AddMessage("Quantidade de portas deve ser maior que zero");
  const std::string moeda = Upper(x.currency());
  if (moeda.empty()) {
    v.AddMessage("Moeda é obrigatória");
  } else if (moeda.size() != 3 || !std::all_of(moeda.begin(), moeda.end(),
                                               [](char c) { return c >= 'A' && c <= 'Z'; })) {
    v.AddMessage("Moeda deve conter 3 letras (ex: BRL)");
  }
  if (x.daily_rate() < 0) v.AddMessage("Valor da diária não pode ser negativo");
  if (x.weekly_rate() < 0) v.AddMessage("Valor semanal não pode ser negativo");
  if (x.monthly_rate() < 0) v.AddMessage("Valor mensal não pode ser negativo");
  // Zero means the rate was not given, so rates are compared only when both are positive. A daily
  // rate of 100 with a weekly one of 90 is refused; with a weekly rate of 0 it passes.
  if (x.daily_rate() > 0 && x.weekly_rate() > 0 && x.weekly_rate() < x.daily_rate()) {
    v.AddMessage("Valor semanal não pode ser menor que o valor da diária");
  }
  if (x.weekly_rate() > 0 && x.monthly_rate() > 0 && x.monthly_rate() < x.weekly_rate()) {
    v.AddMessage("Valor mensal não pode ser menor que o valor semanal");
  }
}

// Tax data is optional as a whole, and so is the origin within it. The rates are percentages,
// hence the range from 0 to 100.
void ValidateDadosFiscais(validation::Validation& v, const Produto& p) {
  if (!p.has_dadosfiscais()) return;
  const auto& f = p.dadosfiscais();
  if (!f.icmsorigem().empty()) {
    v.IsIn("Origem da mercadoria", f.icmsorigem(), {"0", "1", "2", "3", "4", "5", "6", "7", "8"});
  }
  v.InRangeFloat64("ICMS Redução da Base", f.icmsreducaobase(), 0, 100);
  v.InRangeFloat64("Alíquota IPI", f.ipialiquota(), 0, 100);
  v.InRangeFloat64("ICMS ST MVA", f.icmsstmargemvaloradicional(), 0, 100);
  v.InRangeFloat64("Alíquota ICMS ST", f.icmsstaliquota(), 0, 100);
  v.InRangeFloat64("ICMS ST Redução da Base", f.icmsstreducaobase(), 0, 100);
}

// The two codes are required only once a service code has been chosen. Equal lower and upper
// bounds ask for an exact length: 7 for the CNAE and 9 for the NBS.
void ValidateServicoNfse(validation::Validation& v, const Produto& p) {
  if (!p.has_servico_nfse() || p.servico_nfse().codigo_servico_codigo().empty()) return;
  v.IsFilled("CNAE do código de serviço da NFS-e", p.servico_nfse().cnae_codigo(), 7, 7);
  v.IsFilled("NBS do código de serviço da NFS-e", p.servico_nfse().codigo_nbs(), 9, 9);
}

// A controlled medicine needs 13 digits starting with 1. Other products may also have 11 digits,
// and their first digit is not checked. An empty registration fails here, so the caller tests for
// that beforehand.
bool RegistroMsValido(std::string_view registro, bool controlado) {
  if (!SoDigitosAscii(registro)) return false;
  if (controlado) return registro.size() == 13 && registro[0] == '1';
  return registro.size() == 11 || registro.size() == 13;
}

// Runs for every product that is not a vehicle. The first part checks the ranges of whatever was
// given; the part after the controlado return makes fields mandatory for classes 1 and 2. A value
// of 0 for the prescription or the unit passes the first part as not given and is refused only in
// the second.
void ValidateFarmacia(validation::Validation& v, const Produto& p) {
  if (p.pmc() < 0) v.AddMessage("PMC (preço máximo ao consumidor) não pode ser negativo");
  v.IsByteLength("Motivo da isenção de registro na ANVISA", p.motivo_isencao_anvisa(), 1, 255);
  static constexpr std::string_view kListas[] = {"A1", "A2", "A3", "B1", "B2", "C1", "C2",
                                                 "C3", "C4", "C5", "D1", "D2", "AM"};
  const std::string& lista = p.lista_portaria_344();
  if (!lista.empty() &&
      std::find(std::begin(kListas), std::end(kListas), lista) == std::end(kListas)) {
    v.AddMessage(
        "Lista da Portaria 344 inválida: %s. Use A1, A2, A3, B1, B2, C1 a C5, D1, D2 ou AM",
        {lista});
  }
  const int classe = p.classe_terapeutica();
  if (classe < 0 || classe > 2) {
    v.AddMessage(
        "Classe terapêutica inválida: %d. Use 0 (comum), 1 (antimicrobiano) ou 2 (sujeito a "
        "controle especial)",
        {int64_t{classe}});
    // The remaining rules depend on the class, so an unknown one ends the pharmacy checks here.
    return;
  }
  const bool controlado = classe == 1 || classe == 2;
  // An empty registration passes at this point; whether a controlled medicine may go without one
  // is decided below.
  if (!p.registro_ms().empty() && !RegistroMsValido(p.registro_ms(), controlado)) {
    if (controlado) {
      v.AddMessage(
          "Registro no MS/ANVISA precisa ter 13 dígitos e começar com 1 (valor recebido: %s)",
          {p.registro_ms()});
    } else {
      v.AddMessage("Registro no MS/ANVISA precisa ter 11 ou 13 dígitos (valor recebido: %s)",
                   {p.registro_ms()});
    }
  }
  const int receituario = p.tipo_receituario();
  if (receituario < 0 || receituario > 5) {
    v.AddMessage(
        "Tipo de receituário inválido: %d. Use 1 (receita de controle especial), 2 (notificação "
        "B), "
        "3 (notificação especial), 4 (notificação A) ou 5 (receita de antimicrobiano)",
        {int64_t{receituario}});
  }
  const int unidade = p.unidade_sngpc();
  if (unidade < 0 || unidade > 2) {
    v.AddMessage("Unidade do SNGPC inválida: %d. Use 1 (caixa) ou 2 (frasco)", {int64_t{unidade}});
  }
  if (!controlado) return;
  // One of the two suffices: a product exempt from registration gives the reason in its place.
  if (p.registro_ms().empty() && p.motivo_isencao_anvisa().empty()) {
    v.AddMessage(
        "Medicamento controlado exige o registro no MS/ANVISA (13 dígitos) ou o motivo da isenção "
        "de registro");
  }
  // Class 1 with prescription 5 passes; class 1 with 0 or 2 was within the general range above but
  // is refused here. Class 2 is the counterpart and accepts 1 to 4, not 5.
  if (classe == 1 && receituario != 5) {
    v.AddMessage("Antimicrobiano exige o receituário 5 (receita de antimicrobiano em 2 vias)");
  }
  if (classe == 2 && (receituario < 1 || receituario > 4)) {
    v.AddMessage(
        "Medicamento sujeito a controle especial exige o receituário 1 (receita de controle "
        "especial), 2 (notificação B), 3 (notificação especial) ou 4 (notificação A)");
  }
  if (unidade != 1 && unidade != 2) {
    v.AddMessage("Medicamento controlado exige a unidade do SNGPC: 1 (caixa) ou 2 (frasco)");
  }
  if (!p.has_batch_control()) v.AddMessage("Medicamento controlado exige controle de lote");
}

// Counts the media list in two groups with separate limits, 5 uploads and 10 external addresses;
// primary_media is not counted. Entries with a blank address are ignored, even when they have a
// file id.
void ValidateMedia(validation::Validation& v, const Produto& p) {
  int uploads = 0;
  int externas = 0;
  for (const auto& m : p.media()) {
    const std::string_view url = Apara(m.url());
    if (url.empty()) continue;
    // Any one sign marks an upload: a file id, an address relative to this site, or one that
    // passes through the file manager.
    const bool upload =
        !Vazio(m.file_id()) || url.starts_with("/") || Contem(url, "/api/filemanager/");
    // The conditional yields the variable itself, so the increment lands on the chosen counter.
    ++(upload ? uploads : externas);
  }
  if (uploads > 5) v.AddMessage("Produto permite no máximo de 5 mídias por upload");
  if (externas > 10) v.AddMessage("Produto permite no máximo de 10 mídias por URL externa");
}

void ValidateComposicao(validation::Validation& v, const Produto& p) {
  if (p.rendimento() < 0) v.AddMessage("Rendimento da composição não pode ser negativo");
  for (const auto& linha : p.composicao()) {
    if (linha.item_id() == p.id()) {
      v.AddMessage("O Item '%s' não pode fazer parte da sua própria composição", {p.nome()});
    }
    v.IsGTFloat64(absl::StrCat("Quantidade da composição ", linha.nome()), linha.quantidade(),
                  0.01);
    v.IsGTFloat64(absl::StrCat("Valor Unitário da composição ", linha.nome()),
                  linha.valor_unitario(), 0.01);
    // A loss of 0 is accepted and 100 is not, so some of the item is left after the loss.
    if (linha.perda_percentual() < 0 || linha.perda_percentual() >= 100) {
      v.AddMessage("Perda do item '%s' deve ficar entre 0 e 100%%", {linha.nome()});
    }
  }
}

}  // namespace

// Checks the common fields first, then branches by product type. Expects InputParse to have run,
// as the status must already be in upper case and the numeric codes stripped to digits.
void ValidateFields(validation::Validation& v, const Produto& p) {
  v.IsIn(
      absl::StrCat("Situação precisa ser ATIVO ou INATIVO.\n\t\tValor recebido : ", p.situacao()),
      p.situacao(), {"ATIVO", "INATIVO"});
  v.IsFilledChars("Nome", p.nome(), 1, 120);
  v.IsFilled("UN(Unidade)", p.un(), 1, 10);
  v.IsByteLength("Descrição", p.descricao(), 3, 2000);
  v.IsByteLength("Cód. Produto", p.codigoproduto(), 1, 60);
  v.IsByteLength("Cód. Barra", p.codigobarra(), 1, 128);
  v.IsByteLength("Cód. Referencia", p.codigoreferencia(), 1, 50);
  for (const std::string& c : p.codes()) v.IsByteLength("Cód. Referencia", c, 1, 50);
  // The manufacturer's name is checked here only along with its id; a name without an id raises no
  // message. The category below follows the same rule.
  if (!p.fabricanteid().empty()) {
    v.IsFilled("Fabricante Id", p.fabricanteid(), 26, 37);
    v.IsByteLength("Fabricante Nome", p.fabricantenome(), 2, 120);
  }
  if (!p.categoriaid().empty()) {
    v.IsFilled("Categoria Id", p.categoriaid(), 26, 37);
    v.IsByteLength("Categoria Nome", p.categorianome(), 3, 120);
  }
  // A vehicle is checked by its own rules only.
  if (EhVeiculo(p)) {
    ValidateVehicleFields(v, p);
    return;
  }
  if (EhEspecifico(p, "combustivel")) {
    // The digit check runs only once the length is right, so a code of the wrong length does not
    // get a second message.
    if (v.IsFilled("Código ANP", p.codigoanp(), 9, 9)) v.IsOnlyNumber("Código ANP", p.codigoanp());
    v.IsFilled("Descrição ANP", p.codigoanpdescricao(), 2, 95);
  } else if (!p.codigoanp().empty() && v.IsByteLength("Código ANP", p.codigoanp(), 9, 9)) {
    v.IsOnlyNumber("Código ANP", p.codigoanp());
    v.IsFilled("Descrição ANP", p.codigoanpdescricao(), 2, 95);
  }
  if (p.has_batch_control() && p.has_serial_control()) {
    v.AddMessage("Produto não pode ter controle de lote e número de série ao mesmo tempo");
  }
  v.IsGTFloat64("Peso bruto KG", p.pesobruto(), 0);
  v.IsGTFloat64("Peso liquido KG", p.pesoliquido(), 0);
  // The sale price rules are skipped for a composite product. For the others, a term or wholesale
  // price of zero means not given; a positive one is measured against the sale price, with
  // wholesale between 0 and that price.
  if (!p.composto()) {
    v.IsGTFloat64("Preco venda", p.valorunitario(), 0);
    if (p.precovendaaprazo() > 0) {
      v.IsGTFloat64("Preco a prazo", p.precovendaaprazo(), p.valorunitario());
    }
    if (p.precovendaatacado() > 0) {
      v.InRangeFloat64("Preco atacado", p.precovendaatacado(), 0, p.valorunitario());
    }
  }
  v.IsGTFloat64("Preco Custo", p.precocusto(), 0);
  v.IsGTFloat64("Custo Médio", p.customedio(), 0);
  v.IsGTFloat64("Quantidade maxima", p.quantidademaxima(), 0);
  // A maximum of zero means no limit: a minimum of 10 is refused with a maximum of 5 but accepted
  // with 0.
  if (v.IsGTFloat64("Quantidade mínima", p.quantidademinima(), 0) && p.quantidademaxima() > 0 &&
      p.quantidademinima() > p.quantidademaxima()) {
    v.AddMessage("Quantidade mínima não pode ser maior que a quantidade máxima");
  }
  v.IsByteLength("NCM", p.ncm(), 2, 8);
  ValidateDadosFiscais(v, p);
  ValidateServicoNfse(v, p);
  ValidateFarmacia(v, p);
  ValidateMedia(v, p);
  ValidateComposicao(v, p);
}

}  // namespace dv::produto
