// The AI's proposals of the titles' service: the chart-of-accounts
// suggestion and the reading of a bill or of a spreadsheet, over the store's
// history, the registries and the AI question given at construction.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/financeiro/contas/importacao.h"
#include "apps/financeiro/contas/leitura_ia.h"
#include "apps/financeiro/contas/service.h"
#include "base/strings.h"
#include "file/planilha.h"
#include "grpc/status_errors.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::contas {
namespace {

::condition& Condicao(::Filter& f, const std::string& campo, ::Operator op,
                      const std::string& valor) {
  ::condition* c = f.add_conditions();
  // The value is always typed as STRING. The new condition is returned by reference, so that a
  // caller can adjust it in place, as the history query does with set_not_.
  c->set_field_name(campo);
  c->set_operator_(op);
  c->set_value(valor);
  c->set_field_type(::STRING);
  return *c;
}

// Copies each item under its id. emplace doesn't replace, so the first of two items with the same
// id stays.
template <typename T>
std::map<std::string, T> PorId(const std::vector<T>& v) {
  std::map<std::string, T> out;
  for (const auto& x : v) out.emplace(x.id(), x);
  return out;
}

// Returned at the point where a question has to be asked, not on entry, so work that needs no AI
// still succeeds without one.
absl::Status SemIa() { return grpcutil::ErrorFailedPrecondition(kIaNaoConfigurada); }

}  // namespace

absl::Status ServicoContas::ChecaPermissaoIa(const Context& ctx, std::string_view rotina) const {
  // Without a checker the answer is a refusal, never a pass.
  if (!d_.checaPermissao) return absl::PermissionDeniedError(kSemPermissaoDaRotina);
  // The key joins kind and routine, for example "financeiro.contas_pagar.ai.plano_conta". A kind
  // other than kTipoPagar takes the "receber" branch.
  return d_.checaPermissao(
      ctx, absl::StrCat("financeiro.contas_", tipo_ == kTipoPagar ? "pagar" : "receber", ".ai.",
                        ToAbsl(rotina)));
}

absl::StatusOr<std::vector<::planocontas::PlanoConta>> ServicoContas::PlanosDeContaIa(
    const Context& ctx) const {
  std::vector<::planocontas::PlanoConta> out;
  // A missing registry gives an empty list and not an error; what that means is left to the
  // caller. SugerePlanoContaIa refuses to go on when no account is allowed.
  if (d_.planoContas == nullptr) return out;
  ::planocontas::ListPlanoContaRequest req;
  req.mutable_filter()->set_limit(kPlanosIa);
  auto r = d_.planoContas->List(ctx, req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("erro ao buscar o plano de contas: ", r.status().message()));
  }
  out.assign(r->planocontalist().begin(), r->planocontalist().end());
  return out;
}

absl::StatusOr<std::vector<::centrocusto::CentroCusto>> ServicoContas::CentrosDeCustoIa(
    const Context& ctx) const {
  // Cost centres are optional: without the registry, suggestions can still carry an account.
  if (!d_.centrosCusto) return std::vector<::centrocusto::CentroCusto>();
  ::centrocusto::ListCentroCustoRequest req;
  req.mutable_filter()->set_limit(kCentrosIa);
  auto r = d_.centrosCusto->List(ctx, req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("erro ao buscar os centros de custo: ", r.status().message()));
  }
  return std::vector<::centrocusto::CentroCusto>(r->centrocustolist().begin(),
                                                 r->centrocustolist().end());
}

// Sums past titles by person, account and cost centre, and groups the rows by person id.
// PlanoDominanteNoHistorico later weighs the rows of one person. A person without history has no
// entry, so callers use find.
absl::StatusOr<std::map<std::string, std::vector<dao::SumRow>>>
ServicoContas::HistoricoPlanoContaIa(const Context& ctx,
                                     const std::vector<::contas::Contas>& titulos) const {
  std::map<std::string, std::vector<dao::SumRow>> out;
  std::set<std::string> ids;
  for (const auto& t : titulos) {
    // The set asks for each person once, however many titles they have. Titles without a person
    // add nothing, and if none has one, the store isn't queried.
    if (!t.pessoa_id().empty()) ids.insert(t.pessoa_id());
  }
  if (ids.empty()) return out;
  ::Filter f;
  Condicao(f, "pessoaId", ::IN, str::QuoteList(",", str::Parts(ids.begin(), ids.end())));
  // Payables learn from payables alone, and receivables from receivables.
  Condicao(f, "tipo", ::EQUALS, tipo_);
  Condicao(f, "planoContaId", ::EQUALS, "").set_not_(true);
  // Cancelled titles are left out, so a classification that was given up doesn't count.
  Condicao(f, "situacao", ::IN, str::QuoteList(",", str::Parts{"PENDENTE", "QUITADO"}));
  // The order of the grouping fields matters: the first one, the person, comes back in g1, which
  // is the key used below.
  auto linhas = d_.store->SumBy(ctx, f, "valor", {"pessoaId", "planoContaId", "centroCustoId"});
  if (!linhas.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("erro ao ler o histórico de classificação: ", linhas.status().message()));
  }
  // std::move is only a cast here; the row is emptied inside push_back, after l.g1 has served to
  // find the group.
  for (auto& l : *linhas) out[l.g1].push_back(std::move(l));
  return out;
}

// Works in two stages: the person's history settles what it can, and the titles left over go to
// the AI in a single question. The answer has one entry per title, in the order listed, with or
// without a suggestion.
absl::StatusOr<::contas::SugerePlanoContaIaResponse> ServicoContas::SugerePlanoContaIa(
    const Context& ctx, const ::contas::SugerePlanoContaIaRequest& req) const {
  if (auto st = ChecaPermissaoIa(ctx, "plano_conta"); !st.ok()) return st;
  ::contas::ListContasRequest lista = req.list_contas_request();
  // Replaces the caller's limit and asks for one title more than is handled. If that extra one
  // arrives, there are more: it is cut off below and ha_mais is set.
  lista.mutable_filter()->set_limit(kTitulosPorSugestaoIa + 1);
  auto listadas = server_.List(ctx, lista);
  if (!listadas.ok()) return listadas.status();
  ::contas::SugerePlanoContaIaResponse out;
  std::vector<::contas::Contas> titulos(listadas->contas_list().begin(),
                                        listadas->contas_list().end());
  if (titulos.size() > static_cast<size_t>(kTitulosPorSugestaoIa)) {
    out.set_ha_mais(true);
    titulos.resize(kTitulosPorSugestaoIa);
  }
  // With nothing to classify, the answer is an empty success, before any registry is read.
  if (titulos.empty()) return out;
  auto planos = PlanosDeContaIa(ctx);
  if (!planos.ok()) return planos.status();
  // The allowed accounts are keyed by code, since the AI answers with codes. The history uses ids,
  // hence the separate map over all the accounts read.
  const auto permitidos = PlanosPermitidosIa(*planos, d_.tipo);
  if (permitidos.empty()) return grpcutil::ErrorFailedPrecondition(kCadastreOPlanoDeContas);
  auto centros = CentrosDeCustoIa(ctx);
  if (!centros.ok()) return centros.status();
  auto historico = HistoricoPlanoContaIa(ctx, titulos);
  if (!historico.ok()) return historico.status();
  const auto planosPorId = PorId(*planos);
  const auto centrosPorId = PorId(*centros);
  static const std::vector<dao::SumRow> kSemHistorico;
  // sugestoes runs parallel to titulos, and paraIa holds the positions still open. With three
  // titles and the second settled by history, paraIa is {0, 2}, so the AI's second title is title
  // 2.
  std::vector<std::optional<::contas::SugestaoPlanoConta>> sugestoes(titulos.size());
  std::vector<size_t> paraIa;
  for (size_t i = 0; i < titulos.size(); ++i) {
    auto h = historico->find(titulos[i].pessoa_id());
    sugestoes[i] = PlanoDominanteNoHistorico(
        titulos[i], h == historico->end() ? kSemHistorico : h->second, planosPorId, centrosPorId);
    if (!sugestoes[i].has_value()) paraIa.push_back(i);
  }
  if (!paraIa.empty()) {
    // Reached only with titles left over: when history settles them all, the call succeeds without
    // an AI.
    if (!d_.ia) return SemIa();
    std::vector<::contas::Contas> daIa;
    // daIa follows the order of paraIa, which is what lets a position in the question be turned
    // back into a position in titulos.
    for (size_t i : paraIa) daIa.push_back(titulos[i]);
    PerguntaIa p;
    p.funcao = kFuncaoSugestaoPlanoConta;
    p.integracao = str::TrimSpace(req.ai_integration_id());
    p.sistema = InstrucaoPlanoContaIa();
    p.mensagem =
        MontaPromptPlanoContaIa(daIa, permitidos, *centros, *historico, planosPorId, centrosPorId);
    std::vector<ItemPlanoIa> itens;
    if (auto st = d_.ia(ctx, p,
                        [&itens](const std::string& j) {
                          // A decoding error is handed back through the callback's status. itens
                          // is replaced as a whole on success, so answers don't add up if the
                          // callback runs again.
                          auto lidos = DecodificaPlanoIa(j);
                          if (!lidos.ok()) return lidos.status();
                          itens = *std::move(lidos);
                          return absl::OkStatus();
                        });
        !st.ok()) {
      return st;
    }
    for (const auto& item : itens) {
      const auto pos = ContaPorRefIa(daIa.size(), item.ref);
      const auto plano = permitidos.find(str::TrimSpace(item.codigo));
      // An answer counts only if its reference points to a title that was sent and its code is
      // among the allowed accounts. Others are skipped and that title stays without a suggestion.
      if (!pos.has_value() || plano == permitidos.end()) continue;
      auto& s = sugestoes[paraIa[*pos]];
      // The first valid answer for a title wins; repeats are ignored.
      if (s.has_value()) continue;
      s.emplace();
      s->set_conta_id(daIa[*pos].id());
      s->set_plano_conta_id(plano->second.id());
      s->set_plano_conta_nome(plano->second.nome());
      s->set_plano_conta_codigo(plano->second.codigo());
      s->set_confianca(NormalizaConfiancaIa(item.confianca));
      s->set_motivo(str::TrimSpace(item.motivo));
      // A centre name that isn't recognised costs only the centre, and the account is still
      // suggested.
      if (const auto* c = CentroPorNomeIa(*centros, item.centro); c != nullptr) {
        s->set_centro_custo_id(c->id());
        s->set_centro_custo_nome(c->nome());
      }
    }
  }
  for (size_t i = 0; i < titulos.size(); ++i) {
    const auto& t = titulos[i];
    auto* s = out.add_sugestoes();
    // The assignment replaces the whole message, so the title's own fields have to be written
    // after it. A title nobody could classify still gets them.
    if (sugestoes[i].has_value()) *s = *std::move(sugestoes[i]);
    s->set_conta_id(t.id());
    s->set_pessoa_nome(t.pessoa_nome());
    s->set_descricao(t.descricao());
    s->set_valor(t.valor());
    if (t.has_vencimento()) *s->mutable_vencimento() = t.vencimento();
  }
  return out;
}

// Links the titles read to registered persons in three passes: clean and collect the keys, fetch
// persons by document and by name with at most one query each, then match. It changes the titles
// in place and returns the warnings.
absl::StatusOr<std::vector<std::string>> ServicoContas::PessoasDoDocumentoIa(
    const Context& ctx, std::vector<::contas::Contas>& titulos) const {
  int invalidos = 0, comDocumento = 0, comNome = 0;
  std::set<std::string> documentos, nomes;
  for (auto& t : titulos) {
    t.set_pessoa_cpf_cnpj(str::OnlyCpfCnpj(t.pessoa_cpf_cnpj()));
    // An invalid document is dropped and counted for the warnings, which leaves the title free to
    // be matched by name.
    if (!t.pessoa_cpf_cnpj().empty() && !validation::IsCpfCnpjValid(t.pessoa_cpf_cnpj())) {
      t.clear_pessoa_cpf_cnpj();
      ++invalidos;
    }
    if (!t.pessoa_cpf_cnpj().empty()) {
      ++comDocumento;
      documentos.insert(t.pessoa_cpf_cnpj());
    }
    // Names are compared in this reduced form, and the result is looked up against the registry's
    // name exactly as it comes back.
    const std::string nome = str::UpperNoSpaceNoAccent(t.pessoa_nome());
    if (!nome.empty()) {
      ++comNome;
      nomes.insert(nome);
    }
  }
  std::map<std::string, ::person::Person> porDocumento, porNome;
  std::set<std::string> ambiguos;
  if (d_.pessoas && !documentos.empty()) {
    ::person::ListRequest r;
    for (const auto& d : documentos) r.add_cpf_cnpjs(d);
    // The limit counts titles with a document, not distinct documents, and doubles them: three
    // titles sharing one document allow six persons.
    r.mutable_filter()->set_limit(2 * comDocumento);
    auto lidas = d_.pessoas(ctx, r);
    if (!lidas.ok()) {
      return grpcutil::ErrorInternal(
          absl::StrCat("falha ao buscar as pessoas pelo CPF/CNPJ: ", lidas.status().message()));
    }
    for (const auto& p : lidas->person_list()) porDocumento.emplace(p.cpf_cnpj(), p);
  }
  if (d_.pessoas && !nomes.empty()) {
    ::person::ListRequest r;
    for (const auto& n : nomes) r.add_names(n);
    r.mutable_filter()->set_limit(2 * comNome + 10);
    auto lidas = d_.pessoas(ctx, r);
    if (!lidas.ok()) {
      return grpcutil::ErrorInternal(
          absl::StrCat("falha ao buscar as pessoas pelo nome: ", lidas.status().message()));
    }
    for (const auto& p : lidas->person_list()) {
      // A second person with the same name marks it as ambiguous. The first stays in the map, but
      // the matching below skips such names instead of picking one.
      if (!porNome.emplace(p.name(), p).second) ambiguos.insert(p.name());
    }
  }
  bool semPessoa = false;
  std::vector<std::string> desconhecidas;
  std::set<std::string> vistas;
  for (auto& t : titulos) {
    const std::string nome = str::UpperNoSpaceNoAccent(t.pessoa_nome());
    const ::person::Person* achada = nullptr;
    if (auto it = porDocumento.find(t.pessoa_cpf_cnpj());
        !t.pessoa_cpf_cnpj().empty() && it != porDocumento.end()) {
      achada = &it->second;
    }
    // The name is tried only when the document found nobody.
    if (achada == nullptr && !nome.empty() && ambiguos.count(nome) == 0) {
      auto it = porNome.find(nome);
      // A name is enough only if one side has no document. When both have one and the lookup by
      // document failed, they are taken as different persons with the same name.
      if (it != porNome.end() && (t.pessoa_cpf_cnpj().empty() || it->second.cpf_cnpj().empty())) {
        achada = &it->second;
      }
    }
    if (achada != nullptr) {
      // The registry's name and document replace what was read, so the title agrees with the
      // person it now points to.
      t.set_pessoa_id(achada->id());
      t.set_pessoa_nome(achada->name());
      t.set_pessoa_cpf_cnpj(achada->cpf_cnpj());
      continue;
    }
    t.set_pessoa_nome(nome);
    const std::string texto = PessoaDoAvisoIa(t);
    if (texto.empty()) {
      semPessoa = true;
    } else if (vistas.insert(texto).second) {
      desconhecidas.push_back(texto);
    }
  }
  std::vector<std::string> avisos = AvisosDePessoasIa(d_.tipo, semPessoa, invalidos, desconhecidas);
  // Has to come after the matching, because the history is looked up by the person ids set above.
  if (auto st = PlanoDoHistoricoIa(ctx, titulos); !st.ok()) return st;
  return avisos;
}

absl::Status ServicoContas::PlanoDoHistoricoIa(const Context& ctx,
                                               std::vector<::contas::Contas>& titulos) const {
  std::vector<::contas::Contas*> semPlano;
  std::vector<::contas::Contas> copias;
  for (auto& t : titulos) {
    // A title whose document already gave an account, by id or by name, is left as read; history
    // only fills gaps.
    if (!t.pessoa_id().empty() && t.plano_conta_id().empty() && t.plano_conta_nome().empty()) {
      // These pointers stay valid because titulos isn't resized while they are in use. The copies
      // exist because the history function takes titles by value in a vector.
      semPlano.push_back(&t);
      copias.push_back(t);
    }
  }
  if (semPlano.empty()) return absl::OkStatus();
  auto historico = HistoricoPlanoContaIa(ctx, copias);
  if (!historico.ok()) return historico.status();
  // Without history there is nothing to propose, so the two registries aren't read.
  if (historico->empty()) return absl::OkStatus();
  auto planos = PlanosDeContaIa(ctx);
  if (!planos.ok()) return planos.status();
  auto centros = CentrosDeCustoIa(ctx);
  if (!centros.ok()) return centros.status();
  const auto planosPorId = PorId(*planos);
  const auto centrosPorId = PorId(*centros);
  for (auto* t : semPlano) {
    auto h = historico->find(t->pessoa_id());
    if (h == historico->end()) continue;
    auto s = PlanoDominanteNoHistorico(*t, h->second, planosPorId, centrosPorId);
    if (!s.has_value()) continue;
    t->set_plano_conta_id(s->plano_conta_id());
    t->set_plano_conta_nome(s->plano_conta_nome());
    // A suggestion without a cost centre leaves the one read from the document untouched.
    if (!s->centro_custo_id().empty()) {
      t->set_centro_custo_id(s->centro_custo_id());
      t->set_centro_custo_nome(s->centro_custo_nome());
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<TitulosLidos> ServicoContas::LeDocumentoSemPlanilhaIa(
    const Context& ctx, const ::contas::LeDocumentoIaRequest& req) const {
  // The question is built first, so a request it can't use is reported as such even when no AI is
  // configured.
  auto pergunta = MensagemDocumentoIa(req);
  if (!pergunta.ok()) return pergunta.status();
  if (!d_.ia) return SemIa();
  pergunta->sistema = InstrucaoDocumentoIa(d_.tipo);
  DocumentoIa lido;
  if (auto st = d_.ia(ctx, *pergunta,
                      [&lido](const std::string& j) { return DecodificaDocumentoIa(j, lido); });
      !st.ok()) {
    return st;
  }
  return TitulosDoDocumentoIa(lido, d_.tipo, Agora());
}

absl::StatusOr<TitulosLidos> ServicoContas::LePlanilhaIa(
    const Context& ctx, const ::contas::LeDocumentoIaRequest& req) const {
  auto linhas = file::LinhasPlanilha(req.planilha(), req.nome_arquivo());
  if (!linhas.ok()) return grpcutil::ErrorInvalidArgument(std::string(linhas.status().message()));
  // The size is checked before the AI is asked, so an oversized sheet costs no question.
  if (linhas->size() > kMaxLinhasPlanilhaIa) {
    return grpcutil::ErrorInvalidArgument(
        absl::StrFormat("A planilha tem %d linhas. Divida em arquivos de até %d linhas.",
                        linhas->size(), kMaxLinhasPlanilhaIa));
  }
  if (!d_.ia) return SemIa();
  PerguntaIa p;
  p.funcao = kFuncaoLeituraDeDocumento;
  p.integracao = str::TrimSpace(req.ai_integration_id());
  p.sistema = InstrucaoPlanilhaIa(d_.tipo);
  // The AI sees a sample of the rows and answers with a mapping, which is then applied to every
  // row.
  p.mensagem = AmostraPlanilhaParaIa(*linhas);
  MapeamentoPlanilhaIa mapa;
  if (auto st =
          d_.ia(ctx, p, [&mapa](const std::string& j) { return DecodificaPlanilhaIa(j, mapa); });
      !st.ok()) {
    return st;
  }
  // The mapping only moves cells: every row is rewritten here and read by the
  // import's own CSV reader, so the titles are those an import would bring.
  auto modelo = PlanilhaNoModeloIa(*linhas, mapa);
  if (!modelo.ok()) return modelo.status();
  auto contas = ContasDoCsv(modelo->csv);
  if (!contas.ok()) return grpcutil::ErrorInvalidArgument(std::string(contas.status().message()));
  TitulosLidos out;
  for (auto& t : *contas) {
    // A row needs a name or a document to become a title; with neither, there would be no one to
    // match it to.
    if (!str::TrimSpace(t.pessoa_nome()).empty() ||
        !str::OnlyCpfCnpj(t.pessoa_cpf_cnpj()).empty()) {
      out.contas.push_back(std::move(t));
    }
  }
  OrdenaPlanilha(out.contas);
  // contas still has its full size here, since moving titles out of a vector doesn't shrink it.
  // The two counts therefore give rows read and rows kept: ten read and eight kept means two left
  // out.
  out.avisos = AvisosDaPlanilhaIa(modelo->contagem, static_cast<int>(contas->size()),
                                  static_cast<int>(out.contas.size()));
  // Checked after the filter, so a sheet whose rows all lack a person is refused too.
  if (out.contas.empty()) return grpcutil::ErrorFailedPrecondition(kNenhumaContaNaPlanilha);
  return out;
}

// Reads, links persons, and returns proposals; nothing is saved here. Permission comes first, so a
// refused user causes no reading and no question.
absl::StatusOr<::contas::LeDocumentoIaResponse> ServicoContas::LeDocumentoIa(
    const Context& ctx, const ::contas::LeDocumentoIaRequest& req) const {
  if (auto st = ChecaPermissaoIa(ctx, "le_documento"); !st.ok()) return st;
  absl::StatusOr<TitulosLidos> leitura =
      req.planilha().empty() ? LeDocumentoSemPlanilhaIa(ctx, req) : LePlanilhaIa(ctx, req);
  if (!leitura.ok()) return leitura.status();
  TitulosLidos& lidos = *leitura;
  // Works on lidos.contas itself, so the persons and accounts it fills in are in the titles moved
  // to the response below.
  auto avisosDePessoas = PessoasDoDocumentoIa(ctx, lidos.contas);
  if (!avisosDePessoas.ok()) return avisosDePessoas.status();
  ::contas::LeDocumentoIaResponse out;
  for (auto& t : lidos.contas) *out.add_contas() = std::move(t);
  // Warnings about the reading come before those about persons.
  for (auto& a : lidos.avisos) out.add_avisos(std::move(a));
  for (auto& a : *avisosDePessoas) out.add_avisos(std::move(a));
  return out;
}

}  // namespace dv::contas
