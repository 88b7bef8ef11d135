// The importers of sales files and the duplicate key of imported documents.
#include "apps/vendas/pedido/importacao/nuvem/importacao_arquivos.h"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "date/date.h"
#include "file/files.h"
#include "file/planilha.h"
#include "file/zip.h"
#include "nlohmann/json.hpp"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::pedido::importacao {
namespace {

using nlohmann::json;

// ---- CSV ----

// Trimmed and lower-cased, then one trailing "." and one trailing "_" dropped.
std::string NomeAceito(std::string_view nome) {
  // The order of the two cuts counts: "valor_." becomes "valor", while "valor._" loses only the
  // underscore and stays "valor.".
  std::string n = str::ToLower(str::TrimSpace(nome));
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (!n.empty() && n.back() == '_') n.pop_back();
  return n;
}

// Rebuilds the total from the parts and overwrites any total set before, so it has to run after
// the last change to a part. Products 100, services 50, discount 10 and surcharge 5 give 145.
void FechaTotal(::pedido::Pedido& doc) {
  doc.set_valortotal(doc.valortotalproduto() + doc.valortotalservico() - doc.descontovalor() +
                     doc.acrescimovalor());
}

// ---- JSON ----

const json* Chave(const json& o, std::string_view k) {
  // Returns a pointer into the parsed tree, valid only while that tree lives. A key holding JSON
  // null still gives a non-null pointer, so callers test the type of the value as well.
  if (!o.is_object()) return nullptr;
  auto it = o.find(k);
  return it == o.end() ? nullptr : &*it;
}

// A value of another type counts as absent: a code written as the number 12 instead of "12" is
// passed over, not converted.
const std::string* Texto(const json& o, std::string_view k) {
  const json* v = Chave(o, k);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// For fields where an empty text must count as not given. Dates need this, because Data would
// otherwise store the zero instant and mark the field as present.
const std::string* TextoCheio(const json& o, std::string_view k) {
  const std::string* t = Texto(o, k);
  return t != nullptr && !t->empty() ? t : nullptr;
}

// A JSON number, or a text read as a decimal number with a point.
std::optional<double> Numero(const json& o, std::string_view k) {
  const json* v = Chave(o, k);
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    double d = 0;
    // SimpleAtod also accepts "inf" and "nan", which would spoil every sum they enter, hence the
    // isfinite test. "12.50" reads as 12.5; "12,50" fails and gives no value.
    if (absl::SimpleAtod(v->get_ref<const std::string&>(), &d) && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

// A date every text sets: FromString's reading, or the zero instant.
void Data(const std::string& texto, google::protobuf::Timestamp* ts) {
  const auto t = date::FromString(texto);
  types::SetTimestamp(t.IsZero() ? types::ZeroInstant() : t.instant(), ts);
}

void ClienteDoObjeto(const json& c, ::pedido::Pessoa* p) {
  if (auto* t = Texto(c, "id")) p->set_id(*t);
  if (auto* t = Texto(c, "nome")) p->set_nome(*t);
  // The spelling cpf_cnpj wins whenever it is a text, even an empty one; cpfcnpj is looked at only
  // when the first is absent or not a text.
  if (auto* t = Texto(c, "cpf_cnpj")) {
    p->set_cpfcnpj(*t);
  } else if (auto* t2 = Texto(c, "cpfcnpj")) {
    p->set_cpfcnpj(*t2);
  }
  if (auto* t = Texto(c, "email")) p->set_email(*t);
  if (auto* t = Texto(c, "telefone")) p->set_telefone(*t);
  const json* e = Chave(c, "endereco");
  // The address may be a nested object or lie flat in the client. In the flat form "endereco" is
  // itself the street text, so the same four reads work on the client object.
  const json& end = e != nullptr && e->is_object() ? *e : c;
  if (auto* t = Texto(end, "endereco")) p->set_endendereco(*t);
  if (auto* t = Texto(end, "cidade")) p->set_endcidade(*t);
  if (auto* t = Texto(end, "uf")) p->set_enduf(*t);
  if (auto* t = Texto(end, "cep")) p->set_endcep(*t);
}

void ClientePlano(const json& o, ::pedido::Pessoa* p) {
  if (auto* t = Texto(o, "cliente_nome")) p->set_nome(*t);
  if (auto* t = Texto(o, "cliente_cpfcnpj")) p->set_cpfcnpj(*t);
  if (auto* t = Texto(o, "cliente_email")) p->set_email(*t);
  if (auto* t = Texto(o, "cliente_telefone")) p->set_telefone(*t);
  if (auto* t = Texto(o, "cliente_endereco")) p->set_endendereco(*t);
  if (auto* t = Texto(o, "cliente_cidade")) p->set_endcidade(*t);
  if (auto* t = Texto(o, "cliente_uf")) p->set_enduf(*t);
  if (auto* t = Texto(o, "cliente_cep")) p->set_endcep(*t);
}

// Adds the lines to the document and their totals to valortotalproduto as it goes. Entries that
// aren't objects are skipped without an error.
void Produtos(const json& lista, ::pedido::Pedido& doc) {
  for (const auto& e : lista) {
    if (!e.is_object()) continue;
    auto* l = doc.add_produtos();
    l->set_id(str::Uuid());
    if (auto* t = Texto(e, "nome")) l->set_nome(*t);
    if (auto* t = Texto(e, "codigo")) l->set_codigo(*t);
    if (auto* t = Texto(e, "produto_id")) l->set_produtoid(*t);
    // A missing or unreadable quantity counts as 1, but a given 0 stays 0.
    l->set_quantidade(Numero(e, "quantidade").value_or(1));
    if (auto n = Numero(e, "valor_unitario")) l->set_valorunitario(*n);
    if (auto n = Numero(e, "valor_unitario_produto")) l->set_valorunitariooriginal(*n);
    // A difference given in the file wins unless it is zero. Otherwise it is worked out as sold
    // price minus original price, to three decimals: sold at 10.5 with an original of 12 gives
    // -1.5. Without an original price the field stays unset.
    if (auto n = Numero(e, "diferenca_valor_unitario"); n && *n != 0) {
      l->set_diferencavalorvenda(*n);
    } else if (l->valorunitariooriginal() != 0) {
      l->set_diferencavalorvenda(
          number::RoundFloat(l->valorunitario() - l->valorunitariooriginal(), 3));
    }
    l->set_valortotal(l->quantidade() * l->valorunitario());
    doc.set_valortotalproduto(doc.valortotalproduto() + l->valortotal());
  }
}

// Follows the product lines: quantity 1 by default, and each line's total is added to
// valortotalservico, on which the payments and the document total depend.
void Servicos(const json& lista, ::pedido::Pedido& doc) {
  for (const auto& e : lista) {
    if (!e.is_object()) continue;
    auto* l = doc.add_servicos();
    l->set_id(str::Uuid());
    if (auto* t = Texto(e, "nome")) l->set_serviconome(*t);
    if (auto* t = Texto(e, "codigo")) l->set_codigo(*t);
    l->set_quantidade(Numero(e, "quantidade").value_or(1));
    if (auto n = Numero(e, "valor_unitario")) l->set_valorunitario(*n);
    if (auto* t = Texto(e, "tecnico")) l->set_tecniconome(*t);
    l->set_total(l->quantidade() * l->valorunitario());
    doc.set_valortotalservico(doc.valortotalservico() + l->total());
  }
}

// Must run after the products, services, discount and surcharge are in the document, because a
// payment without a value is computed from them.
void Pagamentos(const json& lista, ::pedido::Pedido& doc) {
  for (const auto& e : lista) {
    if (!e.is_object()) continue;
    auto* p = doc.add_pagamentos();
    p->set_id(str::Uuid());
    if (auto* t = Texto(e, "forma_pagamento")) p->set_formapagamentonome(*t);
    const double devido = doc.valortotalproduto() + doc.valortotalservico() - doc.descontovalor() +
                          doc.acrescimovalor();
    // Without a readable value the payment takes the document's whole total, not what earlier
    // payments leave open: with a total of 145, an entry naming only its method is recorded as
    // 145.
    p->set_valorpago(Numero(e, "valor").value_or(devido));
    // The payment's own date comes first, then the document's registration date, then its creation
    // date. With none of them the payment stays undated.
    if (auto* t = TextoCheio(e, "data")) {
      Data(*t, p->mutable_createdat());
    } else if (doc.has_datahoraregistro()) {
      *p->mutable_createdat() = doc.datahoraregistro();
    } else if (doc.has_createdat()) {
      *p->mutable_createdat() = doc.createdat();
    }
    doc.set_valortotalpago(doc.valortotalpago() + p->valorpago());
  }
  FechaTotal(doc);
}

// Copies the listed texts by field name through reflection, so a new text field of the same name
// in both JSON and message needs only an entry in this list.
void Os(const json& o, ::pedido::Pedido& doc) {
  auto* os = doc.mutable_os();
  const google::protobuf::Descriptor* d = os->GetDescriptor();
  const google::protobuf::Reflection* r = os->GetReflection();
  for (const char* campo : {"situacao", "numeroSerie", "tipoObjetoNome", "marcaNome", "modelo",
                            "defeitoReclamado", "acessorios", "parecerTecnico", "km"}) {
    const std::string* t = Texto(o, campo);
    if (t == nullptr) continue;
    const auto* f = d->FindFieldByName(campo);
    // The second lookup finds a field whose declared name differs from the JSON key only in letter
    // case.
    if (f == nullptr) f = d->FindFieldByLowercaseName(str::ToLower(campo));
    // SetString aborts the program on a field of another type or on a repeated one, so such
    // fields, and names the message lacks, are passed over.
    if (f != nullptr && f->type() == google::protobuf::FieldDescriptor::TYPE_STRING &&
        !f->is_repeated()) {
      r->SetString(os, f, *t);
    }
  }
}

// Marks the contract as present even when the object is empty; EncadeiaParcelasImportadas
// therefore also asks for a contract number before it links documents.
void Contrato(const json& o, ::pedido::Pedido& doc) {
  auto* c = doc.mutable_contract();
  if (auto* t = Texto(o, "numero")) c->set_number(*t);
  if (auto* t = Texto(o, "tipo")) c->set_type(ParseContractType(*t));
  if (auto* t = Texto(o, "recorrencia")) c->set_recurrence_type(ParseRecurrenceType(*t));
  if (auto n = Numero(o, "intervalo")) c->set_recurrence_increment(Trunca32(*n));
  if (auto* t = TextoCheio(o, "vencimento")) Data(*t, c->mutable_due_date());
  if (auto* t = TextoCheio(o, "inicio")) Data(*t, c->mutable_start_date());
}

absl::StatusOr<::pedido::Pedido> PedidoDoJson(const json& o) {
  // The number is the only part that can refuse a document. Other unreadable values are left out
  // or replaced by a default.
  auto numero = NumeroDoPedidoJson(o);
  if (!numero.ok()) return numero.status();
  ::pedido::Pedido doc;
  doc.set_id(str::Uuid());
  doc.set_numero(*numero);
  // Touching both submessages marks them as present even without data. MesclaPessoa then treats
  // them as imported and takes only the name and id from the stored document.
  doc.mutable_pessoa();
  doc.mutable_vendedor();
  if (auto* t = TextoCheio(o, "data")) Data(*t, doc.mutable_datahoraregistro());
  if (auto* t = TextoCheio(o, "createdAt")) Data(*t, doc.mutable_createdat());
  if (auto* t = Texto(o, "obs")) doc.set_obs(*t);
  // Folds the accepted spellings into the stored states: "quitado" and "f" become FECHADO, "c"
  // becomes CANCELADO. Any other non-empty text becomes PENDENTE, while an absent or empty one
  // leaves the state unset.
  if (auto* t = TextoCheio(o, "situacao")) {
    const std::string s = str::ToUpper(*t);
    if (s == "F" || s == "Q" || s == "FECHADO" || s == "QUITADO" || s == "FATURADO") {
      doc.set_situacao("FECHADO");
    } else if (s == "C" || s == "CANCELADO") {
      doc.set_situacao("CANCELADO");
    } else if (s == "GEROU VENDA" || s == "USADO EM MESCLAGEM") {
      doc.set_situacao(s);
    } else {
      doc.set_situacao("PENDENTE");
    }
  }
  if (auto* t = TextoCheio(o, "origemId")) doc.set_origemid(*t);
  // Only a real boolean true counts, not the text "true". The mark is the moment of this reading,
  // not a date from the file.
  if (const json* v = Chave(o, "importado"); v != nullptr && v->is_boolean() && v->get<bool>())
    types::SetTimestamp(absl::Now(), doc.mutable_importadoem());
  const std::string* moeda = TextoCheio(o, "tipo_moeda");
  doc.set_tipomoeda(moeda != nullptr ? *moeda : "BRL");
  // Surcharge and discount are taken only as JSON numbers. A text such as "5.00", which Numero
  // would accept for item prices, is ignored here.
  if (auto n = Numero(o, "acrescimo_valor"); n && Chave(o, "acrescimo_valor")->is_number())
    doc.set_acrescimovalor(*n);
  if (auto n = Numero(o, "desconto_valor"); n && Chave(o, "desconto_valor")->is_number())
    doc.set_descontovalor(*n);
  // The client comes from either the nested object or the flat cliente_ keys, never from a mix: an
  // object, even an empty one, keeps the flat keys from being read.
  if (const json* c = Chave(o, "cliente"); c != nullptr && c->is_object()) {
    ClienteDoObjeto(*c, doc.mutable_pessoa());
  } else {
    ClientePlano(o, doc.mutable_pessoa());
  }
  if (const json* v = Chave(o, "vendedor"); v != nullptr && v->is_object()) {
    if (auto* t = Texto(*v, "nome")) doc.mutable_vendedor()->set_nome(*t);
    if (auto n = Numero(*v, "comissao")) doc.mutable_vendedor()->set_comissao(*n);
  } else {
    if (auto* t = Texto(o, "vendedor_nome")) doc.mutable_vendedor()->set_nome(*t);
    if (auto n = Numero(o, "vendedor_comissao")) doc.mutable_vendedor()->set_comissao(*n);
  }
  // Products and services come before payments, since a payment without a value takes the total
  // they make up.
  if (const json* v = Chave(o, "produtos"); v != nullptr && v->is_array()) Produtos(*v, doc);
  if (const json* v = Chave(o, "servicos"); v != nullptr && v->is_array()) Servicos(*v, doc);
  if (const json* v = Chave(o, "pagamentos"); v != nullptr && v->is_array()) Pagamentos(*v, doc);
  if (const json* v = Chave(o, "os"); v != nullptr && v->is_object()) Os(*v, doc);
  if (const json* v = Chave(o, "contrato"); v != nullptr && v->is_object()) Contrato(*v, doc);
  // The dfe part is created only when the key holds a boolean or a text, so documents without this
  // setting do not gain an empty one.
  if (const json* v = Chave(o, "nfse_automatica"); v != nullptr) {
    if (v->is_boolean()) {
      doc.mutable_dfe()->mutable_nfse()->set_nfse_auto_emite(v->get<bool>());
    } else if (v->is_string()) {
      doc.mutable_dfe()->mutable_nfse()->set_nfse_auto_emite(
          ParseBooleano(v->get_ref<const std::string&>()));
    }
  }
  // Pagamentos closes the total too, but it doesn't run for a document without a payments list.
  FechaTotal(doc);
  return doc;
}

// ---- duplicate key ----

std::string Sha256Hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  // Two digits per byte, with a leading zero where needed, so the result always has 64 characters.
  for (unsigned char c : d) absl::StrAppendFormat(&hex, "%02x", c);
  return hex;
}

}  // namespace

absl::StatusOr<std::vector<::pedido::Pedido>> DocumentosDoCsv(std::string_view texto,
                                                              const MapaDeCampos& mapa) {
  auto linhas = LinhasDoArquivoCsv(texto);
  if (!linhas.ok()) return linhas.status();

  // Maps each header name to its position. When a name appears twice, the last column wins.
  std::map<std::string, size_t, std::less<>> colunas;
  for (size_t c = 0; c < linhas->front().size(); ++c)
    colunas[str::ToLower(str::TrimSpace(linhas->front()[c]))] = c;
  // Each target's accepted names, read once for every row.
  std::vector<std::pair<std::string, std::vector<size_t>>> alvos;
  for (const auto& [alvo, aceitos] : mapa) {
    // Positions follow the order of the accepted names, not of the columns; the row loop relies on
    // this as the order of preference.
    std::vector<size_t> posicoes;
    for (absl::string_view nome : absl::StrSplit(aceitos, ',')) {
      auto it = colunas.find(NomeAceito(std::string_view(nome.data(), nome.size())));
      if (it != colunas.end()) posicoes.push_back(it->second);
    }
    if (!posicoes.empty()) alvos.emplace_back(alvo, std::move(posicoes));
  }

  std::vector<::pedido::Pedido> docs;
  // The first row is the header and gives no document. The subtraction needs at least that one
  // row, as the size is unsigned.
  docs.reserve(linhas->size() - 1);
  for (size_t i = 1; i < linhas->size(); ++i) {
    const auto& linha = (*linhas)[i];
    ::pedido::Pedido doc;
    doc.mutable_pessoa();
    for (const auto& [alvo, posicoes] : alvos) {
      // The first non-empty cell fills the target. With "cliente,nome" accepted and both columns
      // present, a blank cliente cell lets nome supply the value. If all are blank, the target is
      // not touched.
      for (size_t p : posicoes) {
        const std::string valor = str::TrimSpace(linha[p]);
        if (valor.empty()) continue;
        AplicaValorDoCampo(doc, alvo, valor);
        break;
      }
    }
    FechaTotal(doc);
    docs.push_back(std::move(doc));
  }
  return docs;
}

absl::StatusOr<std::vector<::pedido::Pedido>> DocumentosDoJson(std::string_view texto) {
  json raiz;
  if (auto st = LeListaJson(texto, raiz); !st.ok()) return st;
  std::vector<::pedido::Pedido> docs;
  // A refused entry is dropped and the rest still go in; the call fails only when the list can't
  // be read or no document is left.
  for (const auto& e : raiz) {
    auto doc = PedidoDoJson(e);
    if (doc.ok()) docs.push_back(*std::move(doc));
  }
  if (docs.empty()) return absl::InvalidArgumentError(kJsonSemPedidos);
  return docs;
}

absl::StatusOr<std::vector<::pedido::Pedido>> DocumentosDoZip(std::string_view bytes) {
  // The archive reader counts every entry's size on the bytes it inflates.
  const std::string base64 = file::IsBase64(bytes) ? std::string(bytes) : file::EncodeBase64(bytes);
  auto entradas = file::ZipBase64ToBytesArray(base64);
  if (!entradas.ok())
    return absl::InvalidArgumentError(
        absl::StrCat("Erro ao extrair o arquivo ZIP: ", entradas.status().message()));
  std::vector<::pedido::Pedido> docs;
  // Entries are told apart by content, not by file name. The brace is tested before the semicolon
  // because JSON texts may well contain semicolons.
  for (const std::string& conteudo : *entradas) {
    absl::StatusOr<std::vector<::pedido::Pedido>> lidos;
    if (absl::StrContains(conteudo, '<')) continue;
    if (absl::StrContains(conteudo, '{')) {
      lidos = DocumentosDoJson(conteudo);
    } else if (absl::StrContains(conteudo, ';')) {
      // CSV files inside an archive are read with the default map; the map given to
      // DocumentosDoArquivo applies only to a plain CSV.
      lidos = DocumentosDoCsv(conteudo, MapaPadrao());
    } else {
      continue;
    }
    // One unreadable entry doesn't stop the archive; an error comes back only if no entry yields a
    // document.
    if (!lidos.ok()) continue;
    for (auto& d : *lidos) docs.push_back(std::move(d));
  }
  if (docs.empty()) return absl::InvalidArgumentError(kZipSemPedidos);
  return docs;
}

absl::StatusOr<std::vector<::pedido::Pedido>> DocumentosDoArquivo(Formato formato,
                                                                  std::string_view bytes,
                                                                  const MapaDeCampos& mapa) {
  switch (formato) {
    case Formato::kCsv:
      return DocumentosDoCsv(bytes, mapa);
    case Formato::kJson:
      return DocumentosDoJson(bytes);
    case Formato::kZip:
      return DocumentosDoZip(bytes);
    case Formato::kLista:
      break;
  }
  // Reached for kLista, which has no file to parse: the answer is an empty list, not an error.
  return std::vector<::pedido::Pedido>{};
}

// Returns the key and the readable reason for the match. The strongest identity wins: origin id,
// then rental id, then reservation number, then a hash of the content. The total must be closed
// before the call, since the hash includes it.
ChaveDeDuplicidade ChaveDoPedido(const ::pedido::Pedido& doc) {
  if (!doc.origemid().empty())
    return {absl::StrCat("origemId", doc.origemid()),
            absl::StrCat("Pelo número da origem ", doc.origemid())};
  if (doc.has_rentcar()) {
    if (const std::string id = str::TrimSpace(doc.rentcar().hq_rental_id()); !id.empty())
      return {absl::StrCat("rentCar.hqRentalId:", id), "Pelo ID da reserva HQ Rental"};
    if (const std::string n = str::TrimSpace(doc.rentcar().reservation_number()); !n.empty())
      return {absl::StrCat("rentCar.reservationNumber:", n), "Pelo número da reserva HQ Rental"};
  }
  // The hashed text for " Ana " buying 3 "caneta" at 10 is "ANA|30.00|PROD:CANETA|10.00|3.0000".
  // Number and dates are not part of it, but line order is. Any change to this format gives equal
  // content a different key.
  std::string texto;
  if (doc.has_pessoa()) texto = str::ToUpper(str::TrimSpace(doc.pessoa().nome()));
  absl::StrAppendFormat(&texto, "|%.2f", doc.valortotal());
  for (const auto& p : doc.produtos())
    absl::StrAppendFormat(&texto, "|PROD:%s|%.2f|%.4f", str::ToUpper(str::TrimSpace(p.nome())),
                          p.valorunitario(), p.quantidade());
  for (const auto& s : doc.servicos())
    absl::StrAppendFormat(&texto, "|SERV:%s|%.2f|%.4f",
                          str::ToUpper(str::TrimSpace(s.serviconome())), s.valorunitario(),
                          s.quantidade());
  return {Sha256Hex(texto), "Combinação de PessoNome, total, produtos e servicos iguais"};
}

namespace {

// Fills the original price and the difference in stored lines that have neither, from an imported
// line with the same code. A line that already has one of the two is left alone.
void BackfillDiferencaValor(const google::protobuf::RepeatedPtrField<::pedido::Produto>& importadas,
                            google::protobuf::RepeatedPtrField<::pedido::Produto>* armazenadas) {
  for (auto& s : *armazenadas) {
    if (s.valorunitariooriginal() != 0 || s.diferencavalorvenda() != 0) continue;
    const ::pedido::Produto* escolhida = nullptr;
    for (const auto& i : importadas) {
      if (i.codigo() != s.codigo()) continue;
      // The first line with the code is the fallback; one with the same unit price replaces it and
      // ends the search. For a stored price of 8 and imported lines at 10 and 8, the second is
      // chosen.
      if (escolhida == nullptr) escolhida = &i;
      if (i.valorunitario() == s.valorunitario()) {
        escolhida = &i;
        break;
      }
    }
    if (escolhida == nullptr) continue;
    s.set_valorunitariooriginal(escolhida->valorunitariooriginal());
    s.set_diferencavalorvenda(escolhida->diferencavalorvenda());
  }
}

void MesclaPessoa(const ::pedido::Pessoa& armazenada, bool temImportada,
                  ::pedido::Pessoa* importada) {
  // A stored person without an id refers to no known record, so the imported data stays as it is.
  if (armazenada.id().empty()) return;
  if (!temImportada) {
    *importada = armazenada;
    return;
  }
  // The stored name and id win, while the other imported details, such as e-mail, phone and
  // address, are kept.
  if (!armazenada.nome().empty()) importada->set_nome(armazenada.nome());
  importada->set_id(armazenada.id());
}

}  // namespace

// Stored values win where they are filled in; an empty stored field never erases an imported one.
// Fields not handled here keep what the import brought.
void MesclaComArmazenado(::pedido::Pedido& importado, const ::pedido::Pedido& armazenado) {
  if (!armazenado.situacao().empty()) importado.set_situacao(armazenado.situacao());
  if (!armazenado.tipo().empty()) importado.set_tipo(armazenado.tipo());
  if (!armazenado.obs().empty()) importado.set_obs(armazenado.obs());
  if (armazenado.has_pessoa())
    MesclaPessoa(armazenado.pessoa(), importado.has_pessoa(), importado.mutable_pessoa());
  if (armazenado.has_vendedor())
    MesclaPessoa(armazenado.vendedor(), importado.has_vendedor(), importado.mutable_vendedor());
  if (armazenado.has_createdat() && types::TimestampValido(armazenado.createdat()))
    *importado.mutable_createdat() = armazenado.createdat();
  if (armazenado.has_updatedat() && types::TimestampValido(armazenado.updatedat()))
    *importado.mutable_updatedat() = armazenado.updatedat();
  if (armazenado.produtos_size() > 0) {
    // Works on a copy, as the stored document is const. The imported lines must be read before
    // they are replaced, because the missing price differences come from them.
    auto linhas = armazenado.produtos();
    BackfillDiferencaValor(importado.produtos(), &linhas);
    *importado.mutable_produtos() = std::move(linhas);
  }
  if (armazenado.servicos_size() > 0) *importado.mutable_servicos() = armazenado.servicos();
  if (armazenado.pagamentos_size() > 0) *importado.mutable_pagamentos() = armazenado.pagamentos();
}

// Links documents of the same person and contract number as successive instalments, changing them
// through the pointers. Ids must already be set, since they become the links; cancelled documents
// stay out of the chain.
void EncadeiaParcelasImportadas(std::vector<::pedido::Pedido*>& docs) {
  std::map<std::string, std::vector<::pedido::Pedido*>> grupos;
  for (auto* d : docs) {
    if (!d->has_contract() || d->contract().number().empty() || d->situacao() == "CANCELADO")
      continue;
    grupos[absl::StrCat(d->pessoa().id(), "|", d->pessoa().cpfcnpj(), "|", d->pessoa().nome(), "|",
                        d->contract().number())]
        .push_back(d);
  }
  for (auto& [chave, grupo] : grupos) {
    // A lone document is no chain and keeps its own renewal number and start date.
    if (grupo.size() < 2) continue;
    auto vencimento = [](const ::pedido::Pedido* d) {
      auto v = VencimentoDaParcela(&d->contract());
      // Documents without a due date count as 1970 and so normally sort ahead of the dated ones.
      return v ? types::Instante(*v) : absl::UnixEpoch();
    };
    // A stable sort keeps the incoming order among equal due dates, so the numbering is
    // repeatable.
    std::stable_sort(grupo.begin(), grupo.end(),
                     [&](auto* a, auto* b) { return vencimento(a) < vencimento(b); });
    // The earliest valid start date in the group becomes the start of every instalment. If there
    // is none, the field is left as it was.
    std::optional<google::protobuf::Timestamp> inicio;
    for (auto* d : grupo) {
      const auto& s = d->contract().start_date();
      if (d->contract().has_start_date() && types::TimestampValido(s) &&
          (!inicio || types::Instante(s) < types::Instante(*inicio))) {
        inicio = s;
      }
    }
    for (size_t j = 0; j < grupo.size(); ++j) {
      auto* c = grupo[j]->mutable_contract();
      // Three instalments get 0, 1 and 2. Each points to the next one's id and number, and the
      // last gets no link.
      c->set_renewal_number(static_cast<int32_t>(j));
      if (inicio) *c->mutable_start_date() = *inicio;
      if (j + 1 < grupo.size()) {
        c->set_recurrence_created_id(grupo[j + 1]->id());
        c->set_recurrence_created_number(grupo[j + 1]->contract().number());
      }
    }
  }
}

}  // namespace dv::pedido::importacao
