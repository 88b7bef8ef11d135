// The optical texts a sales document prints: the prescription block every
// print carries and the lab work-order sheets, one per pair of glasses, with
// the formula transposed to negative cylinder for the lab. Missing data gives
// empty texts or "—"; nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "nlohmann/json.hpp"

namespace dv::pedido {

struct OticaImpressao {
  std::string titulo, texto;
};

// One lab sheet: its keys in print order, every one written.
using OticaOsFolha = nlohmann::ordered_json;

// The texts of one eye as written in the prescription.
struct GrauImpresso {
  std::string Esferico, Cilindro, Eixo, Adicao, Dnp, DnpPerto, Prisma;
};
// The six texts a lab sheet prints for one eye of one pair.
struct GrauNoPar {
  std::string esferico, cilindro, eixo, adicao, dnp, prisma;
  bool transposto = false;
};

std::optional<OticaImpressao> OticaImpressaoDoPedido(const ::pedido::Otica* otica);
std::vector<OticaOsFolha> FolhasOsLaboratorio(const ::pedido::Pedido& doc,
                                              const ::config::OticaConfig& otico,
                                              std::string_view link, std::string_view legenda,
                                              absl::Time agora);

GrauNoPar GrauNoParDaFormula(const ::pedido::OticaFormula& f, std::string_view uso);
GrauImpresso GrauDaReceita(const ::pedido::OticaFormula& f);

// "+1,25", "-0,50", "0,00".
std::string Dioptria(double v);
std::string PrismaDaFormula(const ::pedido::OticaFormula& f);
// day/month/year in the business zone; empty for an absent or invalid time.
std::string DataOtica(bool presente, const google::protobuf::Timestamp& ts);
std::string LinhaGrauReceita(std::string_view olho, const ::pedido::OticaFormula& f);
std::string LinhaPertoCalculado(const ::pedido::Otica& otica);
std::string LinhaParReceita(int numero, const ::pedido::OticaPar& par);
std::string LenteContatoDaReceita(const ::pedido::OticaLenteContato& l);
std::string RefacaoDoPar(const ::pedido::Otica& otica, const ::pedido::OticaPar& par);
std::string UsoDoPar(const ::pedido::OticaPar& par);
// "Receita médica", "Exame na loja", "Reposição do mesmo grau" (with the
// order it repeats).
std::string RotuloOrigemDaReceita(const ::pedido::OticaReceita& r);
std::string LenteDoPar(const ::pedido::OticaPar& par);
std::string ArmacaoDoPar(const ::pedido::OticaPar& par);
std::string LaboratorioDoPar(const ::pedido::OticaPar& par);
std::string MedidasDaArmacao(const ::pedido::OticaMedidas& m);

}  // namespace dv::pedido
