-- Row-level security by organisation: the database's side.
--
-- Run once per database by a superuser, with the application's db.rls_key:
--
--   psql "<connection of a superuser>" -v rls_key='<db.rls_key>' -f 11-rls-chave.sql
--
-- A rerun replaces the key. The application's role must not be a superuser
-- nor have BYPASSRLS (the application refuses to start otherwise).
--
-- The application puts a token "orgs|expiry|signature" in the transaction's
-- setting app.org; orvantel_rls_orgs() checks its HMAC-SHA256 signature with
-- the key kept here and its expiry, and answers its organisations (an empty
-- array for a missing, malformed, wrongly signed or expired token). The
-- store calls orvantel_rls_protege() on each table it makes.
\set ON_ERROR_STOP on

CREATE EXTENSION IF NOT EXISTS pgcrypto;

-- The shared key: one row, readable only through the function below.
CREATE TABLE IF NOT EXISTS orvantel_rls_chave (
  unica boolean PRIMARY KEY DEFAULT true CHECK (unica),
  chave bytea NOT NULL
);
REVOKE ALL ON orvantel_rls_chave FROM PUBLIC;
INSERT INTO orvantel_rls_chave (unica, chave) VALUES (true, convert_to(:'rls_key', 'UTF8'))
  ON CONFLICT (unica) DO UPDATE SET chave = EXCLUDED.chave;

-- Whether two signatures are equal, in time that tells nothing of them:
-- both are first passed through an HMAC under a key drawn for this one
-- comparison, so where a plain comparison of the two stops depends on
-- that random key alone, not on how much of a forged signature is right.
CREATE OR REPLACE FUNCTION orvantel_rls_iguais(a bytea, b bytea) RETURNS boolean
  LANGUAGE plpgsql VOLATILE STRICT
  SET search_path = pg_catalog, public
AS $$
DECLARE
  cega bytea := gen_random_bytes(32);
BEGIN
  RETURN length(a) = length(b) AND hmac(a, cega, 'sha256') = hmac(b, cega, 'sha256');
END
$$;

CREATE OR REPLACE FUNCTION orvantel_rls_orgs() RETURNS text[]
  LANGUAGE plpgsql STABLE SECURITY DEFINER
  SET search_path = pg_catalog, public
AS $$
DECLARE
  token text := current_setting('app.org', true);
  partes text[];
  segredo bytea;
BEGIN
  IF token IS NULL OR token = '' THEN
    RETURN ARRAY[]::text[];
  END IF;
  partes := string_to_array(token, '|');
  IF array_length(partes, 1) IS DISTINCT FROM 3
     OR partes[1] !~ '^(\*|[A-Za-z0-9_-]{1,27}(,[A-Za-z0-9_-]{1,27})*)$'
     OR partes[2] !~ '^[0-9]{1,18}$'
     OR partes[3] !~ '^[0-9a-f]{64}$' THEN
    RETURN ARRAY[]::text[];
  END IF;
  SELECT c.chave INTO segredo FROM orvantel_rls_chave c WHERE c.unica;
  IF segredo IS NULL
     OR NOT orvantel_rls_iguais(
          hmac(convert_to(partes[1] || '|' || partes[2], 'UTF8'), segredo, 'sha256'),
          decode(partes[3], 'hex'))
     OR partes[2]::bigint < extract(epoch FROM clock_timestamp()) THEN
    RETURN ARRAY[]::text[];
  END IF;
  RETURN string_to_array(partes[1], ',');
END
$$;
REVOKE ALL ON FUNCTION orvantel_rls_orgs() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION orvantel_rls_orgs() TO PUBLIC;

-- The members that filters read (doc -> 'x', doc ->> 'x') give a value or
-- NULL for any document and never fail, so they leak nothing: marked
-- LEAKPROOF, PostgreSQL may check a filter's conditions on them through the
-- table's indexes ahead of the policy, as it does without it. Otherwise
-- every filtered list reads and sorts all rows of the organisation.
ALTER FUNCTION pg_catalog.jsonb_object_field(jsonb, text) LEAKPROOF;
ALTER FUNCTION pg_catalog.jsonb_object_field_text(jsonb, text) LEAKPROOF;

-- Enables and forces row-level security on a table with one policy for
-- reads and writes: tenant_id among the token's organisations, or the
-- token is "*". Run by the table's owner (the store, as it makes the table).
-- The organisations are read once per statement (a scalar subquery).
CREATE OR REPLACE FUNCTION orvantel_rls_protege(tabela regclass) RETURNS void
  LANGUAGE plpgsql
  SET search_path = pg_catalog, public
AS $$
BEGIN
  EXECUTE format('ALTER TABLE %s ENABLE ROW LEVEL SECURITY', tabela);
  EXECUTE format('ALTER TABLE %s FORCE ROW LEVEL SECURITY', tabela);
  EXECUTE format('DROP POLICY IF EXISTS orvantel_rls_org ON %s', tabela);
  EXECUTE format(
    'CREATE POLICY orvantel_rls_org ON %s'
    ' USING (tenant_id = ANY ((SELECT orvantel_rls_orgs())::text[]) OR (SELECT orvantel_rls_orgs()) = ARRAY[''*'']::text[])'
    ' WITH CHECK (tenant_id = ANY ((SELECT orvantel_rls_orgs())::text[]) OR (SELECT orvantel_rls_orgs()) = ARRAY[''*'']::text[])',
    tabela);
END
$$;
