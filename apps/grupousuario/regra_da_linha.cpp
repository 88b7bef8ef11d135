/*
 * Decides which catalogue codes open each method of the services, and by which rule.
 * DecideAsLinhas builds the table in layers: methods with codes of their own first, then the
 * guarded services' other methods through Regras, then codes shared between lines, then the
 * closing of what has no code, and last the administrator, platform and open lists. A later layer
 * overwrites an earlier one, so the order of the steps is the order of precedence. Regras derives
 * a method's codes from its service's declaration, from methods of the same name elsewhere, from
 * the words of its name, or from the line's List and Update.
 */
#include "apps/grupousuario/regra_da_linha.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"

namespace dv::grupousuario {
namespace {

// The first words of a method that only reads, and the last words of one.
constexpr std::array<std::string_view, 22> kVerbosDeLeitura = {
    "get",     "list",     "dashboard", "report",  "relatorio", "resumo",  "summary",   "saldo",
    "balance", "print",    "imprimir",  "imprime", "export",    "exporta", "historico", "preview",
    "simula",  "validate", "valida",    "danfe",   "status",    "download"};
constexpr std::array<std::string_view, 9> kNomesDeLeitura = {
    "dashboard", "status", "danfe", "summary", "resumo", "saldo", "balance", "report", "relatorio"};

// The schemas name some steps in English or in another form of the word the
// catalogues' codes use.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kMesmoPasso = {{
    {"payment", "pagamento"},
    {"payments", "pagamento"},
    {"pagamentos", "pagamento"},
    {"cancel", "cancela"},
    {"cancelar", "cancela"},
    {"print", "imprime"},
    {"imprimir", "imprime"},
    {"send", "envia"},
    {"enviar", "envia"},
}};

// The steps every line has: a method's name never picks them (a payment's
// removal changes the title, it does not remove it); they are what a read
// or a write takes when no other step is named.
constexpr std::array<std::string_view, 4> kPassosDaLinha = {"cria", "altera", "exclui", "consulta"};

template <size_t N>
bool Em(const std::array<std::string_view, N>& lista, std::string_view palavra) {
  return std::find(lista.begin(), lista.end(), palavra) != lista.end();
}

// Applied to the words of a method's name and to those of a code's step, so that both meet in one
// form: "CancelarPagamentos" and "cancela_pagamento" both give cancela and pagamento.
std::string Normaliza(std::string palavra) {
  for (const auto& [forma, passo] : kMesmoPasso) {
    if (palavra == forma) return std::string(passo);
  }
  return palavra;
}

// "GetWsStatus" → get, ws, status; "VinculaNFManual" → vincula, nf, manual.
std::vector<std::string> Palavras(std::string_view nome) {
  std::vector<std::string> out;
  std::string atual;
  auto fecha = [&] {
    if (!atual.empty()) out.push_back(std::move(atual));
    // A moved-from string holds an unspecified value, so it is cleared before the next word is
    // gathered.
    atual.clear();
  };
  for (size_t i = 0; i < nome.size(); ++i) {
    const char c = nome[i];
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c))) {
      fecha();
      continue;
    }
    // A capital starts a word after a small letter or a digit, or when a small letter follows it.
    // In "VinculaNFManual" the N closes "vincula", the F stays with the N, and the M closes "nf"
    // because an "a" follows. A word already begun means i is at least 1, so reading nome[i - 1]
    // is in range.
    if (absl::ascii_isupper(static_cast<unsigned char>(c)) && !atual.empty()) {
      const unsigned char antes = static_cast<unsigned char>(nome[i - 1]);
      const bool depois_minuscula =
          i + 1 < nome.size() && absl::ascii_islower(static_cast<unsigned char>(nome[i + 1]));
      if (!absl::ascii_isupper(antes) || depois_minuscula) fecha();
    }
    atual += absl::ascii_tolower(static_cast<unsigned char>(c));
  }
  fecha();
  return out;
}

// A code is module, entity and step: "vendas.pedido.cancela_pagamento" is
// the family "vendas.pedido" and the step "cancela_pagamento". Empty when
// the code has no step.
std::pair<std::string, std::string> FamiliaEPasso(std::string_view codigo) {
  const size_t primeiro = codigo.find('.');
  if (primeiro == std::string_view::npos) return {};
  const size_t segundo = codigo.find('.', primeiro + 1);
  // "vendas.pedido" and "vendas.pedido." both give an empty pair. Further dots stay in the step:
  // "a.b.c.d" is the family "a.b" and the step "c.d".
  if (segundo == std::string_view::npos || segundo + 1 >= codigo.size()) return {};
  return {std::string(codigo.substr(0, segundo)), std::string(codigo.substr(segundo + 1))};
}

using Nomeados = std::map<std::string, std::vector<std::string>, std::less<>>;
using Codigos = std::set<std::string, std::less<>>;

const std::vector<std::string>& CodigosDe(const Nomeados& nomeados, const std::string& metodo) {
  // Static because a reference to it is returned when the method has no entry.
  static const std::vector<std::string> kNenhum;
  auto it = nomeados.find(metodo);
  return it == nomeados.end() ? kNenhum : it->second;
}

// Keeps references to the two catalogues and pointers into the options' lists, so it must not
// outlive the arguments it was built from. DecideAsLinhas uses it as a local and copies the
// results out.
class Regras {
 public:
  Regras(const Nomeados& nomeados, const Codigos& codigos, const OpcoesDaGuarda& opcoes)
      : nomeados_(nomeados), codigos_(codigos) {
    // Indexes the named methods by bare name: code c on "/x.Pedido/Cancela" is filed under
    // "Cancela" as the pair of "x.Pedido" and c. PassoDoXara searches this index.
    for (const auto& [metodo, seus] : nomeados_) {
      for (const auto& c : seus)
        xaras_[std::string(NomeDoMetodo(metodo))].push_back({ServicoDoMetodo(metodo), c});
    }
    // When a service is declared twice in a list, the last declaration holds.
    for (const auto& l : opcoes.linhas) declaradas_[l.servico] = &l;
    for (const auto& l : opcoes.administrador) doAdministrador_[l.servico] = &l;
  }

  // A method of a line of the administrator's, whatever a record says of it.
  std::optional<Decisao> DoAdministrador(std::string_view metodo) const {
    auto d = doAdministrador_.find(ServicoDoMetodo(metodo));
    if (d == doAdministrador_.end()) return std::nullopt;
    if (SoLe(NomeDoMetodo(metodo))) return Decisao{Regra::kAberto, {}, d->second->motivo_leitura};
    return Decisao{Regra::kAdministrador, {}, d->second->motivo};
  }

  // Takes the first source that gives an answer. A declared line ends the search, even where a
  // step would match. A step comes before the read and write rules, so a method that only reads
  // can still get kPasso, as "Print" does where the line has the step "imprime". The codes
  // returned may be empty; DecideAsLinhas closes such methods.
  Decisao Decide(std::string_view metodo) const {
    const std::string servico = ServicoDoMetodo(metodo);
    const std::string_view nome = NomeDoMetodo(metodo);
    const bool le = SoLe(nome);
    if (auto d = declaradas_.find(servico); d != declaradas_.end()) {
      if (le) return {Regra::kLeitura, d->second->leitura, ""};
      if (d->second->escrita.empty()) return {Regra::kPlataforma, {}, d->second->motivo};
      return {Regra::kEscrita, d->second->escrita, ""};
    }
    // Without a code on the service's List this set is empty, neither step search finds anything,
    // and the List or Update codes below decide.
    const std::set<std::string> familias = FamiliasDe(servico);
    if (auto passo = PassoDoXara(servico, nome, familias); !passo.empty()) {
      return {Regra::kPasso, std::move(passo), ""};
    }
    if (auto passo = PassoDoNome(nome, familias); !passo.empty()) {
      return {Regra::kPasso, std::move(passo), ""};
    }
    const std::string base = absl::StrCat("/", servico, "/");
    if (le) return {Regra::kLeitura, CodigosDe(nomeados_, base + "List"), ""};
    return {Regra::kEscrita, CodigosDe(nomeados_, base + "Update"), ""};
  }

 private:
  // The line's families: those of the codes that open its List.
  std::set<std::string> FamiliasDe(const std::string& servico) const {
    std::set<std::string> out;
    for (const auto& c : CodigosDe(nomeados_, absl::StrCat("/", servico, "/List"))) {
      auto [familia, passo] = FamiliaEPasso(c);
      if (!familia.empty()) out.insert(std::move(familia));
    }
    return out;
  }

  // The step the method of the same name takes in other lines, where this
  // line's catalogue has it.
  std::vector<std::string> PassoDoXara(const std::string& servico, std::string_view nome,
                                       const std::set<std::string>& familias) const {
    std::vector<std::string> out;
    auto it = xaras_.find(nome);
    if (it == xaras_.end()) return out;
    for (const auto& [outro, codigo] : it->second) {
      if (outro == servico) continue;
      const std::string passo = FamiliaEPasso(codigo).second;
      if (passo.empty()) continue;
      for (const auto& f : familias) {
        // If another line's method of this name is opened by "vendas.pedido.cancela" and this
        // line's family is "compras.nota", the candidate is "compras.nota.cancela". It counts only
        // when the catalogue has it. Steps such as "altera" are accepted here, unlike in
        // PassoDoNome.
        const std::string candidato = absl::StrCat(f, ".", passo);
        if (codigos_.count(candidato)) AcrescentaCodigo(out, candidato);
      }
    }
    return out;
  }

  // The line's codes whose step the method's name says, word by word; the
  // one saying the most words ("cancela_pagamento" over "pagamento").
  std::vector<std::string> PassoDoNome(std::string_view nome,
                                       const std::set<std::string>& familias) const {
    std::set<std::string> palavras;
    for (auto& p : Palavras(nome)) palavras.insert(Normaliza(std::move(p)));
    std::vector<std::string> out;
    size_t mais = 0;
    for (const auto& c : codigos_) {
      const auto [familia, passo] = FamiliaEPasso(c);
      if (!familias.count(familia) || Em(kPassosDaLinha, passo)) continue;
      std::vector<std::string> do_passo;
      for (absl::string_view p : absl::StrSplit(passo, absl::ByAnyChar("_."))) {
        if (!p.empty()) do_passo.push_back(Normaliza(std::string(p)));
      }
      // The check for an empty list matters because all_of is true on one: a step made only of
      // separators would otherwise match each name.
      const bool diz = !do_passo.empty() &&
                       std::all_of(do_passo.begin(), do_passo.end(),
                                   [&](const std::string& p) { return palavras.count(p) > 0; });
      if (!diz || do_passo.size() < mais) continue;
      // For "CancelaPagamento" the sorted codes give "cancela" first with one word, then
      // "cancela_pagamento" with two, which clears the list; "pagamento" is then skipped as
      // shorter. Steps of equal length are all kept.
      if (do_passo.size() > mais) out.clear();
      mais = do_passo.size();
      out.push_back(c);
    }
    return out;
  }

  const Nomeados& nomeados_;
  const Codigos& codigos_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> xaras_;
  std::map<std::string, const LinhaDeclarada*, std::less<>> declaradas_;
  std::map<std::string, const LinhaDoAdministrador*, std::less<>> doAdministrador_;
};

}  // namespace

// Keeps the order of first appearance and ignores a code already there, so codes merged from
// several sources are listed once.
void AcrescentaCodigo(std::vector<std::string>& codigos, const std::string& codigo) {
  if (std::find(codigos.begin(), codigos.end(), codigo) == codigos.end()) {
    codigos.push_back(codigo);
  }
}

std::string ServicoDoMetodo(std::string_view metodo) {
  // The shortest full path is "/a/b", of four characters. "/vendas.Pedido/List" gives
  // "vendas.Pedido".
  if (metodo.size() < 4 || metodo[0] != '/') return "";
  const size_t barra = metodo.find('/', 1);
  if (barra == std::string_view::npos) return "";
  return std::string(metodo.substr(1, barra - 1));
}

// The result points into the argument's text, so it is valid only as long as that text. A name
// without a slash comes back whole.
std::string_view NomeDoMetodo(std::string_view metodo) {
  const size_t barra = metodo.rfind('/');
  return barra == std::string_view::npos ? metodo : metodo.substr(barra + 1);
}

std::string_view NomeDaRegra(Regra r) {
  switch (r) {
    case Regra::kRegistro:
      return "registro";
    case Regra::kPasso:
      return "passo";
    case Regra::kLeitura:
      return "leitura";
    case Regra::kEscrita:
      return "escrita";
    case Regra::kAberto:
      return "aberto";
    case Regra::kPlataforma:
      return "plataforma";
    case Regra::kAdministrador:
      return "administrador";
  }
  return "plataforma";
}

// Words are compared whole, the first against the verbs and the last against the nouns: "WsStatus"
// reads because of its last word, while "Listar" does not, since "listar" is not "list". A name
// without letters or digits counts as a write.
bool SoLe(std::string_view nome_do_metodo) {
  const std::vector<std::string> palavras = Palavras(nome_do_metodo);
  if (palavras.empty()) return false;
  return Em(kVerbosDeLeitura, palavras.front()) || Em(kNomesDeLeitura, palavras.back());
}

std::map<std::string, Decisao, std::less<>> DecideAsLinhas(
    const Nomeados& nomeados, const Codigos& codigos, const std::vector<std::string>& metodos,
    const std::set<std::string, std::less<>>& guardados, const OpcoesDaGuarda& opcoes) {
  std::map<std::string, Decisao, std::less<>> out;
  for (const auto& [metodo, seus] : nomeados) out[metodo] = {Regra::kRegistro, seus, ""};
  const Regras regras(nomeados, codigos, opcoes);
  for (const auto& m : metodos) {
    // A method with codes of its own keeps them, and one whose service is not guarded gets no
    // entry from this loop.
    if (out.count(m) || !guardados.count(ServicoDoMetodo(m))) continue;
    out[m] = regras.Decide(m);
  }
  // Whoever writes the other line also reaches these.
  for (const auto& t : opcoes.tambem) {
    // The source lines' codes are gathered before any is handed out. Entries run in order, so a
    // later one also passes on codes an earlier one added.
    std::vector<std::string> deles;
    for (const auto& de : t.de) {
      if (auto it = out.find(de); it != out.end()) {
        for (const auto& c : it->second.codigos) AcrescentaCodigo(deles, c);
      }
    }
    for (const auto& metodo : t.metodos) {
      auto it = out.find(metodo);
      // A line without codes is left as it is: sharing widens access that exists but does not open
      // a closed line.
      if (it == out.end() || it->second.codigos.empty()) continue;
      for (const auto& c : deles) AcrescentaCodigo(it->second.codigos, c);
    }
  }
  // A line no code opens is no user's: never the administrator's by default.
  for (auto& [metodo, d] : out) {
    if (d.regra != Regra::kAberto && d.regra != Regra::kPlataforma &&
        d.regra != Regra::kAdministrador && d.codigos.empty()) {
      d = {Regra::kPlataforma,
           {},
           "nenhum código do catálogo abre a consulta nem a alteração da linha"};
    }
  }
  // Goes over all given methods, guarded or not, and replaces what a record or a step decided for
  // them.
  for (const auto& m : metodos) {
    if (auto d = regras.DoAdministrador(m)) out[m] = *std::move(d);
  }
  for (const auto& [metodo, motivo] : opcoes.plataforma) {
    out[metodo] = {Regra::kPlataforma, {}, motivo};
  }
  // Comes last, so a method in both lists ends up open. Both lists also add methods that `metodos`
  // does not contain.
  for (const auto& [metodo, motivo] : opcoes.abertos) out[metodo] = {Regra::kAberto, {}, motivo};
  return out;
}

}  // namespace dv::grupousuario
