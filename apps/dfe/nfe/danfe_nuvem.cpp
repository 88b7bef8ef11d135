/*
 * Joins a PDF generator to the ordinary DANFE print and offers the result in two shapes: the PDF
 * bytes for an access key, and a function that prints a note by its id. Both first fill in the
 * generator, then go through the same Danfe path.
 */
#include "apps/dfe/nfe/danfe_nuvem.h"

#include <utility>
#include <vector>

#include "grpc/status_errors.h"

namespace dv::nfe {

namespace {

// The print's neighbours with the report generator, unless they have one.
DependenciasDanfe ComGerador(DependenciasDanfe d, const GeraPdf& gera) {
  // A generator already set in `d` wins. The wrapper copies `gera`, since it outlives this call,
  // and drops the file name.
  if (!d.gera && gera) {
    d.gera = [gera](const Context& c, std::string_view layout, const std::string& dados,
                    const std::string&) { return gera(c, layout, dados); };
  }
  return d;
}

}  // namespace

absl::StatusOr<std::string> DanfePdfDaChave(const Context& ctx, const Service& svc,
                                            const DependenciasDanfe& d, const GeraPdf& gera,
                                            std::string_view chave) {
  const DependenciasDanfe impressao = ComGerador(d, gera);
  if (!impressao.gera)
    return grpcutil::ErrorFailedPrecondition("gerador de relatórios não configurado");
  return GetIntegracaoDanfe(ctx, svc, impressao, chave);
}

DanfeDaNota DanfeDoLink(std::shared_ptr<const Service> svc, DependenciasDanfe d, GeraPdf gera) {
  DependenciasDanfe impressao = ComGerador(std::move(d), gera);
  // An empty function tells the caller that no print is available.
  if (!impressao.gera) return nullptr;
  // One entry named "<key>-<kind>.pdf" with the PDF in base64.
  return [svc = std::move(svc), impressao = std::move(impressao)](const Context& ctx,
                                                                  const std::string& id) {
    ::nfe::DanfeRequest r;
    r.add_ids(id);
    r.set_danfe_tipo(::nfe::DANFE_TIPO_PDF);
    return Danfe(ctx, *svc, impressao, r);
  };
}

}  // namespace dv::nfe
