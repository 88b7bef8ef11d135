/*
 * Turns the clients an edition supplies into the dependencies and store look-ups of a note
 * instance. Liga first declares the clients to a Ligacao and stops if its check fails; only then
 * does it move them into the result. The people list is not passed on as it is but wrapped in
 * three functions: the person-type filter and two searches by document, which share PorDocumento.
 */
#include "apps/dfe/nfe/ligacao.h"

#include <optional>
#include <utility>

namespace dv::nfe {
namespace {

// The first person the registry lists for the document, or none.
absl::StatusOr<std::optional<::person::Person>> PorDocumento(const person::ListaPessoas& pessoas,
                                                             const Context& ctx,
                                                             std::string_view documento) {
  // An empty document answers "none" without a request, since it would otherwise go out as an
  // empty filter value.
  if (documento.empty()) return std::nullopt;
  ::person::ListRequest r;
  r.add_cpf_cnpjs(std::string(documento));
  auto resp = pessoas(ctx, r);
  if (!resp.ok()) return resp.status();
  // Finding nobody is a normal result, kept apart from a failed request, which returns its status
  // above.
  if (resp->person_list().empty()) return std::nullopt;
  return resp->person_list(0);
}

}  // namespace

absl::StatusOr<LigacaoDaNota> Liga(ClientesDaNota c, const NaoAqui& nao_aqui) {
  Ligacao l("Notas fiscais", nao_aqui);
  l.Declara("config", c.config)
      .Declara("sequencial", c.sequencial)
      .Declara("pessoas", c.pessoas)
      .Declara("pessoaPorId", c.pessoaPorId)
      .Declara("criaPessoa", c.criaPessoa)
      .Declara("cadastraDestinatario", c.cadastraDestinatario)
      .Declara("produtos", c.cadastros.ListaProdutos)
      .Declara("atualizaProduto", c.cadastros.AtualizaProduto)
      .Declara("categorias", c.cadastros.ListaCategorias)
      .Declara("tributacoes", c.cadastros.ListaTributacoes)
      .Declara("ncms", c.cadastros.ListaNcms)
      .Declara("apiHost", c.apiHost)
      .Declara("barramento", c.emissao.barramento)
      .Declara("movimentaEstoque", c.emissao.movimentaEstoque)
      .Declara("sincronizaPessoas", c.emissao.sincronizaPessoas)
      .Declara("ia", c.emissao.ia)
      .Declara("saude", c.emissao.saude)
      .Declara("rejeicoes", c.emissao.rejeicoes)
      .Declara("liberacaoVigente", c.emissao.liberacaoVigente)
      .Declara("registraLiberacoes", c.emissao.registraLiberacoes);
  // Must come before the moves below, which empty the members of c that the declarations read.
  if (auto st = l.Confere(); !st.ok()) return st;

  LigacaoDaNota out;
  Dependencias& d = out.deps;
  d.Config = std::move(c.config);
  d.Sequencial = std::move(c.sequencial);
  d.Cadastros = std::move(c.cadastros);
  d.PessoaPorId = std::move(c.pessoaPorId);
  d.CriaPessoa = std::move(c.criaPessoa);
  d.ApiHost = std::move(c.apiHost);
  d.TokenInterno = std::move(c.tokenInterno);
  out.emissao = std::move(c.emissao);
  // The list is copied into each closure, so all three own one and outlive c. Without a list,
  // these three members keep their defaults.
  if (c.pessoas) {
    d.FiltroTipoPessoa = [lista = c.pessoas](const Context& ctx, ::Filter* f) {
      return person::ApplyFilter(ctx, lista, f, "pessoa.id");
    };
    out.dao.FindPessoaByCpfCnpj =
        [lista = c.pessoas](
            const Context& ctx,
            std::string_view documento) -> absl::StatusOr<std::optional<std::string>> {
      auto p = PorDocumento(lista, ctx, documento);
      if (!p.ok()) return p.status();
      if (!p->has_value()) return std::nullopt;
      // Same search as BuscaPessoaPorCpfCnpj below, reduced to the person's id.
      return (*p)->id();
    };
    out.dao.BuscaPessoaPorCpfCnpj = [lista = c.pessoas](const Context& ctx,
                                                        std::string_view documento) {
      return PorDocumento(lista, ctx, documento);
    };
  }
  // Assigned only when given, so an omitted client does not overwrite the member's default with an
  // empty function.
  if (c.cadastraDestinatario) out.dao.CadastraPessoaByNfe = std::move(c.cadastraDestinatario);
  return out;
}

}  // namespace dv::nfe
