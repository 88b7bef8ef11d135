#include "apps/dfe/nfe/danfe_nuvem.h"

#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_format.h"
#include "grpc/status_errors.h"
#include "timezone/timezone.h"

namespace dv::nfe {

using ::nfe::Nfe;

absl::StatusOr<std::string> DanfePdfDaChave(const Context& ctx, const Service& svc,
                                            const DependenciasDanfe& d, const GeraPdf& gera,
                                            std::string_view chave) {
  if (!gera) return grpcutil::ErrorFailedPrecondition("gerador de relatórios não configurado");
  // The note with its XML: an NFC-e prints what its XML says.
  auto lista = [&](std::string_view c) -> absl::StatusOr<std::vector<Nfe>> {
    ::nfe::ListNfeRequest lr;
    lr.add_chaves(std::string(c));
    lr.mutable_filter()->add_select_fields("*");
    lr.mutable_filter()->set_limit(1);
    auto r = svc.server().List(ctx, lr);
    if (!r.ok()) return r.status();
    return std::vector<Nfe>(r->nfelist().begin(), r->nfelist().end());
  };
  auto notas = lista(chave);
  if (!notas.ok()) return notas.status();
  auto pdf = [&](const std::string&) -> absl::StatusOr<::nfe::DanfeResponse> {
    Nfe nota = notas->front();
    ExtrasDanfce extras;
    if (auto st = SetDadosDanfe(ctx, svc, d, nota, &extras); !st.ok()) return st;
    const bool nfce = nota.tipo() == "nfce";
    auto json = nfce ? DadosDanfceJson(nota, extras)
                     : timezone::MarshalJSONWithTimezoneIndent(nota, "", "  ");
    if (!json.ok()) return json.status();
    auto base64 = gera(ctx, nfce ? "danfeNfce" : "danfeNfe", *json);
    if (!base64.ok()) return base64.status();
    ::nfe::DanfeResponse out;
    out.add_danferesponselist()->set_danfe_data(*std::move(base64));
    return out;
  };
  // The list is read once: the key's note is the one printed.
  return IntegracaoDanfe([&](std::string_view) { return notas; }, pdf, chave);
}

DanfeDaNota DanfeDoLink(std::shared_ptr<const Service> svc, DependenciasDanfe d, GeraPdf gera) {
  if (!gera) return nullptr;
  return [svc = std::move(svc), d = std::move(d), gera = std::move(gera)](
             const Context& ctx, const std::string& id) -> absl::StatusOr<::nfe::DanfeResponse> {
    ::nfe::GetNfeRequest g;
    g.set_id(id);
    auto lida = svc->server().Get(ctx, g);
    if (!lida.ok()) return lida.status();
    const Nfe& nota = lida->nfe();
    auto pdf = DanfePdfDaChave(ctx, *svc, d, gera, nota.chave());
    if (!pdf.ok()) return pdf.status();
    ::nfe::DanfeResponse out;
    auto* e = out.add_danferesponselist();
    e->set_filename(absl::StrFormat("%s-%s.pdf", nota.chave(), nota.tipo()));
    e->set_danfe_data(absl::Base64Escape(*pdf));
    return out;
  };
}

}  // namespace dv::nfe
