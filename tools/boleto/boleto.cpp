// boleto: the bank-slip library from a shell.
//
//   boleto info BANCO                  the bank's descriptor
//   boleto titulo BANCO   < {"Beneficiario":…,"Titulo":…}
//   boleto remessa BANCO  < {"Beneficiario":…,"Titulos":[…],"RemessaParams":…}
//   boleto retorno BANCO  < the return file
//   boleto linha TEXTO [--agora RFC3339]
//
// JSON keys are the records' field names; an absent key is the zero value,
// an unknown key is refused. Dates are "AAAA-MM-DD" (midnight in the local
// zone, TZ) or RFC 3339, written "AAAA-MM-DD" (null when absent). A failure
// exits 1 with its text on stderr; bad use or bad JSON exits 2.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "boleto/banco.h"
#include "boleto/digitos.h"
#include "boleto/texto.h"
#include "nlohmann/json.hpp"

namespace {

using dv::boleto::Data;
using json = nlohmann::ordered_json;

constexpr char kUso[] =
    "uso: boleto info BANCO | titulo BANCO | remessa BANCO | retorno BANCO | linha TEXTO [--agora "
    "RFC3339]";

// Bad use or bad JSON: exit 2.
struct ErroDeUso : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Takes the fixed offset from the tail of an RFC 3339 text, because an absl::Time holds only the
// instant and parsing drops the offset. A tail of "-03:00" gives h = 3, m = 0 and -10800 seconds.
// A text without a readable offset falls back to UTC; both callers pass text that ParseTime has
// already accepted.
absl::TimeZone ZonaDoDeslocamento(std::string_view s) {
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) return absl::UTCTimeZone();
  if (s.size() >= 6) {
    const std::string_view o = s.substr(s.size() - 6);
    int h = 0, m = 0;
    if ((o[0] == '+' || o[0] == '-') && o[3] == ':' &&
        absl::SimpleAtoi(std::string(o.substr(1, 2)), &h) &&
        absl::SimpleAtoi(std::string(o.substr(4, 2)), &m)) {
      // The sign applies to hours and minutes together: "-03:30" is -(10800 + 1800) = -12600.
      const int segundos = (h * 3600 + m * 60) * (o[0] == '-' ? -1 : 1);
      return absl::FixedTimeZone(segundos);
    }
  }
  return absl::UTCTimeZone();
}

Data LeData(const std::string& s, const std::string& onde) {
  absl::Time t;
  std::string erro;
  // Ten characters is the length of AAAA-MM-DD, so "2024-5-1" is not taken as a plain date. A text
  // that fails here still goes to the RFC 3339 parse, and only then to the throw.
  if (s.size() == 10 && absl::ParseTime("%Y-%m-%d", s, absl::LocalTimeZone(), &t, &erro)) {
    // Parsing and conversion use the same local zone, so the day read back is the day that was
    // written.
    const absl::CivilDay dia = absl::ToCivilDay(t, absl::LocalTimeZone());
    return Data::MeiaNoiteLocal(dia);
  }
  // Here the zone comes from the text itself, not from TZ, so the date keeps the calendar day its
  // writer saw.
  if (absl::ParseTime(absl::RFC3339_full, s, &t, &erro)) return Data(t, ZonaDoDeslocamento(s));
  throw ErroDeUso(absl::StrCat(onde, ": data inválida: ", dv::boleto::Citado(s)));
}

json EscreveData(const Data& d) {
  // Only the civil day is written; the time and the zone of the record are not part of the output.
  if (!d.Definida()) return nullptr;
  return absl::FormatCivilTime(d.Dia());
}

// Reads one JSON object into a record, refusing keys it does not know.
class Objeto {
 public:
  // `onde` is the path put in front of error messages, such as "Titulos[0]"; the top-level object
  // passes an empty one.
  Objeto(const json& j, std::string onde) : j_(j), onde_(std::move(onde)) {
    if (!j_.is_object()) throw ErroDeUso(onde_ + ": esperado um objeto");
  }
  // Refuses a key that no reader asked for; called once all are read.
  void Fim() const {
    // lidas_ holds the names that were asked for, whether or not they were present. Calling this
    // before the last read would refuse keys that are valid.
    for (const auto& [k, v] : j_.items()) {
      if (lidas_.count(k) == 0)
        throw ErroDeUso(absl::StrCat(onde_, ": campo desconhecido ", dv::boleto::Citado(k)));
    }
  }

  void Texto(const std::string& k, std::string* out) {
    // An absent or null key leaves *out untouched, so the default set by the caller survives. The
    // other typed readers work the same way.
    if (const json* v = Valor(k)) {
      if (!v->is_string()) throw Erro(k, "esperado um texto");
      *out = v->get<std::string>();
    }
  }
  // Checks the range before narrowing to Int. For an int, 3000000000 is above 2147483647 and is
  // refused instead of wrapping round.
  template <typename Int>
  void Inteiro(const std::string& k, Int* out) {
    if (const json* v = Valor(k)) {
      // True for signed and unsigned integers but false for 5.0, which the parser stores as a
      // floating-point number.
      if (!v->is_number_integer()) throw Erro(k, "esperado um número inteiro");
      // The parser stores non-negative integers as unsigned, and they may exceed int64_t, so they
      // are compared as uint64_t. Negative ones go on to the signed check below.
      if (v->is_number_unsigned()) {
        const auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
          throw Erro(k, "número fora do limite");
        *out = static_cast<Int>(u);
        return;
      }
      const auto i = v->get<int64_t>();
      if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) {
        throw Erro(k, "número fora do limite");
      }
      *out = static_cast<Int>(i);
    }
  }
  void Real(const std::string& k, double* out) {
    if (const json* v = Valor(k)) {
      // Whole numbers are accepted too: 10 and 10.0 both give 10.0.
      if (!v->is_number() || !std::isfinite(v->get<double>())) throw Erro(k, "esperado um número");
      *out = v->get<double>();
    }
  }
  void Flag(const std::string& k, bool* out) {
    if (const json* v = Valor(k)) {
      if (!v->is_boolean()) throw Erro(k, "esperado true ou false");
      *out = v->get<bool>();
    }
  }
  void Data_(const std::string& k, Data* out) {
    if (const json* v = Valor(k)) {
      if (!v->is_string()) throw Erro(k, "esperada uma data");
      // An empty text counts as no date and leaves *out as it was; LeData would refuse it.
      if (!v->get<std::string>().empty()) *out = LeData(v->get<std::string>(), Onde(k));
    }
  }
  void Textos(const std::string& k, std::vector<std::string>* out) {
    if (const json* v = Valor(k)) {
      if (!v->is_array()) throw Erro(k, "esperada uma lista de textos");
      // Elements are appended, so *out should start empty. A null inside the list is refused,
      // unlike a null in place of the whole list.
      for (const json& e : *v) {
        if (!e.is_string()) throw Erro(k, "esperada uma lista de textos");
        out->push_back(e.get<std::string>());
      }
    }
  }
  // The value of a key, null taken as absent.
  const json* Valor(const std::string& k) {
    // Recorded before the lookup, so that Fim also accepts a key whose value is null.
    lidas_.insert(k);
    auto it = j_.find(k);
    if (it == j_.end() || it->is_null()) return nullptr;
    // Points into the parsed document, so it is valid only while that document lives unchanged.
    return &*it;
  }
  // Under "Titulos[0]" the key "Valor" becomes "Titulos[0].Valor"; with an empty path the key
  // stands alone.
  std::string Onde(const std::string& k) const { return onde_.empty() ? k : onde_ + "." + k; }

 private:
  ErroDeUso Erro(const std::string& k, const std::string& texto) const {
    return ErroDeUso(Onde(k) + ": " + texto);
  }

  // A reference, not a copy: the JSON value must outlive this reader.
  const json& j_;
  std::string onde_;
  std::set<std::string> lidas_;
};

// Each field is named twice, as JSON key and as member. A member with no line here cannot be set
// from the input, because Fim then refuses its key as unknown. The other record readers follow the
// same pattern.
dv::boleto::Pagador LePagador(const json& j, const std::string& onde) {
  dv::boleto::Pagador p;
  Objeto o(j, onde);
  o.Texto("Nome", &p.Nome), o.Texto("CpfCnpj", &p.CpfCnpj), o.Texto("Logradouro", &p.Logradouro);
  o.Texto("Numero", &p.Numero), o.Texto("Complemento", &p.Complemento),
      o.Texto("Bairro", &p.Bairro);
  o.Texto("Cidade", &p.Cidade), o.Texto("UF", &p.UF), o.Texto("CEP", &p.CEP),
      o.Texto("Email", &p.Email);
  o.Fim();
  return p;
}

dv::boleto::Avalista LeAvalista(const json& j, const std::string& onde) {
  dv::boleto::Avalista a;
  Objeto o(j, onde);
  o.Texto("Nome", &a.Nome), o.Texto("CpfCnpj", &a.CpfCnpj), o.Texto("Logradouro", &a.Logradouro);
  o.Texto("Numero", &a.Numero), o.Texto("Bairro", &a.Bairro), o.Texto("Cidade", &a.Cidade);
  o.Texto("UF", &a.UF), o.Texto("CEP", &a.CEP);
  o.Fim();
  return a;
}

dv::boleto::Beneficiario LeBeneficiario(const json& j, const std::string& onde) {
  dv::boleto::Beneficiario b;
  Objeto o(j, onde);
  o.Texto("Nome", &b.Nome), o.Texto("CpfCnpj", &b.CpfCnpj), o.Texto("Agencia", &b.Agencia);
  o.Texto("AgenciaDigito", &b.AgenciaDigito), o.Texto("Conta", &b.Conta),
      o.Texto("ContaDigito", &b.ContaDigito);
  o.Texto("DigitoAgenciaConta", &b.DigitoAgenciaConta),
      o.Texto("CodigoBeneficiario", &b.CodigoBeneficiario);
  o.Texto("Convenio", &b.Convenio), o.Texto("Carteira", &b.Carteira),
      o.Texto("Modalidade", &b.Modalidade);
  o.Texto("Logradouro", &b.Logradouro), o.Texto("Numero", &b.Numero),
      o.Texto("Complemento", &b.Complemento);
  o.Texto("Bairro", &b.Bairro), o.Texto("Cidade", &b.Cidade), o.Texto("UF", &b.UF),
      o.Texto("CEP", &b.CEP);
  o.Flag("BancoEmite", &b.BancoEmite);
  o.Fim();
  return b;
}

// Juros, Multa and Desconto share their shape.
template <typename Encargo>
void LeEncargo(Objeto& pai, const std::string& k, Encargo* e) {
  // Asking the parent for k also marks it as known there, so the parent's Fim lets it pass, while
  // the nested reader checks the keys inside. An absent charge leaves *e as it was built.
  if (const json* v = pai.Valor(k)) {
    Objeto o(*v, pai.Onde(k));
    o.Inteiro("Tipo", &e->Tipo), o.Real("Valor", &e->Valor), o.Data_("Data", &e->Data);
    o.Fim();
  }
}

dv::boleto::Titulo LeTitulo(const json& j, const std::string& onde) {
  dv::boleto::Titulo t;
  Objeto o(j, onde);
  o.Texto("NossoNumero", &t.NossoNumero), o.Texto("Carteira", &t.Carteira);
  o.Texto("NumeroDocumento", &t.NumeroDocumento), o.Texto("SeuNumero", &t.SeuNumero);
  o.Data_("Vencimento", &t.Vencimento), o.Data_("DataDocumento", &t.DataDocumento);
  o.Data_("DataProcessamento", &t.DataProcessamento), o.Real("Valor", &t.Valor);
  o.Texto("EspecieDoc", &t.EspecieDoc), o.Flag("Aceite", &t.Aceite);
  // Nested records are built whole by their own function and then assigned; without the key the
  // default record stays.
  if (const json* v = o.Valor("Pagador")) t.Pagador = LePagador(*v, o.Onde("Pagador"));
  if (const json* v = o.Valor("Avalista")) t.Avalista = LeAvalista(*v, o.Onde("Avalista"));
  LeEncargo(o, "Juros", &t.Juros);
  LeEncargo(o, "Multa", &t.Multa);
  LeEncargo(o, "Desconto", &t.Desconto);
  o.Real("ValorAbatimento", &t.ValorAbatimento), o.Real("ValorIOF", &t.ValorIOF);
  // Protesto gets a reader of its own, so a stray key inside it is reported with the full path,
  // such as "Titulo.Protesto.X".
  if (const json* v = o.Valor("Protesto")) {
    Objeto p(*v, o.Onde("Protesto"));
    p.Inteiro("Tipo", &t.Protesto.Tipo), p.Inteiro("Dias", &t.Protesto.Dias);
    p.Fim();
  }
  o.Inteiro("DiasBaixa", &t.DiasBaixa), o.Textos("Instrucoes", &t.Instrucoes);
  o.Texto("InstrucaoCodigo1", &t.InstrucaoCodigo1),
      o.Texto("InstrucaoCodigo2", &t.InstrucaoCodigo2);
  o.Texto("LocalPagamento", &t.LocalPagamento), o.Inteiro("Ocorrencia", &t.Ocorrencia);
  o.Inteiro("Parcela", &t.Parcela), o.Inteiro("TotalParcelas", &t.TotalParcelas);
  o.Fim();
  return t;
}

dv::boleto::RemessaParams LeParams(const json& j, const std::string& onde) {
  dv::boleto::RemessaParams p;
  Objeto o(j, onde);
  // Unlike the other fields, an absent Layout means 240, not zero. The reader fills a plain int,
  // which is then cast to the enum.
  int layout = 240;
  o.Inteiro("Layout", &layout);
  p.Layout = static_cast<dv::boleto::Layout>(layout);
  o.Inteiro("NumeroRemessa", &p.NumeroRemessa), o.Data_("DataGeracao", &p.DataGeracao);
  o.Flag("RemoverAcentos", &p.RemoverAcentos);
  o.Fim();
  return p;
}

json EscreveInfo(const dv::boleto::Info& i) {
  json layouts = json::array();
  // Layouts go out as their numbers, the same form in which LeParams reads one.
  for (auto l : i.Layouts) layouts.push_back(static_cast<int>(l));
  // The ordered JSON type prints keys in the order listed here, so moving a line changes the
  // output.
  return {{"Codigo", i.Codigo},
          {"Digito", i.Digito},
          {"Nome", i.Nome},
          {"TamNossoNumero", i.TamNossoNumero},
          {"TamAgencia", i.TamAgencia},
          {"TamConta", i.TamConta},
          {"TamCarteira", i.TamCarteira},
          {"VersaoLayoutArquivo", i.VersaoLayoutArquivo},
          {"VersaoLayoutLote", i.VersaoLayoutLote},
          {"Densidade", i.Densidade},
          {"CodParametroMovimento", i.CodParametroMovimento},
          {"Layouts", layouts}};
}

// Writes the same keys that LeBeneficiario reads, so a beneficiary printed by retorno can be given
// back as input to titulo or remessa. A field added to one belongs in the other.
json EscreveBeneficiario(const dv::boleto::Beneficiario& b) {
  return {{"Nome", b.Nome},
          {"CpfCnpj", b.CpfCnpj},
          {"Agencia", b.Agencia},
          {"AgenciaDigito", b.AgenciaDigito},
          {"Conta", b.Conta},
          {"ContaDigito", b.ContaDigito},
          {"DigitoAgenciaConta", b.DigitoAgenciaConta},
          {"CodigoBeneficiario", b.CodigoBeneficiario},
          {"Convenio", b.Convenio},
          {"Carteira", b.Carteira},
          {"Modalidade", b.Modalidade},
          {"Logradouro", b.Logradouro},
          {"Numero", b.Numero},
          {"Complemento", b.Complemento},
          {"Bairro", b.Bairro},
          {"Cidade", b.Cidade},
          {"UF", b.UF},
          {"CEP", b.CEP},
          {"BancoEmite", b.BancoEmite}};
}

json EscreveRetorno(const dv::boleto::Retorno& r) {
  // Starting from an array makes a file without titles print [] where a default JSON value would
  // print null. The same holds for the reasons of each title below.
  json titulos = json::array();
  for (const auto& t : r.Titulos) {
    json motivos = json::array();
    for (const auto& m : t.Motivos)
      motivos.push_back({{"Codigo", m.Codigo}, {"Descricao", m.Descricao}});
    titulos.push_back({{"NossoNumero", t.NossoNumero},
                       {"SeuNumero", t.SeuNumero},
                       {"NumeroDocumento", t.NumeroDocumento},
                       {"Carteira", t.Carteira},
                       {"Ocorrencia", t.Ocorrencia},
                       {"CodigoOcorrencia", t.CodigoOcorrencia},
                       {"DescricaoOcorrencia", t.DescricaoOcorrencia},
                       {"Motivos", motivos},
                       {"DataOcorrencia", EscreveData(t.DataOcorrencia)},
                       {"DataCredito", EscreveData(t.DataCredito)},
                       {"Vencimento", EscreveData(t.Vencimento)},
                       {"ValorTitulo", t.ValorTitulo},
                       {"ValorPago", t.ValorPago},
                       {"ValorJuros", t.ValorJuros},
                       {"ValorDesconto", t.ValorDesconto},
                       {"ValorAbatimento", t.ValorAbatimento},
                       {"ValorIOF", t.ValorIOF},
                       {"ValorTarifa", t.ValorTarifa},
                       {"ValorOutrasDespesas", t.ValorOutrasDespesas},
                       {"ValorOutrosCreditos", t.ValorOutrosCreditos},
                       {"BancoLiquidacao", t.BancoLiquidacao},
                       {"AgenciaLiquidacao", t.AgenciaLiquidacao}});
  }
  return {{"Layout", static_cast<int>(r.Layout)},
          {"Banco", r.Banco},
          {"DataArquivo", EscreveData(r.DataArquivo)},
          {"NumeroArquivo", r.NumeroArquivo},
          {"Beneficiario", EscreveBeneficiario(r.Beneficiario)},
          {"Titulos", titulos}};
}

std::string LeEntrada() {
  // The stream-buffer iterators skip no whitespace, so the line breaks of a return file are still
  // there for DividirLinhas to split on.
  std::string s{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (std::cin.bad()) throw std::runtime_error("erro ao ler a entrada");
  return s;
}

json LeJson() {
  try {
    // Turning the parse error into ErroDeUso is what makes main exit with 2 instead of 1.
    return json::parse(LeEntrada());
  } catch (const json::parse_error& e) {
    throw ErroDeUso(absl::StrCat("JSON inválido: ", e.what()));
  }
}

// The failure of an operation: exit 1 with its text.
struct Falha : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Unwraps a library result: the value is moved out, which also allows move-only types, and an
// error is thrown as Falha with the status message but not its code. Callers can therefore nest
// library calls without a check after each.
template <typename T>
T Ou(absl::StatusOr<T> v) {
  if (!v.ok()) throw Falha(std::string(v.status().message()));
  return std::move(*v);
}

std::unique_ptr<dv::boleto::Banco> Banco(const std::string& codigo) {
  int c = 0;
  // A text that is no integer is bad use and exits 2, while a number that BancoPorCodigo refuses
  // goes through Ou and exits 1. Leading zeros do not matter: "001" and "1" both give 1.
  if (!absl::SimpleAtoi(codigo, &c))
    throw ErroDeUso(absl::StrCat("código de banco inválido: ", codigo));
  return Ou(dv::boleto::BancoPorCodigo(c));
}

void Escreve(const json& j) {
  // Bytes that are not valid UTF-8 are printed as the replacement character; the default handler
  // would throw instead. The -1 keeps the answer on one line, and false leaves accented letters
  // unescaped.
  std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// Runs one command and returns 0. Failures leave as exceptions, whose type decides the exit code
// in main.
int Executa(const std::vector<std::string>& args) {
  if (args.empty()) throw ErroDeUso(kUso);
  const std::string& cmd = args[0];
  // Handled before the rest because it takes no bank code and has its own argument counts.
  if (cmd == "linha") {
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--agora")) throw ErroDeUso(kUso);
    // Without --agora the reference is the current instant in the local zone.
    absl::Time agora = absl::Now();
    absl::TimeZone zona = absl::LocalTimeZone();
    if (args.size() == 4) {
      std::string erro;
      if (!absl::ParseTime(absl::RFC3339_full, args[3], &agora, &erro)) {
        throw ErroDeUso(absl::StrCat("--agora inválido: ", args[3]));
      }
      // The zone is replaced together with the instant. 2025-03-01T23:00:00-03:00 is already 2
      // March in UTC, but read with its own offset it is still 1 March.
      zona = ZonaDoDeslocamento(args[3]);
    }
    const auto l = Ou(dv::boleto::LeLinhaDigitavel(args[1], agora, zona));
    Escreve({{"CodigoBarras", l.CodigoBarras},
             {"Arrecadacao", l.Arrecadacao},
             {"Banco", l.Banco},
             {"Valor", l.Valor},
             {"Vencimento", EscreveData(l.Vencimento)}});
    return 0;
  }
  if (args.size() != 2) throw ErroDeUso(kUso);
  // Checked before the bank code, so a mistyped command always shows the usage text. It also lets
  // the final else below stand for retorno alone.
  if (cmd != "info" && cmd != "titulo" && cmd != "remessa" && cmd != "retorno")
    throw ErroDeUso(kUso);
  // The bank is resolved before standard input is read, so an unknown code fails without waiting
  // for input.
  const auto banco = Banco(args[1]);
  if (cmd == "info") {
    Escreve(EscreveInfo(banco->Info()));
  } else if (cmd == "titulo") {
    const json j = LeJson();
    dv::boleto::Beneficiario b;
    dv::boleto::Titulo t;
    {
      // Both keys are optional: a missing one leaves its record at the defaults. Fim runs only
      // after both have been asked for.
      Objeto o(j, "");
      if (const json* v = o.Valor("Beneficiario")) b = LeBeneficiario(*v, "Beneficiario");
      if (const json* v = o.Valor("Titulo")) t = LeTitulo(*v, "Titulo");
      o.Fim();
    }
    // These three values carry no status, so they are printed even when the bar code cannot be
    // built.
    json out = {{"DigitoNossoNumero", banco->DigitoNossoNumero(b, t)},
                {"NossoNumeroImpressao", banco->NossoNumeroImpressao(b, t)},
                {"AgenciaCodigoBeneficiario", banco->AgenciaCodigoBeneficiario(b)}};
    // Each step runs only if the one before it succeeded, and otherwise passes its status on.
    // `linha` therefore holds the first error, and linha.ok() implies that `livre` and `cb` can be
    // read too.
    absl::StatusOr<std::string> livre = banco->CampoLivre(b, t);
    absl::StatusOr<std::string> cb =
        livre.ok() ? dv::boleto::MontaCodigoBarras(*banco, b, t) : livre.status();
    absl::StatusOr<std::string> linha = cb.ok() ? dv::boleto::LinhaDigitavel(*cb) : cb.status();
    if (linha.ok()) {
      out["CampoLivre"] = *livre, out["CodigoBarras"] = *cb, out["LinhaDigitavel"] = *linha;
    } else {
      // The failure is part of the answer here: the JSON carries "Erro" and the command still
      // exits 0.
      out["Erro"] = std::string(linha.status().message());
    }
    Escreve(out);
  } else if (cmd == "remessa") {
    const json j = LeJson();
    dv::boleto::Beneficiario b;
    std::vector<dv::boleto::Titulo> titulos;
    dv::boleto::RemessaParams p;
    {
      Objeto o(j, "");
      if (const json* v = o.Valor("Beneficiario")) b = LeBeneficiario(*v, "Beneficiario");
      if (const json* v = o.Valor("Titulos")) {
        if (!v->is_array()) throw ErroDeUso("Titulos: esperada uma lista");
        // The zero-based index goes into the path, so a bad value in the second title is reported
        // under "Titulos[1]".
        for (size_t i = 0; i < v->size(); ++i)
          titulos.push_back(LeTitulo((*v)[i], absl::StrCat("Titulos[", i, "]")));
      }
      if (const json* v = o.Valor("RemessaParams")) p = LeParams(*v, "RemessaParams");
      o.Fim();
    }
    std::string arquivo;
    // Ou throws before the first line is appended, so a failed remittance prints nothing on
    // stdout. Every line, the last one included, ends in CR LF.
    for (const std::string& l : Ou(banco->Remessa(b, titulos, p)))
      absl::StrAppend(&arquivo, l, "\r\n");
    std::cout << arquivo;
  } else {
    Escreve(EscreveRetorno(Ou(banco->LerRetorno(dv::boleto::DividirLinhas(LeEntrada())))));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const int rc = Executa(args);
    // Buffered output may fail only when it is really written, so the flush must come before the
    // test. A full disk then gives exit 1 although the command itself succeeded.
    std::cout.flush();
    return std::cout.good() ? rc : 1;
  } catch (const ErroDeUso& e) {
    // This handler must stay ahead of the general one: ErroDeUso derives from std::exception too
    // and would otherwise exit with 1.
    std::cerr << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
