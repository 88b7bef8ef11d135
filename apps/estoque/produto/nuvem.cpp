/*
 * Binds the report, public lookup and AI helper methods to their paths in the product service's
 * method table.
 */
#include "apps/estoque/produto/nuvem.h"

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "pb/apps/estoque/produto/produto_server.h"

namespace dv::produto {

absl::Status RegistraAjudantes(api::MethodTable& t, const AjudantesDoCatalogo& a) {
  const std::string base = absl::StrCat("/", kProdutoService, "/");
  // The braces register all five before the loop looks at a status, so an error does not stop the
  // later registrations; the first error in list order is the one returned.
  for (auto st : {
           api::HandleMember(t, base + "Report", a.relatorios, &RelatoriosDeProduto::Report),
           api::HandleMember(t, base + "ConsultaDadosPublicos", a.consulta,
                             &ConsultaPublica::ConsultaDadosPublicos),
           api::HandleMember(t, base + "GenerateSeoMeta", a.assistente,
                             &AssistenteDeProduto::GenerateSeoMeta),
           api::HandleMember(t, base + "SugereFiscalIa", a.assistente,
                             &AssistenteDeProduto::SugereFiscalIa),
           api::HandleMember(t, base + "LeFotoIa", a.assistente, &AssistenteDeProduto::LeFotoIa),
       }) {
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace dv::produto
