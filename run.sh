#!/usr/bin/env bash
# Installs what is missing, builds the terminal (Release) and starts it on its
# own configuration and data folder under ./var.
#
# Until a cloud of its own is configured (no var/config_dorvesta.yaml yet, or
# its pdv.cloud_url still the example's) it opens a demonstration shop: the
# stand-in cloud on loopback, seeded from config/demo/, with the terminal
# pointed at it; scripts/demo-venda.sh then rings up a sale. A configuration
# that names another cloud starts the terminal alone.
#
#   ./run.sh                    builds and starts
#   ./run.sh --reset-demo       asks, then wipes the demonstration (var/demo,
#                               the terminal's data and its configuration) and
#                               starts a new one
#   ./run.sh --configure-only   configures the Release build and stops (CI
#                               runs this so a break of it cannot land)
#
# Environment: BUILD_DIR is the build folder (build-release; relative to the
# checkout unless absolute); DORVESTA_BIN and FAKECLOUD_BIN run programs
# already built (nothing is installed or built); DORVESTA_HOME replaces ./var;
# DORVESTA_DEMO_PORTA is the demo cloud's port when a demo is made (8082; 0:
# the one the system gives its first start, kept from then on);
# HTTP_PORT and GRPC_PORT the terminal's ports.
set -euo pipefail
cd "$(dirname "$0")"

CONFIGURE_ONLY=0
RESET_DEMO=0
for arg in "$@"; do
  case "$arg" in
    --configure-only) CONFIGURE_ONLY=1 ;;
    --reset-demo) RESET_DEMO=1 ;;
    *)
      echo "opção desconhecida: $arg (use --reset-demo ou --configure-only)" >&2
      exit 2
      ;;
  esac
done

if [ "$CONFIGURE_ONLY" = 1 ] || [ -z "${DORVESTA_BIN:-}" ]; then
  ./scripts/install-deps.sh
  BUILD_DIR=${BUILD_DIR:-build-release}
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DDV_BUILD_TESTS=OFF -DDV_BUILD_BENCH=OFF >/dev/null
  if [ "$CONFIGURE_ONLY" = 1 ]; then
    exit 0
  fi
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target dorvesta fakecloud
  # An absolute build folder is taken as it is; a relative one is the checkout's.
  case "$BUILD_DIR" in
    /*) ;;
    *) BUILD_DIR="$PWD/$BUILD_DIR" ;;
  esac
  DORVESTA_BIN="$BUILD_DIR/backend/dorvesta"
  FAKECLOUD_BIN="$BUILD_DIR/tools/fakecloud/fakecloud"
fi
FAKECLOUD_BIN=${FAKECLOUD_BIN:-$(dirname "$DORVESTA_BIN")/../tools/fakecloud/fakecloud}

HOME_DIR=${DORVESTA_HOME:-$PWD/var}
mkdir -p "$HOME_DIR"
HOME_DIR=$(cd "$HOME_DIR" && pwd)
CONFIG="$HOME_DIR/config_dorvesta.yaml"
export PDV_FRONTEND_DIR=${PDV_FRONTEND_DIR:-$PWD/frontend}
# shellcheck source=scripts/demo-nuvem.sh
source scripts/demo-nuvem.sh

if ! demo_ativa; then
  if [ "$RESET_DEMO" = 1 ]; then
    echo "run.sh: $CONFIG aponta para a nuvem $(demo_cloud_url_de "$CONFIG")${PDV_CLOUD_URL:+ (PDV_CLOUD_URL=$PDV_CLOUD_URL)}: --reset-demo só apaga uma demonstração, e nada foi apagado" >&2
    exit 1
  fi
  if [ ! -f "$CONFIG" ]; then
    (umask 077 && cp config/config_dorvesta.example.yaml "$CONFIG")
    echo "configuração padrão criada em $CONFIG"
  fi
  cd "$HOME_DIR"
  echo "Dorvesta: configuração $CONFIG, dados em $HOME_DIR/data"
  echo "API HTTP em http://localhost:${HTTP_PORT:-8081}, gRPC em localhost:${GRPC_PORT:-50052} (Ctrl+C encerra)"
  exec env CONFIG_FILE="$CONFIG" "$DORVESTA_BIN"
fi

# The demonstration: the cloud, then the terminal; Ctrl+C stops the terminal
# first, then the cloud.
if [ "$RESET_DEMO" = 1 ]; then
  demo_apaga
fi
if demo_porta_responde "${HTTP_PORT:-8081}"; then
  demo_falha "um Dorvesta já responde na porta ${HTTP_PORT:-8081} (outro ./run.sh aberto?): feche-o antes"
fi
demo_prepara
trap demo_para_nuvem EXIT
# The cloud first: a demo made on port 0 learns its address from it.
demo_sobe_nuvem
demo_configura
demo_anuncia

echo "Dorvesta: configuração $CONFIG, dados em $HOME_DIR/data"
echo "API HTTP em http://localhost:${HTTP_PORT:-8081}, gRPC em localhost:${GRPC_PORT:-50052} (Ctrl+C encerra)"
# A background program starts with SIGINT ignored; the terminal takes its
# stop signals itself, and this shell passes Ctrl+C and SIGTERM on to it as
# SIGTERM (which also stops a terminal too young to have its handlers). The
# trap comes first: a Ctrl+C while the terminal starts is not lost.
PDV_PID=
PARAR=0
trap 'PARAR=1; [ -z "$PDV_PID" ] || kill -TERM "$PDV_PID" 2>/dev/null || true' INT TERM
(cd "$HOME_DIR" && exec env CONFIG_FILE="$CONFIG" "$DORVESTA_BIN") &
PDV_PID=$!
if [ "$PARAR" = 1 ]; then kill -TERM "$PDV_PID" 2>/dev/null || true; fi
status=0
while kill -0 "$PDV_PID" 2>/dev/null; do
  if wait "$PDV_PID"; then status=0; else status=$?; fi
done
trap - INT TERM
demo_para_nuvem
echo "demonstração encerrada (caixa e nuvem de demonstração parados)"
exit "$status"
