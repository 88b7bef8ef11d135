/*
 * Turns the bytes of a ".csv" or ".json" import file into order documents and reports how many
 * came out. ParseImportMapping calls ParseImportMappingToPedidos, which takes the mapping, checks
 * the file's fields, extracts name-to-text records and hands both to
 * ApplyMappingToPedidosFromRecords. There the records sharing one number fill one document, and
 * AplicaAlvo writes each text into the field its target names. Nothing is kept between calls. A
 * refused file comes back as an InvalidArgument status, while a single unreadable number or date
 * just leaves its field as it was.
 */
#include "apps/vendas/pedido/importacao/nuvem/importacao_mapeamento.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao_arquivos.h"
#include "date/date.h"
#include "nlohmann/json.hpp"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::pedido::importacao {
namespace {

using nlohmann::json;

absl::Status FormatoNaoSuportado(std::string_view ext) {
  return absl::InvalidArgumentError(
      absl::StrCat("Formato de arquivo não suportado: ", std::string(ext)));
}

// From the last "." of the name to its end, unless a path separator follows
// it; lower-cased.
std::string Extensao(std::string_view nome) {
  const size_t ponto = nome.rfind('.');
  if (ponto == std::string_view::npos) return "";
  const std::string_view ext = nome.substr(ponto);
  if (ext.find_first_of("/\\") != std::string_view::npos) return "";
  return str::ToLower(ext);
}

// Quotes are trimmed off the ends like blanks, not read as CSV quoting, so the cut is made at each
// comma of the first line. A "\r" left at the end of that line falls to the same trimming.
std::vector<std::string> CamposDoCsv(std::string_view conteudo) {
  const std::string_view linha = conteudo.substr(0, conteudo.find('\n'));
  std::vector<std::string> campos;
  for (absl::string_view parte :
       absl::StrSplit(absl::string_view(linha.data(), linha.size()), ',')) {
    std::string_view p(parte.data(), parte.size());
    constexpr std::string_view kAparas = "\"' \t\r\n";
    const size_t ini = p.find_first_not_of(kAparas);
    // A cell of nothing but quotes and blanks still yields an empty name, which keeps the others
    // at their column positions: "a,,b" gives three fields.
    if (ini == std::string_view::npos) {
      campos.emplace_back();
      continue;
    }
    p.remove_prefix(ini);
    // With the prefix gone, "b " has size 2 and its last kept character at index 0, so 2 - 1 - 0 =
    // 1 character goes. The check above guarantees such a character, so the subtraction can't
    // wrap.
    p.remove_suffix(p.size() - 1 - p.find_last_not_of(kAparas));
    campos.emplace_back(p);
  }
  return campos;
}

// The parsed text, nested at most as deep as an import file may be.
bool LeJson(std::string_view texto, json& out) {
  // The depth is checked on the raw text before any tree is built, which also bounds the recursion
  // in TextoDoValor.
  if (AninhamentoExcede(texto, kJsonProfundidadeMaxima)) return false;
  out = json::parse(texto, nullptr, false);
  return !out.is_discarded();
}

// The whole list is checked before a name is taken, so one number or string among the objects
// refuses the file. An empty list succeeds with no fields. nlohmann::json keeps object keys
// sorted, so the names of one object come alphabetically, not as written.
absl::StatusOr<std::vector<std::string>> CamposDoJson(std::string_view conteudo) {
  json raiz;
  const bool lido = LeJson(conteudo, raiz);
  std::vector<std::string> campos;
  if (lido && raiz.is_array() && std::all_of(raiz.begin(), raiz.end(), [](const json& e) {
        return e.is_object() || e.is_null();
      })) {
    std::set<std::string, std::less<>> vistos;
    for (const auto& o : raiz) {
      if (!o.is_object()) continue;
      for (const auto& [k, v] : o.items())
        if (vistos.insert(k).second) campos.push_back(k);
    }
    return campos;
  }
  if (lido && raiz.is_object()) {
    for (const auto& [k, v] : raiz.items()) campos.push_back(k);
    return campos;
  }
  return absl::InvalidArgumentError("Formato JSON inválido");
}

// A number as the plain text form prints it: shortest digits, in exponent
// form from a million up and below one ten-thousandth ("1e+06", "1.5e-05").
std::string TextoDoNumero(double d) {
  char buf[64];
  // Without a precision to_chars writes the fewest digits that read back as the same double. The
  // exponent is taken from that text: 123456 gives "1.23456e+05", exponent 5, and is printed again
  // as "123456"; 1000000 gives "1e+06" and stays.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string cientifico(buf, r.ptr);
  const size_t e = cientifico.find('e');
  int expoente = 0;
  if (e != std::string::npos) (void)absl::SimpleAtoi(cientifico.substr(e + 1), &expoente);
  // Infinity and NaN carry no exponent to read, so expoente is still 0 and only the isfinite test
  // brings them in here.
  if (!std::isfinite(d) || expoente < -4 || expoente >= 6) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    return cientifico;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Lists and objects are flattened by recursion with single blanks between items: [1,"a"] becomes
// "[1 a]" and {"b":1,"a":"x"} becomes "map[a:x b:1]", keys sorted. Strings inside them get no
// quotes.
std::string TextoDoValor(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get<std::string>();
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    // Every JSON number is read as a double, whole ones too (1000000 is
    // "1e+06", as the grouping by whole numbers expects).
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return TextoDoNumero(v.get<double>());
    case json::value_t::array: {
      std::vector<std::string> itens;
      for (const auto& e : v) itens.push_back(TextoDoValor(e));
      return absl::StrCat("[", absl::StrJoin(itens, " "), "]");
    }
    case json::value_t::object: {
      std::vector<std::string> itens;
      for (const auto& [k, e] : v.items()) itens.push_back(absl::StrCat(k, ":", TextoDoValor(e)));
      return absl::StrCat("map[", absl::StrJoin(itens, " "), "]");
    }
    default:
      return "<nil>";
  }
}

Registro RegistroDoObjeto(const json& o) {
  Registro r;
  if (!o.is_object()) return r;
  for (const auto& [k, v] : o.items()) r[k] = TextoDoValor(v);
  return r;
}

// Optional sign and digits only, fitting 32 bits.
bool NumeroInteiro(std::string_view t, int32_t& out) {
  std::string_view digitos = t;
  if (!digitos.empty() && (digitos.front() == '+' || digitos.front() == '-'))
    digitos.remove_prefix(1);
  if (digitos.empty() || digitos.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  // from_chars takes a minus but no plus, so a leading plus has to go first: "+5" reads as 5. A
  // value past 32 bits, such as 2147483648, comes back as an error and leaves out alone.
  if (t.front() == '+') t.remove_prefix(1);
  const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), out);
  return erro == std::errc() && fim == t.data() + t.size();
}

// A finite decimal number with a point.
bool Decimal(std::string_view t, double& out) {
  double d = 0;
  // SimpleAtod accepts "inf" and "nan" and turns an overflow such as "1e999" into infinity with
  // success, so isfinite is needed to refuse them. A comma, as in "1,5", fails the parse.
  if (!absl::SimpleAtod(absl::string_view(t.data(), t.size()), &d) || !std::isfinite(d))
    return false;
  out = d;
  return true;
}

template <class Linha>
Linha* PrimeiraLinha(google::protobuf::RepeatedPtrField<Linha>* linhas) {
  return linhas->empty() ? linhas->Add() : linhas->Mutable(0);
}

// Target names are matched exactly, and one that fits no branch changes nothing. A number or date
// that can't be read is not stored, so what an earlier record set survives.
void AplicaAlvo(::pedido::Pedido& doc, std::string_view alvo, const std::string& v) {
  double d = 0;
  if (alvo == "numero") {
    int32_t n = 0;
    if (NumeroInteiro(v, n)) doc.set_numero(n);
  } else if (alvo == "obs") {
    doc.set_obs(v);
  } else if (alvo == "origem") {
    doc.set_origem(v);
  } else if (alvo == "origemId") {
    doc.set_origemid(v);
  } else if (alvo == "tipoMoeda") {
    doc.set_tipomoeda(v);
  } else if (alvo == "situacao") {
    doc.set_situacao(v);
  } else if (alvo == "valorTotal") {
    if (Decimal(v, d)) doc.set_valortotal(d);
  } else if (alvo == "descontoValor") {
    if (Decimal(v, d)) doc.set_descontovalor(d);
  } else if (alvo == "acrescimoValor") {
    if (Decimal(v, d)) doc.set_acrescimovalor(d);
  } else if (alvo == "data_hora_registro") {
    const auto t = date::FromString(v);
    if (!t.IsZero()) types::SetTimestamp(t, doc.mutable_datahoraregistro());
  } else if (alvo == "pessoa.nome") {
    doc.mutable_pessoa()->set_nome(v);
  } else if (alvo == "pessoa.email") {
    doc.mutable_pessoa()->set_email(v);
  } else if (alvo == "pessoa.cpf_cnpj") {
    doc.mutable_pessoa()->set_cpfcnpj(v);
  } else if (alvo == "pessoa.telefone") {
    doc.mutable_pessoa()->set_telefone(v);
  } else if (alvo == "pessoa.end_endereco") {
    doc.mutable_pessoa()->set_endendereco(v);
  } else if (alvo == "pessoa.end_cidade") {
    doc.mutable_pessoa()->set_endcidade(v);
  } else if (alvo == "pessoa.end_uf") {
    doc.mutable_pessoa()->set_enduf(v);
  } else if (alvo == "pessoa.end_cep") {
    doc.mutable_pessoa()->set_endcep(v);
  } else if (alvo == "vendedor.nome") {
    doc.mutable_vendedor()->set_nome(v);
  } else if (alvo == "vendedor.comissao") {
    auto* vendedor = doc.mutable_vendedor();
    if (Decimal(v, d)) vendedor->set_comissao(d);
  } else if (alvo.starts_with("produto.")) {
    // The line is made before the rest of the target and the number are looked at: "x" for
    // "produto.quantidade" on a new document still adds a product line, with quantity 0.
    auto* l = PrimeiraLinha(doc.mutable_produtos());
    if (alvo == "produto.nome") l->set_nome(v);
    if (alvo == "produto.codigo") l->set_codigo(v);
    if (alvo == "produto.quantidade" && Decimal(v, d)) l->set_quantidade(d);
    if (alvo == "produto.valor_unitario" && Decimal(v, d)) l->set_valorunitario(d);
  } else if (alvo.starts_with("servico.")) {
    auto* l = PrimeiraLinha(doc.mutable_servicos());
    if (alvo == "servico.servicoNome") l->set_serviconome(v);
    if (alvo == "servico.codigo") l->set_codigo(v);
    if (alvo == "servico.quantidade" && Decimal(v, d)) l->set_quantidade(d);
    if (alvo == "servico.valorUnitario" && Decimal(v, d)) l->set_valorunitario(d);
  }
}

}  // namespace

absl::StatusOr<::import_mapping::Import> GetImportMapping(std::string_view id) {
  if (!id.empty()) return absl::InvalidArgumentError(kMapeamentoNaoEncontrado);
  ::import_mapping::Import m;
  m.set_name("Mapeamento Padrão");
  m.set_entity_type("pedido");
  m.set_description("Mapeamento padrão para importação de pedidos");
  m.set_active(true);
  for (const auto& [alvo, aceitos] : MapaPadrao()) (*m.mutable_field_mapping())[alvo] = aceitos;
  return m;
}

std::vector<std::string> GetTargetFields() {
  std::vector<std::string> out;
  // Each element is a whole list, such as "numero,numero_pedido", not split into names.
  for (const auto& [alvo, aceitos] : MapaPadrao()) out.push_back(aceitos);
  return out;
}

absl::StatusOr<std::vector<std::string>> DetectFileFields(std::string_view conteudo,
                                                          std::string_view nome) {
  const std::string ext = Extensao(nome);
  if (ext == ".csv") return CamposDoCsv(conteudo);
  if (ext == ".json") return CamposDoJson(conteudo);
  return FormatoNaoSuportado(ext);
}

absl::StatusOr<std::vector<Registro>> ExtractCsvRecords(std::string_view conteudo) {
  auto linhas = LinhasDoCsv(conteudo);
  if (!linhas.ok())
    return absl::InvalidArgumentError(
        absl::StrCat("erro ao ler arquivo CSV: ", linhas.status().message()));
  if (linhas->size() < 2)
    return absl::InvalidArgumentError("arquivo CSV vazio ou sem dados suficientes");
  std::vector<std::string> nomes;
  for (const auto& c : linhas->front()) nomes.push_back(str::ToLower(str::TrimSpace(c)));
  std::vector<Registro> out;
  out.reserve(linhas->size() - 1);
  for (size_t i = 1; i < linhas->size(); ++i) {
    // Cells are taken by header position with no bounds check, so each row from LinhasDoCsv must
    // be at least as wide as the header. They are moved out, which leaves linhas spent.
    Registro r;
    // Of two columns with one name, the later one's cell stands.
    for (size_t c = 0; c < nomes.size(); ++c) r[nomes[c]] = std::move((*linhas)[i][c]);
    out.push_back(std::move(r));
  }
  return out;
}

absl::StatusOr<std::vector<Registro>> ExtractJsonRecords(std::string_view conteudo) {
  json raiz;
  const bool lido = LeJson(conteudo, raiz);
  std::vector<Registro> out;
  // Accepts the same shapes as CamposDoJson, so a file that passes field detection passes here
  // too; change both tests together. A null entry becomes an empty record.
  if (lido && raiz.is_array() && std::all_of(raiz.begin(), raiz.end(), [](const json& e) {
        return e.is_object() || e.is_null();
      })) {
    for (const auto& o : raiz) out.push_back(RegistroDoObjeto(o));
    return out;
  }
  if (lido && raiz.is_object()) {
    out.push_back(RegistroDoObjeto(raiz));
    return out;
  }
  return absl::InvalidArgumentError("formato JSON inválido");
}

void ApplyFieldMapping(::pedido::Pedido& doc, const Registro& registro,
                       const google::protobuf::Map<std::string, std::string>& mapa) {
  // The record runs in key order, so of two fields with one target the alphabetically later
  // non-empty one stands. Empty values never wipe what an earlier record set. The lookup is
  // case-sensitive: CSV names arrive lower-cased, so the map's keys must be lower-case to match
  // them.
  for (const auto& [campo, valor] : registro) {
    if (valor.empty()) continue;
    auto it = mapa.find(campo);
    if (it != mapa.end()) AplicaAlvo(doc, it->second, valor);
  }
}

std::vector<::pedido::Pedido> ApplyMappingToPedidosFromRecords(
    const std::vector<Registro>& registros,
    const google::protobuf::Map<std::string, std::string>& mapa) {
  // The file fields that name the document's number, in a fixed order.
  std::set<std::string> camposDoNumero;
  for (const auto& [campo, alvo] : mapa)
    if (alvo == "numero") camposDoNumero.insert(campo);
  std::vector<::pedido::Pedido> docs;
  std::map<int32_t, size_t> porNumero;
  for (const Registro& r : registros) {
    const std::string* texto = nullptr;
    // The first non-empty field decides. If its text is no whole number the record is skipped,
    // without a look at the remaining number fields.
    for (const auto& campo : camposDoNumero) {
      auto it = r.find(campo);
      if (it != r.end() && !it->second.empty()) {
        texto = &it->second;
        break;
      }
    }
    int32_t numero = 0;
    if (texto == nullptr || !NumeroInteiro(*texto, numero)) continue;
    // docs.size() is read before the document is appended, so it is the index the new one will
    // get. Indexes are kept rather than pointers because emplace_back may move the vector's
    // elements.
    auto [pos, novo] = porNumero.try_emplace(numero, docs.size());
    if (novo) {
      auto& doc = docs.emplace_back();
      doc.set_id(str::Uuid());
      doc.set_numero(numero);
      doc.mutable_pessoa();
      doc.mutable_vendedor();
    }
    ApplyFieldMapping(docs[pos->second], r, mapa);
  }
  // Runs after all the records and overwrites any mapped "valorTotal". AplicaAlvo has no target
  // for the two line sums, so a discount of 3 alone gives 0 + 0 - 3 + 0 = -3.
  for (auto& d : docs)
    d.set_valortotal(d.valortotalproduto() + d.valortotalservico() - d.descontovalor() +
                     d.acrescimovalor());
  return docs;
}

absl::StatusOr<std::vector<::pedido::Pedido>> ParseImportMappingToPedidos(
    std::string_view conteudo, std::string_view nome, std::string_view mapping_id) {
  auto mapeamento = GetImportMapping(mapping_id);
  if (!mapeamento.ok()) return mapeamento.status();
  if (mapeamento->entity_type() != "pedido")
    return absl::InvalidArgumentError(kMapeamentoNaoEPedido);
  // Detection comes first and only its error is used: broken JSON is reported in its wording,
  // "Formato JSON inválido", before extraction starts.
  if (auto campos = DetectFileFields(conteudo, nome); !campos.ok()) return campos.status();
  const std::string ext = Extensao(nome);
  absl::StatusOr<std::vector<Registro>> registros = ext == ".csv" || ext == ".txt"
                                                        ? ExtractCsvRecords(conteudo)
                                                    : ext == ".json" ? ExtractJsonRecords(conteudo)
                                                                     : FormatoNaoSuportado(ext);
  if (!registros.ok()) return registros.status();
  return ApplyMappingToPedidosFromRecords(*registros, mapeamento->field_mapping());
}

absl::StatusOr<::pedido::ImportResponse> ParseImportMapping(std::string_view conteudo,
                                                            std::string_view nome,
                                                            std::string_view mapping_id) {
  auto mapeamento = GetImportMapping(mapping_id);
  if (!mapeamento.ok()) return mapeamento.status();
  if (mapeamento->entity_type() != "pedido")
    return absl::InvalidArgumentError(kMapeamentoNaoEPedido);
  auto docs = ParseImportMappingToPedidos(conteudo, nome, mapping_id);
  if (!docs.ok()) return docs.status();
  ::pedido::ImportResponse out;
  auto* r = out.mutable_report();
  // Counts documents, not records: three rows with the number 5 count once, and rows without a
  // usable number appear in neither the total nor the failures.
  const auto n = static_cast<int64_t>(docs->size());
  r->set_result(absl::StrFormat("Processados %d registros", n));
  r->set_success(n);
  r->set_total(n);
  r->set_failed(0);
  return out;
}

}  // namespace dv::pedido::importacao
