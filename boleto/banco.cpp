/*
 * Keeps the table of bank constructors and runs the checks that stand between a bank's own rules
 * and the caller. Banco::CampoLivre and Banco::Remessa are the fixed outer steps: they call the
 * protected hooks of the concrete bank and then test what came back. AnexaTitulos refuses bad
 * values before it asks for a title's records and puts the title's number in front of an error.
 * The other helpers bring account fields, document kinds and instructions into the forms the
 * records use.
 */
#include "boleto/banco.h"

#include <cmath>
#include <map>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "boleto/texto.h"

namespace dv::boleto {
namespace {

// Payload key under which Envolver keeps the innermost message for CausaOriginal.
constexpr char kCausa[] = "dv.boleto/causa";

// mu guards construtores once Bancos has returned; the first fill happens without it, inside the
// initialization of a static.
struct Registro {
  absl::Mutex mu;
  std::map<int, ConstrutorBanco> construtores;
};

// The fill runs once, and concurrent first callers wait for it, as C++ guarantees for local
// statics. Registrar also enters here, so its entry comes after the built-in ones and replaces
// them instead of being overwritten.
Registro& Bancos() {
  static Registro r;
  // The library's own banks; a new bank adds its line here.
  static const bool preenchido = [] {
    r.construtores[1] = internal::NovoBancoBrasil;
    r.construtores[237] = internal::NovoBradesco;
    r.construtores[104] = internal::NovoCaixa;
    r.construtores[341] = internal::NovoItau;
    r.construtores[33] = internal::NovoSantander;
    r.construtores[756] = internal::NovoSicoob;
    r.construtores[748] = internal::NovoSicredi;
    return true;
  }();
  (void)preenchido;
  return r;
}

// The table keys are upper case, so " dm " finds "DM".
std::string Chave(std::string_view s) { return absl::AsciiStrToUpper(Trim(s)); }

absl::Status ValidarValores(const Titulo& t) {
  const std::pair<const char*, double> valores[] = {
      {"Valor", t.Valor},
      {"ValorAbatimento", t.ValorAbatimento},
      {"ValorIOF", t.ValorIOF},
      {"Juros.Valor", t.Juros.Valor},
      {"Multa.Valor", t.Multa.Valor},
      {"Desconto.Valor", t.Desconto.Valor},
  };
  for (const auto& [nome, v] : valores) {
    // NaN compares false with every number, so the test for negatives below would let it through.
    if (!std::isfinite(v))
      return absl::InvalidArgumentError(absl::StrFormat("%s não é um número finito", nome));
    if (v < 0) return absl::InvalidArgumentError(absl::StrFormat("%s não pode ser negativo", nome));
  }
  const std::pair<const char*, int> contagens[] = {{"Protesto.Dias", t.Protesto.Dias},
                                                   {"DiasBaixa", t.DiasBaixa},
                                                   {"Parcela", t.Parcela},
                                                   {"TotalParcelas", t.TotalParcelas}};
  for (const auto& [nome, v] : contagens) {
    if (v < 0) return absl::InvalidArgumentError(absl::StrFormat("%s não pode ser negativo", nome));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> Banco::CampoLivre(const Beneficiario& b, const Titulo& t) const {
  absl::StatusOr<std::string> livre = campoLivre(b, t);
  if (!livre.ok()) return livre;
  // The length is tested too, because the loop finds nothing wrong with an empty result.
  bool digitos = livre->size() == 25;
  for (char c : *livre) digitos = digitos && c >= '0' && c <= '9';
  if (!digitos)
    return absl::InvalidArgumentError(absl::StrCat("campo livre inválido: ", Citado(*livre)));
  return livre;
}

absl::StatusOr<Linhas> Banco::Remessa(const Beneficiario& b, const std::vector<Titulo>& titulos,
                                      const RemessaParams& p) const {
  if (absl::Status s = ValidarBeneficiario(b); !s.ok()) return s;
  if (p.NumeroRemessa < 0) return absl::InvalidArgumentError("NumeroRemessa não pode ser negativo");
  absl::StatusOr<Linhas> linhas = remessa(b, titulos, p);
  if (!linhas.ok()) return linhas;
  // The banks read their files by byte position: every text is written in
  // the characters they read (accents gone, one byte each), whatever the
  // names hold. Headers and trailers are measured too: a number wider than
  // its field lengthens them.
  const int largura = LarguraDoLayout(p.Layout);
  for (size_t i = 0; i < linhas->size(); ++i) {
    std::string& linha = (*linhas)[i];
    // Conversion comes before measuring: an accented letter takes two bytes in UTF-8 and would
    // make a correct line look too long.
    linha = TextoCnab(linha);
    const int n = static_cast<int>(linha.size());
    if (n != largura) {
      return absl::InvalidArgumentError(absl::StrFormat("linha %d com %d posições, esperado %d",
                                                        static_cast<int>(i + 1), n, largura));
    }
  }
  return linhas;
}

void Registrar(int codigo, ConstrutorBanco construtor) {
  Registro& r = Bancos();
  absl::MutexLock lock(&r.mu);
  r.construtores[codigo] = std::move(construtor);
}

absl::StatusOr<std::unique_ptr<Banco>> BancoPorCodigo(int codigo) {
  Registro& r = Bancos();
  ConstrutorBanco c;
  {
    absl::MutexLock lock(&r.mu);
    auto it = r.construtores.find(codigo);
    // Copied under the lock and called after its release, so a constructor that uses the registry
    // itself does not deadlock on mu.
    if (it != r.construtores.end()) c = it->second;
  }
  // Also the outcome for an empty function stored by Registrar.
  if (!c) return absl::NotFoundError(absl::StrFormat("banco %d não suportado", codigo));
  return c();
}

// With a width of 11, "12-3" becomes "00000000123". Too many digits are an error, since a cut
// number would name another title; an empty number gives zeros.
absl::StatusOr<std::string> NossoNumero(const Titulo& t, const boleto::Info& info) {
  const std::string d = OnlyNumbers(t.NossoNumero);
  if (static_cast<int>(d.size()) > info.TamNossoNumero) {
    return absl::InvalidArgumentError(
        absl::StrFormat("tamanho máximo do nosso número é %d", info.TamNossoNumero));
  }
  return PadLeft(d, info.TamNossoNumero, '0');
}

std::string campoNumerico(std::string_view s, int width) {
  const std::string t = Trim(s);
  bool digitos = !t.empty();
  for (char c : t) digitos = digitos && c >= '0' && c <= '9';
  // Leading zeros are dropped and refilled to the width: "00123" at 4 gives "0123". A text of
  // zeros fails the test and stays as typed.
  if (digitos && Inteiro(t) != 0) return Numero(Inteiro(t), width);
  return t;
}

std::string EspecieDoc240(std::string_view s) {
  static const auto* kTabela = new std::map<std::string, std::string, std::less<>>{
      {"CH", "01"},  {"DM", "02"}, {"DMI", "03"}, {"DS", "04"},  {"DSI", "05"},
      {"DR", "06"},  {"LC", "07"}, {"NCC", "08"}, {"NCE", "09"}, {"NCI", "10"},
      {"NCR", "11"}, {"NP", "12"}, {"NPR", "13"}, {"TM", "14"},  {"TS", "15"},
      {"NS", "16"},  {"RC", "17"}, {"FAT", "18"}, {"ND", "19"},  {"AP", "20"},
      {"ME", "21"},  {"PC", "22"}, {"NF", "23"},  {"DD", "24"},  {"CPR", "25"}};
  auto it = kTabela->find(Chave(s));
  return it == kTabela->end() ? "99" : it->second;
}

std::string EspecieDoc400(std::string_view s) {
  static const auto* kTabela = new std::map<std::string, std::string, std::less<>>{
      {"DM", "01"}, {"NP", "02"}, {"NS", "03"}, {"CS", "04"},  {"REC", "05"},
      {"LC", "10"}, {"ND", "11"}, {"DS", "12"}, {"BDP", "32"}, {"OU", "99"}};
  const std::string k = Chave(s);
  auto it = kTabela->find(k);
  // Unlike EspecieDoc240, which answers "99", an unknown kind passes through in upper case, so a
  // ready code such as "12" is kept.
  return it == kTabela->end() ? k : it->second;
}

std::vector<std::string> Instrucoes(const Titulo& t) {
  std::vector<std::string> out;
  for (const std::string& l : t.Instrucoes) {
    std::string s = Trim(MaiusculasCnab(l));
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

absl::Status ValidarBeneficiario(const Beneficiario& b) {
  if (Trim(b.Nome).empty()) return absl::InvalidArgumentError("nome do beneficiário é obrigatório");
  if (Trim(b.Agencia).empty())
    return absl::InvalidArgumentError("agência do beneficiário é obrigatória");
  if (Trim(b.Conta).empty())
    return absl::InvalidArgumentError("conta do beneficiário é obrigatória");
  return absl::OkStatus();
}

absl::Status errInstrucao(OcorrenciaRemessa o, Layout l) {
  return absl::InvalidArgumentError(absl::StrFormat("%s não é aceita neste banco no layout CNAB %d",
                                                    TextoOcorrenciaRemessa(o),
                                                    static_cast<int>(l)));
}

std::string TipoInscricao(std::string_view cpf_cnpj) {
  // Empty input counts as fewer than 12 digits and gives "1".
  return OnlyNumbers(cpf_cnpj).size() < 12 ? "1" : "2";
}

absl::Status Envolver(const absl::Status& interno, std::string_view prefixo) {
  absl::Status s(interno.code(), absl::StrCat(std::string(prefixo), ": ", interno.message()));
  // Taking the cause through CausaOriginal keeps the innermost text through repeated wrapping.
  // interno must be an error: an OK status holds neither message nor payload.
  s.SetPayload(kCausa, absl::Cord(CausaOriginal(interno)));
  return s;
}

std::string CausaOriginal(const absl::Status& s) {
  if (auto c = s.GetPayload(kCausa)) return std::string(*c);
  return std::string(s.message());
}

int LarguraDoLayout(Layout l) { return l == Layout::kCnab400 ? 400 : 240; }

// registros goes up by one per record, not per title, and the callback numbers from it. On an
// error the lines of earlier titles stay in linhas.
absl::Status AnexaTitulos(const std::vector<Titulo>& titulos, int largura, std::string_view nome,
                          Linhas* linhas, int* registros,
                          const RegistrosDoTitulo& registros_do_titulo) {
  for (size_t i = 0; i < titulos.size(); ++i) {
    const std::string prefixo = absl::StrFormat("título %d", static_cast<int>(i + 1));
    if (absl::Status s = ValidarValores(titulos[i]); !s.ok()) return Envolver(s, prefixo);
    absl::StatusOr<Linhas> r = registros_do_titulo(titulos[i], *registros);
    if (!r.ok()) return Envolver(r.status(), prefixo);
    for (std::string& l : *r) {
      // Characters, not bytes: accents may still be present here, and Banco::Remessa measures
      // bytes after removing them.
      const int n = Caracteres(l);
      if (n != largura) {
        return absl::InvalidArgumentError(
            absl::StrFormat("%s: %s com %d posições, esperado %d", prefixo, nome, n, largura));
      }
      linhas->push_back(std::move(l));
      ++*registros;
    }
  }
  return absl::OkStatus();
}

void finalizaRemessa(const RemessaParams& p, Linhas* linhas) {
  if (!p.RemoverAcentos) return;
  for (std::string& l : *linhas) l = SemAcentos(l);
}

}  // namespace dv::boleto
