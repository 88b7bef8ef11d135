#!/usr/bin/env bash
# Rings up one sale on the demonstration shop that ./run.sh opened, the way
# the counter does it over the terminal's HTTP API: logs in, opens a sale for
# the customer with a CPF, adds three catalogue products, pays in cash with
# change (which closes the sale), issues its NFC-e in contingency, saves the
# DANFCE as var/demo/danfce-<número>.html, forces a sync and checks that the
# demo cloud holds the sale and the note. One line per step; any unexpected
# answer stops it with exit status 1.
#
# Environment: DORVESTA_HOME (./var) and HTTP_PORT (8081), as for ./run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

HOME_DIR=${DORVESTA_HOME:-$PWD/var}
DEMO_DIR="$HOME_DIR/demo"
FIXTURES="$PWD/config/demo"
API="http://127.0.0.1:${HTTP_PORT:-8081}"

falha() {
  echo "FALHOU: $*" >&2
  exit 1
}

for programa in curl jq; do
  command -v "$programa" >/dev/null 2>&1 ||
    falha "$programa não encontrado (scripts/install-deps.sh o instala)"
done
[ -f "$DEMO_DIR/demo.json" ] ||
  falha "nenhuma demonstração em $DEMO_DIR: rode ./run.sh antes, em outro terminal"

NUVEM=$(jq -r .nuvem "$DEMO_DIR/demo.json")
LOGIN=$(jq -r .operador.login "$DEMO_DIR/demo.json")
SENHA=$(jq -r .operador.senha "$DEMO_DIR/demo.json")
RESPOSTA=$(mktemp)
trap 'rm -f "$RESPOSTA"' EXIT

passo() {
  printf '%-10s %s\n' "$1" "$2"
}

reais() {
  LC_ALL=C printf 'R$ %.2f' "$1" | tr . ,
}

# Between two asks of the terminal on this computer: each answer comes in
# milliseconds, and a sale waits for the sync or the certificate only as long
# as they take.
PAUSA=0.2

# chama METHOD ROUTE [BODY]: the answer's body in $RESPOSTA, its status
# printed (000: no answer).
chama() {
  local corpo=() status
  [ $# -ge 3 ] && corpo=(-H 'Content-Type: application/json' --data-binary "$3")
  status=$(curl -s --noproxy '*' --max-time 30 -o "$RESPOSTA" -w '%{http_code}' -X "$1" \
    -H "token: ${TOKEN:-}" "${corpo[@]}" "$API$2") || status=000
  echo "$status"
}

# espera SECONDS METHOD ROUTE [BODY]: until the call answers 200, for up to SECONDS.
espera() {
  local segundos=$1 metodo=$2 rota=$3 corpo=${4:-} status
  local ate=$((SECONDS + segundos))
  while :; do
    if [ -n "$corpo" ]; then status=$(chama "$metodo" "$rota" "$corpo"); else status=$(chama "$metodo" "$rota"); fi
    [ "$status" = 200 ] && return 0
    [ "$SECONDS" -ge "$ate" ] && return 1
    sleep "$PAUSA"
  done
}

# confere STATUS WHAT: stops unless the answer was 200.
confere() {
  [ "$1" = 200 ] || falha "$2: HTTP $1 $(head -c 600 "$RESPOSTA")"
}

campo() {
  jq -er "$1" "$RESPOSTA" 2>/dev/null || falha "resposta sem $1: $(head -c 600 "$RESPOSTA")"
}

fixture() {
  jq -er "$2" "$FIXTURES/$1.json"
}

ate=$((SECONDS + 60))
until [ "$(chama GET /)" != 000 ]; do
  [ "$SECONDS" -lt "$ate" ] || falha "o caixa não responde em $API: ./run.sh está aberto em outro terminal?"
  sleep "$PAUSA"
done
passo "caixa" "respondendo em $API"

# The first login of an operator goes to the cloud; the terminal registers
# itself there on it.
# A refusal is final (retrying a wrong password would lock the login); no
# answer yet is waited for.
TOKEN=""
ate=$((SECONDS + 60))
while :; do
  status=$(chama POST /api/users/login "$(jq -nc --arg u "$LOGIN" --arg p "$SENHA" '{username: $u, password: $p}')")
  case "$status" in
    200) break ;;
    000 | 5??) [ "$SECONDS" -lt "$ate" ] || confere "$status" "login de $LOGIN" ;;
    *) confere "$status" "login de $LOGIN" ;;
  esac
  sleep "$PAUSA"
done
TOKEN=$(campo .token)
passo "login" "operador $LOGIN, sessão aberta"

# The registration starts a sync that brings the company, the catalogue and
# the certificate.
CLIENTE=$(fixture clientes '.entities[0].data')
CAFE=$(fixture produtos '.entities[] | select(.data.codigoBarra != null) | .data.id')
TOMATE=$(fixture produtos '.entities[] | select(.data.codigoProduto == "2004") | .data.id')
REFRI=$(fixture produtos '.entities[] | select(.data.codigoProduto == "3002") | .data.id')
DINHEIRO=$(fixture pagamentos '.entities[] | select(.data.tipoPagamento == "DINHEIRO") | .data')
espera 120 GET "/api/produtos/$REFRI" && espera 60 GET /api/config ||
  falha "os cadastros da empresa não chegaram ao caixa: $(head -c 600 "$RESPOSTA")"
passo "cadastros" "$(jq -r .config.nome "$RESPOSTA" 2>/dev/null || true): empresa e catálogo sincronizados"

confere "$(chama POST /api/pedidos "$(jq -nc --argjson c "$CLIENTE" \
  '{pedido: {pessoa: {id: $c.id, nome: $c.name, cpfCnpj: $c.cpfCnpj}}}')")" "abrir a venda"
VENDA=$(campo .pedido.id)
LOCAL=$(campo .pedido.localId)
passo "venda" "$LOCAL aberta para $(jq -r .name <<<"$CLIENTE") (CPF $(jq -r .cpfCnpj <<<"$CLIENTE"))"

for linha in "$CAFE 1" "$TOMATE 0.75" "$REFRI 2"; do
  read -r produto quantidade <<<"$linha"
  confere "$(chama POST "/api/pedidos/$VENDA/produtos" "$(jq -nc --arg p "$produto" --argjson q "$quantidade" \
    '{product: {produtoId: $p, quantidade: $q}}')")" "incluir o produto $produto"
  item=$(jq -c --arg p "$produto" '[.pedido.produtos[] | select(.produtoId == $p)] | last' "$RESPOSTA")
  [ "$item" != null ] || falha "o produto $produto não entrou na venda: $(head -c 600 "$RESPOSTA")"
  passo "item" "$(jq -r '.nome' <<<"$item") $(jq -r '.quantidade' <<<"$item") $(jq -r '.un' <<<"$item") = $(reais "$(jq -r '.valorTotal' <<<"$item")")"
done
TOTAL=$(campo .pedido.valorTotal)
passo "total" "$(reais "$TOTAL")"

# Cash above the total: the change comes back and the sale closes.
PAGO=$(jq -n --argjson t "$TOTAL" '(($t / 10 | floor) + 1) * 10')
confere "$(chama POST "/api/pedidos/$VENDA/payments" "$(jq -nc --argjson f "$DINHEIRO" --argjson v "$PAGO" \
  '{payments: [{formaPagamentoId: $f.id, formaPagamentoNome: $f.nome, tipoPagamento: $f.tipoPagamento, valorPago: $v}]}')")" \
  "pagar em dinheiro"
[ "$(campo .pedido.situacao)" = FECHADO ] || falha "a venda não fechou: $(head -c 600 "$RESPOSTA")"
# What was handed over less what the payment settled.
TROCO=$(jq -r '[.pedido.pagamentos[] | .valorPago - .valorLiquido] | add' "$RESPOSTA")
passo "pagamento" "dinheiro $(reais "$PAGO"), troco $(reais "$TROCO"); venda $LOCAL fechada"

confere "$(chama POST /api/pedidos/envia-nfe "$(jq -nc --arg id "$VENDA" '{ids: [$id], tipo: "nfce"}')")" "emitir a NFC-e"
NOTA=$(campo .pedido.nfceId)
NUMERO=$(campo .pedido.nfceNumero)
SERIE=$(campo .pedido.nfceSerie)
CHAVE=$(campo .pedido.nfceChave)
SITUACAO=$(campo .pedido.nfceSituacao)
FORMA=$(campo .pedido.nfceFormaEmissao)
[ "$FORMA" = cont ] || falha "a NFC-e não saiu em contingência (forma $FORMA)"
passo "nfc-e" "número $NUMERO série $SERIE, $SITUACAO em contingência, chave $CHAVE"

# The DANFCE in HTML (its QR code inline), once the certificate has arrived.
espera 60 POST /api/nfce/danfe "$(jq -nc --arg id "$NOTA" '{ids: [$id], danfeTipo: "DANFE_TIPO_HTML"}')" ||
  falha "DANFCE da NFC-e $NUMERO: $(head -c 600 "$RESPOSTA")"
DANFCE="$DEMO_DIR/danfce-$NUMERO.html"
jq -er '.danfeResponseList[0].danfeData' "$RESPOSTA" >"$DANFCE" || falha "DANFCE vazio: $(head -c 600 "$RESPOSTA")"
confere "$(chama GET "/api/pedidos/$VENDA/dfe/danfe/nfce")" "imprimir a NFC-e da venda"
QRCODE=$(jq -er '.response.data | fromjson | .qrcode' "$RESPOSTA") ||
  falha "impressão da venda sem QR code: $(head -c 600 "$RESPOSTA")"
passo "qr code" "$QRCODE"
passo "danfce" "$DANFCE"

# Sync now, until the demo cloud holds both.
ate=$((SECONDS + 90))
while :; do
  confere "$(chama POST /api/pdv/sync/now '{}')" "sincronizar"
  curl -sS --noproxy '*' --max-time 10 -o "$RESPOSTA" "$NUVEM/__fake/state" ||
    falha "a nuvem de demonstração não responde em $NUVEM"
  if jq -e --arg l "$LOCAL" --arg n "$NOTA" \
    '.pedidos[$l].nfceId == $n and (.records.nfes[$n] != null)' "$RESPOSTA" >/dev/null; then
    break
  fi
  [ "$SECONDS" -lt "$ate" ] || falha "a nuvem de demonstração não recebeu a venda $LOCAL e a NFC-e $NUMERO"
  sleep 0.5
done
passo "nuvem" "venda $LOCAL ($(jq -r --arg l "$LOCAL" '.pedidos[$l].id' "$RESPOSTA")) e NFC-e $NUMERO recebidas"

echo "venda $LOCAL fechada, NFC-e $NUMERO série $SERIE emitida em contingência, enviada à nuvem de demonstração"
