#!/usr/bin/env bash
# Installs what is missing, builds the terminal (Release) and starts it on its
# own default configuration and data folder under ./var.
#   ./run.sh --configure-only   configures the Release build and stops (CI
#                               runs this so a break of it cannot land)
set -euo pipefail
cd "$(dirname "$0")"

CONFIGURE_ONLY=0
for arg in "$@"; do
  case "$arg" in
    --configure-only) CONFIGURE_ONLY=1 ;;
    *) echo "opção desconhecida: $arg" >&2; exit 2 ;;
  esac
done

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDV_BUILD_TESTS=OFF -DDV_BUILD_BENCH=OFF >/dev/null
if [ "$CONFIGURE_ONLY" = 1 ]; then
  exit 0
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target dorvesta

HOME_DIR=${DORVESTA_HOME:-$PWD/var}
mkdir -p "$HOME_DIR"
if [ ! -f "$HOME_DIR/config_dorvesta.yaml" ]; then
  cp config/config_dorvesta.example.yaml "$HOME_DIR/config_dorvesta.yaml"
  chmod 600 "$HOME_DIR/config_dorvesta.yaml"
  echo "configuração padrão criada em $HOME_DIR/config_dorvesta.yaml"
fi
export PDV_FRONTEND_DIR=${PDV_FRONTEND_DIR:-$PWD/frontend}
BINARY="$PWD/$BUILD_DIR/backend/dorvesta"
cd "$HOME_DIR"
echo "Dorvesta: configuração $HOME_DIR/config_dorvesta.yaml, dados em $HOME_DIR/data"
echo "API HTTP em http://localhost:${HTTP_PORT:-8081}, gRPC em localhost:${GRPC_PORT:-50052} (Ctrl+C encerra)"
exec env CONFIG_FILE="$HOME_DIR/config_dorvesta.yaml" "$BINARY"
