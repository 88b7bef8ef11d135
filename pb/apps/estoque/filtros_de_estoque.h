// The list fields that batches and serial numbers share (product ids, stock
// ids, statuses) as conditions of the request's filter.
#pragma once

#include <string>
#include <vector>

#include "filter/builders.h"

namespace dv::estoque {

template <typename ListRequest, typename NomeDoStatus>
filter::Builder FiltrosDeEstoque(ListRequest& r, NomeDoStatus nome) {
  filter::Builder b(r.mutable_filter());
  if (!r.product_ids().empty()) {
    b.InStrings("productId", {r.product_ids().begin(), r.product_ids().end()});
  }
  if (!r.stock_ids().empty()) b.InStrings("stockId", {r.stock_ids().begin(), r.stock_ids().end()});
  if (!r.statuses().empty()) {
    std::vector<std::string> nomes;
    for (int st : r.statuses()) nomes.push_back(nome(st));
    b.InStrings("status", nomes);
  }
  return b;
}

}  // namespace dv::estoque
