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

-- The shared key: one row, readable only through the function below. Beside
-- it, HMAC-SHA256's inner and outer padded keys (RFC 2104), so that a check
-- costs two plain SHA-256 digests, and a secret drawn at set-up that blinds
-- the comparison of signatures.
CREATE TABLE IF NOT EXISTS orvantel_rls_chave (
  unica boolean PRIMARY KEY DEFAULT true CHECK (unica),
  chave bytea NOT NULL
);
ALTER TABLE orvantel_rls_chave
  ADD COLUMN IF NOT EXISTS interna bytea,
  ADD COLUMN IF NOT EXISTS externa bytea,
  ADD COLUMN IF NOT EXISTS cega bytea;
REVOKE ALL ON orvantel_rls_chave FROM PUBLIC;

-- The key as a 64-byte block (hashed first when longer), each byte XOR pad.
CREATE OR REPLACE FUNCTION orvantel_rls_bloco(chave bytea, pad integer) RETURNS bytea
  LANGUAGE sql IMMUTABLE STRICT
  SET search_path = pg_catalog, public
AS $$
  SELECT decode(string_agg(lpad(to_hex(get_byte(k.bloco, i) # pad), 2, '0'), '' ORDER BY i), 'hex')
  FROM (SELECT CASE WHEN length(chave) > 64 THEN sha256(chave) ELSE chave END AS curta) c,
       LATERAL (SELECT c.curta || decode(repeat('00', 64 - length(c.curta)), 'hex') AS bloco) k,
       generate_series(0, 63) i
$$;

INSERT INTO orvantel_rls_chave (unica, chave, interna, externa, cega)
  SELECT true, k, orvantel_rls_bloco(k, 54), orvantel_rls_bloco(k, 92), gen_random_bytes(32)
  FROM (SELECT convert_to(:'rls_key', 'UTF8') AS k) nova
  ON CONFLICT (unica) DO UPDATE
    SET chave = EXCLUDED.chave, interna = EXCLUDED.interna, externa = EXCLUDED.externa,
        cega = EXCLUDED.cega;
ALTER TABLE orvantel_rls_chave
  ALTER COLUMN interna SET NOT NULL,
  ALTER COLUMN externa SET NOT NULL,
  ALTER COLUMN cega SET NOT NULL;
DROP FUNCTION IF EXISTS orvantel_rls_iguais(bytea, bytea);

-- Runs once per statement that reads a protected table (the policy's scalar
-- subquery), so it is written for the cost of that one call in a new
-- transaction: no regular expression on the token's shape, no nested call,
-- one read of the key's row, four digests of a few bytes.
--
-- The signatures are compared in time that tells nothing of them: both are
-- first hashed under the secret "cega", so where a plain comparison of the
-- two stops depends on digests nobody outside can compute, not on how much
-- of a forged signature is right.
CREATE OR REPLACE FUNCTION orvantel_rls_orgs() RETURNS text[]
  LANGUAGE plpgsql STABLE SECURITY DEFINER
  SET search_path = pg_catalog, public
AS $$
DECLARE
  partes text[] := string_to_array(current_setting('app.org', true), '|');
  k orvantel_rls_chave;
BEGIN
  IF array_length(partes, 1) IS DISTINCT FROM 3
     OR length(partes[2]) NOT BETWEEN 1 AND 18 OR ltrim(partes[2], '0123456789') <> ''
     OR length(partes[3]) <> 64 OR ltrim(partes[3], '0123456789abcdef') <> ''
     OR partes[2]::bigint < extract(epoch FROM clock_timestamp()) THEN
    RETURN ARRAY[]::text[];
  END IF;
  SELECT * INTO k FROM orvantel_rls_chave c WHERE c.unica;
  IF (sha256(k.cega || sha256(k.externa || sha256(k.interna || convert_to(partes[1] || '|' || partes[2], 'UTF8'))))
        = sha256(k.cega || decode(partes[3], 'hex'))
      AND partes[1] ~ '^(\*|[A-Za-z0-9_-]{1,27}(,[A-Za-z0-9_-]{1,27})*)$') IS NOT TRUE THEN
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
