// Who may call the methods of a guarded line that no catalogue record
// names: holding a line's codes is holding that line's work. Such a method
// takes, in this order:
//   - the code of its own step, where the catalogues say the step by name:
//     the code its namesake takes in another line, moved into this line's
//     family ("Clone" is "vendas.pedido.cria", so a title's clone takes
//     "financeiro.contas_receber.cria"), or a code of the line whose step
//     the method's own name says ("EffectuatePayments" takes
//     "vendas.pedido.pagamento");
//   - else, for a read (a Get, a list, a dashboard, a balance, a summary, a
//     report, a print, an export, a status), the codes that open the line's
//     List;
//   - else, being a write, the codes that open the line's Update.
// A line whose catalogue names neither (the checkout transactions, the
// titles of both kinds) is declared with the codes of its reads and writes;
// what only the platform does and what anyone may call are named with their
// reasons. The decision is made once, from the method table and the
// catalogues, when the guard is built.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dv::grupousuario {

// The records of one code family read on another service: a catalogue that
// names a method of `de` under a code starting with `prefixo` guards the
// method of the same name of `para` instead (the quotes' codes in the sales
// documents' catalogue guard the quotes' own service).
struct Desvio {
  std::string prefixo;
  std::string de;
  std::string para;
};

// A line whose catalogue names no List or Update of its own: the codes that
// open its reads and its writes. With no write codes its writes are the
// platform's, for `motivo`.
struct LinhaDeclarada {
  std::string servico;  // "checkout.TransactionService"
  std::vector<std::string> leitura;
  std::vector<std::string> escrita;
  std::string motivo;
};

// Methods another line's writers call while they write (a sale's screen
// asks the discount line for the sale's discount): they also open to
// whoever holds a code of the methods `de`.
struct Tambem {
  std::vector<std::string> metodos;
  std::vector<std::string> de;
};

// A line whose records decide who may do what (the user groups: who is an
// administrator, who holds a code, who a notice reaches): its writes only
// the organisation's administrator (a member of its group named "ADMIN") or
// the platform's own calls make, for `motivo`; its reads are anyone's of
// the organisation, for `motivo_leitura`.
struct LinhaDoAdministrador {
  std::string servico;
  std::string motivo;
  std::string motivo_leitura;
};

using PorMetodo = std::map<std::string, std::string, std::less<>>;

struct OpcoesDaGuarda {
  std::vector<Desvio> desvios;
  // Methods anyone may call (the public pages' routes), with why: their own
  // token or the organisation their route names decides, so the guard
  // leaves them to their handlers.
  PorMetodo abertos;
  // Methods only the platform's own calls make (the internal token), with
  // why: refused to every user, the administrator included.
  PorMetodo plataforma;
  std::vector<LinhaDeclarada> linhas;
  std::vector<Tambem> tambem;
  std::vector<LinhaDoAdministrador> administrador;
};

// How a method's callers were decided.
enum class Regra {
  kRegistro,       // a catalogue record names it
  kPasso,          // a code names its step
  kLeitura,        // a read: the codes of the line's List
  kEscrita,        // a write: the codes of the line's Update
  kAberto,         // anyone: its handler decides
  kPlataforma,     // the platform's own calls only
  kAdministrador,  // the organisation's administrator or the platform's own calls
};

// "registro", "passo", "leitura", "escrita", "aberto", "plataforma",
// "administrador".
std::string_view NomeDaRegra(Regra r);

struct Decisao {
  Regra regra = Regra::kPlataforma;
  // Any one of them lets a user through (the ADMIN group holds them all).
  std::vector<std::string> codigos;
  // Why anyone, only the platform or only the administrator may call it.
  std::string motivo;
};

// "/pkg.Service/Method" → "pkg.Service" ("" when not of that form).
std::string ServicoDoMetodo(std::string_view metodo);
// "/pkg.Service/Method" → "Method".
std::string_view NomeDoMetodo(std::string_view metodo);

// Appends `codigo` to `codigos` unless it is there: codes keep the order
// the catalogues give them.
void AcrescentaCodigo(std::vector<std::string>& codigos, const std::string& codigo);

// Whether a method only reads, by its name: its first word ("GetSaldo",
// "ImprimirRecibo", "ValidateCoupon") or its last ("WarrantyDashboard",
// "GetWsStatus"). A name that says neither is a write: the stricter codes.
// "Consulta" says nothing: the consultations of the tax authority write
// what it answers onto the note.
bool SoLe(std::string_view nome_do_metodo);

// The decision for every method of `metodos` ("/pkg.Service/Method") of the
// services in `guardados`
// and for every method `opcoes.abertos` names. `nomeados` holds the codes the
// records give the methods they name; `codigos` every code the catalogues
// publish.
std::map<std::string, Decisao, std::less<>> DecideAsLinhas(
    const std::map<std::string, std::vector<std::string>, std::less<>>& nomeados,
    const std::set<std::string, std::less<>>& codigos, const std::vector<std::string>& metodos,
    const std::set<std::string, std::less<>>& guardados, const OpcoesDaGuarda& opcoes);

}  // namespace dv::grupousuario
