#include "apps/pdv/nfce_local.h"

#include "apps/dfe/nfe/service.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/person/person.pb.h"
#include "apps/pdv/cadastro_fiscal_local.h"
#include "apps/person/tipos.h"
#include "base/errors.h"
#include "dao/sqlite/json/sqldatabase.h"

namespace dv::pdv {

absl::StatusOr<std::unique_ptr<app::Services>> MontaNfceDoTerminal(const std::shared_ptr<db::Sqlite>& banco,
                                                                   const NfceDoTerminal& d) {
  auto store = dao::sqlitejson::NewSQLDataBase(banco, nfe::kColecaoNfce, ::nfe::Nfe::default_instance());
  store->option.field_snake_case = true;
  auto server = nfe::NewNfeServer(nfe::kNfceService, store);
  if (!server.ok()) return Wrap(server.status(), "erro ao preparar as NFC-e");

  nfe::Dao2 dao{store};
  std::shared_ptr<crud::CrudServer> pessoas = d.cadastros ? d.cadastros->Pessoa : nullptr;
  if (pessoas) {
    dao.FindPessoaByCpfCnpj = [pessoas](const Context& c, std::string_view documento)
        -> absl::StatusOr<std::optional<std::string>> {
      if (documento.empty()) return std::nullopt;
      ::person::ListRequest r;
      r.add_cpf_cnpjs(std::string(documento));
      auto resp = pessoas->List(c, r);
      if (!resp.ok()) return resp.status();
      const auto& lista = static_cast<const ::person::ListResponse&>(**resp).person_list();
      if (lista.empty()) return std::nullopt;
      return lista.Get(0).id();
    };
  }
  if (pessoas) {
    dao.BuscaPessoaPorCpfCnpj = [pessoas](const Context& c, std::string_view documento)
        -> absl::StatusOr<std::optional<::person::Person>> {
      if (documento.empty()) return std::nullopt;
      ::person::ListRequest r;
      r.add_cpf_cnpjs(std::string(documento));
      auto resp = pessoas->List(c, r);
      if (!resp.ok()) return resp.status();
      const auto& lista = static_cast<const ::person::ListResponse&>(**resp).person_list();
      if (lista.empty()) return std::nullopt;
      return lista.Get(0);
    };
  }
  // A recipient typed at the counter is not registered in the people registry
  // (the default CadastraPessoaByNfe does nothing).

  nfe::Dependencias deps;
  deps.Config = d.configuracao;
  deps.Sequencial = d.sequencial;
  if (pessoas) {
    person::ListaPessoas lista = [pessoas](const Context& c, const ::person::ListRequest& r)
        -> absl::StatusOr<::person::ListResponse> {
      auto resp = pessoas->List(c, r);
      if (!resp.ok()) return resp.status();
      return static_cast<const ::person::ListResponse&>(**resp);
    };
    deps.FiltroTipoPessoa = [lista](const Context& c, ::Filter* f) {
      return person::ApplyFilter(c, lista, f, "pessoa.id");
    };
  }
  std::shared_ptr<crud::CrudServer> produtos = d.cadastros ? d.cadastros->Produto : nullptr;
  if (produtos) {
    deps.Cadastros.ListaProdutos = [produtos](const Context& c, const ::produto::ListProdutoRequest& r)
        -> absl::StatusOr<::produto::ListProdutoResponse> {
      auto resp = produtos->List(c, r);
      if (!resp.ok()) return resp.status();
      return static_cast<const ::produto::ListProdutoResponse&>(**resp);
    };
  }
  if (d.cache) {
    auto fiscal = std::make_shared<CadastroFiscalLocal>(d.cache);
    deps.Cadastros.ListaTributacoes = [fiscal](const Context& c, const ::tributacao::ListTributacaoRequest& r) {
      return fiscal->ListaTributacoes(c, r);
    };
    deps.Cadastros.ListaNcms = [fiscal](const Context& c, const ::ListNcmRequest& r) { return fiscal->ListaNcms(c, r); };
    deps.Cadastros.ListaCategorias = [fiscal](const Context& c, const ::ListCategoriaRequest& r) {
      return fiscal->ListaCategorias(c, r);
    };
  }
  auto svc = std::make_shared<nfe::Service>(::nfe::TIPO_NFCE, *server, std::move(dao), std::move(deps),
                                            /*terminal=*/true);
  svc->InstalaGanchos();
  return nfe::NewServices("NFC-e (Dorvesta)", std::move(svc));
}

}  // namespace dv::pdv
