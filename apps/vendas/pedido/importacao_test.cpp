#include "apps/vendas/pedido/importacao_arquivos.h"
