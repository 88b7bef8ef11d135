# The demonstration shop of ./run.sh: the stand-in cloud (tools/fakecloud) on
# loopback, seeded from the fixtures in config/demo/, and the terminal's
# configuration pointed at it. Sourced by run.sh, which sets:
#   HOME_DIR       the terminal's folder (configuration, data/, demo/)
#   CONFIG         its configuration file
#   FAKECLOUD_BIN  the stand-in cloud program
#
# What a first start makes, in $HOME_DIR/demo (never committed):
#   demo.json                 cloud address, operator, certificate file, password and validity
#   certificado/<arquivo>.pfx the company's A1 certificate (a test CA and leaf made with openssl)
#   certificado/ac-demonstracao.pem   the test CA
#   nuvem.log                 what the demo cloud said
# The folder is built beside its final place and renamed into it whole, so a
# start killed half-way leaves either nothing or a complete demo.

DEMO_DIR="$HOME_DIR/demo"
DEMO_FIXTURES="$PWD/config/demo"
DEMO_PORTA_PADRAO=8082

demo_falha() {
  echo "run.sh: $*" >&2
  exit 1
}

# The cloud address a configuration file names (pdv.cloud_url), quotes and
# trailing comment removed.
demo_cloud_url_de() {
  sed -n 's/^[[:space:]]*cloud_url:[[:space:]]*["'\'']\{0,1\}\([^"'\'' #]*\).*/\1/p' "$1" | head -n 1
}

demo_json() {
  jq -r "$1" "$DEMO_DIR/demo.json"
}

# True when ./run.sh runs the demonstration: no configuration yet, or one
# whose cloud is still the example's or this demo's own. A configuration
# that names any other cloud (or PDV_CLOUD_URL set) is never touched.
demo_ativa() {
  [ -z "${PDV_CLOUD_URL:-}" ] || return 1
  [ -f "$CONFIG" ] || return 0
  local url
  url=$(demo_cloud_url_de "$CONFIG")
  [ "$url" = "$(demo_cloud_url_de config/config_dorvesta.example.yaml)" ] && return 0
  [ -f "$DEMO_DIR/demo.json" ] || return 1
  demo_requer jq
  [ "$url" = "$(demo_json .nuvem)" ]
}

demo_requer() {
  local programa
  for programa in "$@"; do
    command -v "$programa" >/dev/null 2>&1 ||
      demo_falha "$programa não encontrado: a demonstração precisa dele (scripts/install-deps.sh o instala); instale e rode ./run.sh de novo"
  done
}

# Whether anything answers HTTP on a loopback port.
demo_porta_responde() {
  curl -s --noproxy '*' -o /dev/null --max-time 2 "http://127.0.0.1:$1/"
}

# Asks, then removes the demo, the terminal's data and the demo's
# configuration. Only called when demo_ativa holds.
demo_apaga() {
  if demo_porta_responde "${HTTP_PORT:-8081}"; then
    demo_falha "um Dorvesta responde na porta ${HTTP_PORT:-8081}: feche-o (Ctrl+C no ./run.sh dele) antes de apagar a demonstração"
  fi
  echo "Isto apaga a demonstração ($DEMO_DIR), os dados do caixa ($HOME_DIR/data: vendas, notas, caixa e registro na nuvem de demonstração) e $CONFIG."
  local resposta=""
  read -r -p "Apagar tudo e começar de novo? [s/N] " resposta || true
  case "$resposta" in
    s | S | sim | Sim | SIM) ;;
    *) demo_falha "nada foi apagado" ;;
  esac
  rm -rf "$DEMO_DIR" "$HOME_DIR/data" "$CONFIG"
  echo "demonstração apagada: começando uma nova"
}

# var/demo, made once: secrets of this demo and the company's certificate.
demo_prepara() {
  demo_requer jq curl
  # Leftovers of a first start that was killed before its rename.
  rm -rf "$HOME_DIR"/.demo-novo.*
  [ -f "$DEMO_DIR/demo.json" ] && return 0
  demo_requer openssl base64

  # 0: the system chooses the port at the cloud's first start, and the demo
  # keeps it (its terminal registers with that address).
  local porta=${DORVESTA_DEMO_PORTA:-$DEMO_PORTA_PADRAO}
  case "$porta" in
    '' | *[!0-9]*) demo_falha "DORVESTA_DEMO_PORTA inválida: $porta" ;;
  esac
  if [ "$porta" != 0 ] && { [ "$porta" -lt 1024 ] || [ "$porta" -gt 65535 ]; }; then
    demo_falha "DORVESTA_DEMO_PORTA fora de 1024-65535: $porta"
  fi

  echo "preparando a demonstração em $DEMO_DIR (certificado de teste com openssl) ..."
  local novo
  novo=$(mktemp -d "$HOME_DIR/.demo-novo.XXXXXX")
  (
    set -euo pipefail
    umask 077
    cd "$novo"
    mkdir certificado
    cd certificado
    local empresa cnpj senha arquivo validade fim
    empresa=$(jq -r '.entities[] | select(.type == "config") | .data.nome' "$DEMO_FIXTURES/empresa.json")
    cnpj=$(jq -r '.entities[] | select(.type == "config") | .data.cpfCnpj' "$DEMO_FIXTURES/empresa.json")
    senha=$(openssl rand -hex 12)
    # A new name for every demo: the terminal fetches a certificate whose
    # name it does not hold yet.
    arquivo="demonstracao-$(openssl rand -hex 4).pfx"
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
      -keyout ac.key -out ac-demonstracao.pem \
      -subj "/C=BR/O=Dorvesta Demonstracao/CN=AC DE TESTE DORVESTA - SEM VALOR" 2>>"$novo/openssl.log"
    openssl req -newkey rsa:2048 -nodes -sha256 -keyout empresa.key -out empresa.csr \
      -subj "/C=BR/O=Dorvesta Demonstracao/CN=$empresa:$cnpj" 2>>"$novo/openssl.log"
    printf '%s\n' "basicConstraints=critical,CA:FALSE" \
      "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment" \
      "extendedKeyUsage=clientAuth,emailProtection" >empresa.ext
    openssl x509 -req -in empresa.csr -CA ac-demonstracao.pem -CAkey ac.key \
      -set_serial "0x$(openssl rand -hex 8)" -days 730 -sha256 -extfile empresa.ext \
      -out empresa.pem 2>>"$novo/openssl.log"
    SENHA_PFX="$senha" openssl pkcs12 -export -inkey empresa.key -in empresa.pem \
      -certfile ac-demonstracao.pem -name "$empresa" -passout env:SENHA_PFX -out "$arquivo"
    fim=$(openssl x509 -enddate -noout -in empresa.pem)
    validade=$(date -u -d "${fim#notAfter=}" +%Y-%m-%dT%H:%M:%SZ)
    # The keys live only inside the password-protected file.
    rm -f ac.key empresa.key empresa.csr empresa.ext empresa.pem
    cd ..
    rm -f openssl.log
    jq -n --arg nuvem "http://127.0.0.1:$porta" --argjson porta "$porta" \
      --arg login "$(jq -r '.users[0].username' "$DEMO_FIXTURES/operador.json")" \
      --arg senhaOperador "$(openssl rand -hex 6)" \
      --arg arquivo "$arquivo" --arg senha "$senha" --arg validade "$validade" \
      '{nuvem: $nuvem, porta: $porta,
        operador: {login: $login, senha: $senhaOperador},
        certificado: {arquivo: $arquivo, senha: $senha, validade: $validade}}' >demo.json.tmp
    mv demo.json.tmp demo.json
  ) || {
    cat "$novo/openssl.log" >&2 2>/dev/null || true
    rm -rf "$novo"
    demo_falha "não foi possível preparar a demonstração (veja as mensagens acima); rode ./run.sh de novo"
  }
  rm -rf "$DEMO_DIR"
  mv "$novo" "$DEMO_DIR"
}

# The terminal's configuration names the demo cloud: made from the example,
# or an existing one that still names the example's cloud gets the demo's
# (the rest of the file, its session secret included, is kept).
demo_configura() {
  local url origem
  url=$(demo_json .nuvem)
  origem="$CONFIG"
  if [ ! -f "$CONFIG" ]; then
    origem=config/config_dorvesta.example.yaml
  elif [ "$(demo_cloud_url_de "$CONFIG")" = "$url" ]; then
    return 0
  fi
  (
    umask 077
    sed "s#^\([[:space:]]*cloud_url:\).*#\1 $url  \# nuvem de demonstração do ./run.sh#" \
      "$origem" >"$CONFIG.tmp"
  )
  chmod 600 "$CONFIG.tmp"
  mv "$CONFIG.tmp" "$CONFIG"
  echo "configuração $CONFIG aponta para a nuvem de demonstração"
}

demo_controle() {
  curl -sS --noproxy '*' --fail-with-body --max-time 10 -o /dev/null \
    -H 'Content-Type: application/json' --data-binary @- \
    "$(demo_json .nuvem)/__fake/$1" ||
    demo_falha "a nuvem de demonstração recusou a carga de $1"
}

# Everything the cloud holds, loaded again on every start (it keeps nothing
# itself): the operator, the company with its certificate, the catalogue,
# payment methods and customers, and the terminal once it has registered.
demo_semeia() {
  jq --arg senha "$(demo_json .operador.senha)" '.users[].password = $senha' \
    "$DEMO_FIXTURES/operador.json" | demo_controle users
  jq --arg arquivo "$(demo_json .certificado.arquivo)" \
    --arg senha "$(demo_json .certificado.senha)" \
    --arg validade "$(demo_json .certificado.validade)" \
    '(.entities[] | select(.type == "config") | .data.dfe.certificado) =
       {arquivoNome: $arquivo, senha: $senha, validade: $validade}' \
    "$DEMO_FIXTURES/empresa.json" | demo_controle master-data
  local fixture
  for fixture in produtos pagamentos clientes; do
    demo_controle master-data <"$DEMO_FIXTURES/$fixture.json"
  done
  local arquivo
  arquivo=$(demo_json .certificado.arquivo)
  base64 -w 0 "$DEMO_DIR/certificado/$arquivo" |
    jq -R --arg arquivo "$arquivo" \
      '{entities: [{type: "certificado", id: "cert-demo",
                    data: {id: "cert-demo", arquivoNome: $arquivo, conteudo: .}}]}' |
    demo_controle master-data
  local device="$HOME_DIR/data/device.json"
  if [ -f "$device" ] && jq -e '(.deviceId // "") != "" and (.segredo // "") != ""
                                 and (.sequencePrefix // "") != ""' "$device" >/dev/null 2>&1; then
    jq '{terminals: [{id: .deviceId, name: (.deviceName // "Caixa 1"), secret: .segredo,
                      orgId: .orgId, sequencePrefix: .sequencePrefix,
                      nfceSeries: (.serieNfce // 0), state: "active"}]}' "$device" |
      demo_controle terminals
  fi
}

# Starts the demo cloud (NUVEM_PID) and seeds it. Its standard input is a
# pipe held by this shell: the cloud also ends when the shell is killed. A
# demo made on port 0 keeps the port its first start was given.
demo_sobe_nuvem() {
  local porta
  porta=$(demo_json .porta)
  : >"$DEMO_DIR/nuvem.log"
  coproc NUVEM {
    # Ctrl+C reaches the whole group: the cloud waits to be stopped after the terminal.
    trap '' INT
    exec "$FAKECLOUD_BIN" --host 127.0.0.1 --port "$porta" --exit-on-eof 2>>"$DEMO_DIR/nuvem.log"
  }
  local saida=${NUVEM[0]:-} ouvindo="" abriu=1
  if [ -z "$saida" ] || ! read -r -t 15 ouvindo <&"$saida"; then
    abriu=0
  fi
  case "$ouvindo" in
    '' | 0 | *[!0-9]*) abriu=0 ;;
  esac
  if [ "$porta" != 0 ] && [ "$ouvindo" != "$porta" ]; then
    abriu=0
  fi
  if [ "$abriu" = 0 ]; then
    demo_para_nuvem
    if grep -qi "in use\|em uso" "$DEMO_DIR/nuvem.log"; then
      demo_falha "a porta $porta da nuvem de demonstração está em uso por outro programa: feche-o e rode ./run.sh de novo"
    fi
    demo_falha "a nuvem de demonstração não abriu na porta $porta: $(tail -n 3 "$DEMO_DIR/nuvem.log")"
  fi
  if [ "$porta" = 0 ]; then
    (
      umask 077
      jq --argjson porta "$ouvindo" --arg nuvem "http://127.0.0.1:$ouvindo" \
        '.porta = $porta | .nuvem = $nuvem' "$DEMO_DIR/demo.json" >"$DEMO_DIR/demo.json.tmp"
    ) && mv "$DEMO_DIR/demo.json.tmp" "$DEMO_DIR/demo.json" ||
      demo_falha "não foi possível guardar a porta da nuvem de demonstração em $DEMO_DIR/demo.json"
  fi
  demo_semeia
}

demo_para_nuvem() {
  [ -n "${NUVEM_PID:-}" ] || return 0
  kill -TERM "$NUVEM_PID" 2>/dev/null || true
  wait "$NUVEM_PID" 2>/dev/null || true
  NUVEM_PID=""
}

demo_anuncia() {
  echo
  echo "DEMONSTRAÇÃO: nuvem local de teste em $(demo_json .nuvem), empresa de demonstração, notas em homologação"
  echo "  operador: $(demo_json .operador.login)   senha: $(demo_json .operador.senha)"
  echo "  API local do caixa: http://localhost:${HTTP_PORT:-8081}/api (nenhuma tela do caixa instalada)"
  echo "  uma venda com NFC-e: scripts/demo-venda.sh (em outro terminal); Ctrl+C encerra"
  echo
}
