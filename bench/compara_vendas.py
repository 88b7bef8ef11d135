#!/usr/bin/env python3
"""Compares the sales documents two programs stored for the same road.

    compara_vendas.py antes.db depois.db [colecao ...]

Each file is a copy of a terminal's store left by nfce_bench with
DV_BENCH_COPIA_VENDAS after the same run of BM_EstradaDaVendaPeloServidor
(the same sales, lines and payments in the same order). The documents of
each collection (the sales and the cash movements unless named), and
the sales' rows of the queue for the cloud, are taken in the order they were
written and compared as stored, byte for byte, once the values that differ
between any two runs are put in place: ids made at random (replaced by the
order they first appear in, so references between documents still count)
and times of the clock. Exits 1 on the first difference, with both texts.
"""
import re
import sqlite3
import sys

ID = re.compile(r'"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[0-9A-Za-z]{27})"')
TEMPO = re.compile(r'"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)"')
# Keys whose values are of the clock or the run (access keys carry the date
# and a random code; a note's number of protocol, the hour).
CHAVES_DA_HORA = re.compile(
    r'"([A-Za-z]*(?:[Cc]have|UrlDanfe|QrCode)|codigoNumerico|protocolo|digestValue)":"[^"]*"')


def documentos(caminho, colecoes):
    banco = sqlite3.connect(f"file:{caminho}?mode=ro", uri=True)
    tabelas = [
        nome for (nome,) in banco.execute("SELECT name FROM sqlite_master WHERE type = 'table'")
        if {"id", "collection", "doc"} <= {c[1] for c in banco.execute(f'PRAGMA table_info("{nome}")')}
    ]
    docs = []
    # The queue rows of the sales, as the cloud will get them.
    docs += banco.execute(
        "SELECT 'fila ' || entity_type || ' ' || operation || ' ' || entity_id, payload "
        "FROM sync_queue WHERE entity_type = 'pedido' ORDER BY rowid").fetchall()
    for tabela in tabelas:
        marcas = ",".join("?" * len(colecoes))
        docs += banco.execute(
            f'SELECT collection, doc FROM "{tabela}" WHERE collection IN ({marcas}) '
            "AND deleted_at IS NULL ORDER BY rowid", colecoes).fetchall()
    return docs


def normaliza(texto, vistos):
    texto = CHAVES_DA_HORA.sub(lambda m: f'"{m.group(1)}":"<hora>"', texto)
    texto = TEMPO.sub('"<tempo>"', texto)

    def troca(m):
        return '"<id%d>"' % vistos.setdefault(m.group(1), len(vistos) + 1)

    return ID.sub(troca, texto)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    colecoes = sys.argv[3:] or ["venda_pedido", "financeiro_movimentocaixa"]
    antes, depois = documentos(sys.argv[1], colecoes), documentos(sys.argv[2], colecoes)
    if len(antes) != len(depois):
        print(f"{len(antes)} documentos antes, {len(depois)} depois")
        return 1
    vistos_a, vistos_d = {}, {}
    for i, ((ca, a), (cd, d)) in enumerate(zip(antes, depois)):
        na, nd = normaliza(a, vistos_a), normaliza(d, vistos_d)
        if ca != cd or na != nd:
            print(f"documento {i + 1} ({ca}) difere:\n--- antes\n{na}\n--- depois\n{nd}")
            return 1
    print(f"{len(antes)} documentos iguais byte a byte ({', '.join(colecoes)}), "
          f"{len(vistos_a)} ids e os tempos postos no lugar")
    return 0


if __name__ == "__main__":
    sys.exit(main())
