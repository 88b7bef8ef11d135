#include "tools/cloudhost/configuracao.h"

namespace dv::cloudhost {

const NaoAqui& ConfiguracaoNaoAquiNoHost() {
  static const NaoAqui kNaoAqui = {
      {"envia_codigo",
       "o host não manda por e-mail o código de download do certificado: o pedido é recusado "
       "com o aviso de envio indisponível"},
  };
  return kNaoAqui;
}

}  // namespace dv::cloudhost
