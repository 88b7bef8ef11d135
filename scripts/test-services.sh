#!/usr/bin/env bash
# Real servers the test suite needs, started on loopback in a throwaway folder.
# Sourced by test.sh; exports the addresses the tests read.

start_test_services() {
  DV_TEST_SERVICES_DIR=$(mktemp -d /tmp/dorvesta-services.XXXXXX)
  export DV_TEST_SERVICES_DIR
  start_postgres
}

stop_test_services() {
  if [ -n "${DV_PG_BIN:-}" ] && [ -d "${DV_TEST_SERVICES_DIR:-}/pg" ]; then
    run_as_pg "$DV_PG_BIN/pg_ctl" -D "$DV_TEST_SERVICES_DIR/pg" -m immediate stop >/dev/null 2>&1 || true
  fi
  [ -n "${DV_TEST_SERVICES_DIR:-}" ] && rm -rf "$DV_TEST_SERVICES_DIR"
}

run_as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# PostgreSQL: a private cluster on a free loopback port. Tests that need it
# read DV_TEST_PG_DSN and skip with a message when it is unset.
start_postgres() {
  DV_PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$DV_PG_BIN" ] || [ ! -x "$DV_PG_BIN/initdb" ]; then
    echo "aviso: PostgreSQL não encontrado; testes do PostgreSQL serão pulados"
    return 0
  fi
  export DV_PG_BIN
  local dir="$DV_TEST_SERVICES_DIR/pg"
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres "$DV_TEST_SERVICES_DIR" "$dir"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 55432)
  run_as_pg "$DV_PG_BIN/initdb" -D "$dir" -U dorvesta --auth=trust >/dev/null
  run_as_pg "$DV_PG_BIN/pg_ctl" -D "$dir" -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir" -l "$dir/log" -w start >/dev/null
  export DV_TEST_PG_DSN="host=127.0.0.1 port=$port user=dorvesta dbname=postgres"
}
