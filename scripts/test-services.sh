#!/usr/bin/env bash
# Real servers the test suite needs, started on loopback in a throwaway folder.
# Sourced by test.sh; exports the addresses the tests read:
#   DV_TEST_PG_DSN      a superuser of a private PostgreSQL cluster
#   DV_TEST_REDIS_ADDR  "127.0.0.1:port" of a private redis-server
#   DV_TEST_PUBSUB_EMULATOR_HOST  "127.0.0.1:port" of a private Pub/Sub
#                       emulator (the one of the machine's cloud SDK, which
#                       install-deps.sh cannot install)
# With CI set, a server that does not start fails the script (and a test that
# then finds no variable fails naming it); elsewhere the tests that need it
# are skipped with that message.

start_test_services() {
  DV_TEST_SERVICES_DIR=$(mktemp -d /tmp/dorvesta-services.XXXXXX)
  export DV_TEST_SERVICES_DIR
  start_postgres || service_missing "PostgreSQL" || return 1
  start_redis || service_missing "Redis" || return 1
  start_pubsub_emulator || service_missing "o emulador do Pub/Sub" || return 1
  return 0
}

stop_test_services() {
  if [ -n "${DV_PUBSUB_PID:-}" ]; then
    kill "$DV_PUBSUB_PID" 2>/dev/null || true
    wait "$DV_PUBSUB_PID" 2>/dev/null || true
  fi
  if [ -n "${DV_REDIS_PID:-}" ]; then
    kill "$DV_REDIS_PID" 2>/dev/null || true
    wait "$DV_REDIS_PID" 2>/dev/null || true
  fi
  if [ -n "${DV_PG_BIN:-}" ] && [ -d "${DV_TEST_SERVICES_DIR:-}/pg" ]; then
    run_as_pg "$DV_PG_BIN/pg_ctl" -D "$DV_TEST_SERVICES_DIR/pg" -m immediate stop >/dev/null 2>&1 || true
  fi
  [ -n "${DV_TEST_SERVICES_DIR:-}" ] && rm -rf "$DV_TEST_SERVICES_DIR"
  return 0
}

# In CI a missing server is a failure; elsewhere a warning.
service_missing() {
  if [ -n "${CI:-}" ]; then
    echo "erro: $1 não iniciou; os testes que dependem dele não podem rodar no CI" >&2
    return 1
  fi
  echo "aviso: $1 não iniciou; os testes que dependem dele serão pulados" >&2
  return 0
}

run_as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# PostgreSQL: a private cluster on a free loopback port (UTF-8, C collation).
start_postgres() {
  DV_PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$DV_PG_BIN" ] || [ ! -x "$DV_PG_BIN/initdb" ]; then
    echo "PostgreSQL não encontrado (scripts/install-deps.sh o instala)" >&2
    return 1
  fi
  export DV_PG_BIN
  local dir="$DV_TEST_SERVICES_DIR/pg"
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres "$DV_TEST_SERVICES_DIR" "$dir"
  local port
  port=$(free_port) || return 1
  run_as_pg "$DV_PG_BIN/initdb" -D "$dir" -U dorvesta --auth=trust --encoding=UTF8 --locale=C >/dev/null || return 1
  run_as_pg "$DV_PG_BIN/pg_ctl" -D "$dir" -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off -c max_connections=300" -l "$dir/log" -w start >/dev/null || return 1
  export DV_TEST_PG_DSN="host=127.0.0.1 port=$port user=dorvesta dbname=postgres"
}

# Redis: a private redis-server on a free loopback port, nothing kept on disk.
start_redis() {
  local bin
  bin=$(command -v redis-server) || { echo "redis-server não encontrado (scripts/install-deps.sh o instala)" >&2; return 1; }
  local dir="$DV_TEST_SERVICES_DIR/redis"
  mkdir -p "$dir"
  local port
  port=$(free_port) || return 1
  "$bin" --bind 127.0.0.1 --port "$port" --dir "$dir" --save "" --appendonly no \
    --daemonize no --logfile "$dir/log" &
  DV_REDIS_PID=$!
  local i
  for i in $(seq 1 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      export DV_TEST_REDIS_ADDR="127.0.0.1:$port"
      return 0
    fi
    kill -0 "$DV_REDIS_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "redis-server não respondeu na porta $port" >&2
  return 1
}

# Pub/Sub: the cloud SDK's emulator (java) on a free loopback port, its data
# in the throwaway folder. It answers REST on the same port.
DV_PUBSUB_EMULATOR_BIN=${DV_PUBSUB_EMULATOR_BIN:-/usr/lib/google-cloud-sdk/platform/pubsub-emulator/bin/cloud-pubsub-emulator}
start_pubsub_emulator() {
  if [ ! -x "$DV_PUBSUB_EMULATOR_BIN" ]; then
    echo "emulador do Pub/Sub não encontrado em $DV_PUBSUB_EMULATOR_BIN" >&2
    return 1
  fi
  command -v java >/dev/null || { echo "java não encontrado (o emulador do Pub/Sub precisa dele)" >&2; return 1; }
  local dir="$DV_TEST_SERVICES_DIR/pubsub"
  mkdir -p "$dir"
  local port
  port=$(free_port) || return 1
  # The launcher execs the JVM: this pid is the emulator itself.
  "$DV_PUBSUB_EMULATOR_BIN" --host=127.0.0.1 --port="$port" >"$dir/log" 2>&1 &
  DV_PUBSUB_PID=$!
  local i
  for i in $(seq 1 300); do
    if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/v1/projects/dorvesta-teste/topics"; then
      export DV_TEST_PUBSUB_EMULATOR_HOST="127.0.0.1:$port"
      return 0
    fi
    kill -0 "$DV_PUBSUB_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "o emulador do Pub/Sub não respondeu na porta $port" >&2
  return 1
}
