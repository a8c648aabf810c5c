// The image database benchmarks' table: the fixed columns and three user columns of each kind.
#pragma once

#include <utility>
#include <vector>

#include "app/db/DbColumn.h"

namespace db {

inline std::vector<DbColumn> DbBenchColumns() {
  std::vector<DbColumn> c;
  DbAddFixedColumns(c);
  for (auto [name, type] : {std::pair{"Sample", kTypeText}, {"Count", kTypeInt}, {"Weight", kTypeDouble}}) {
    DbColumn col;
    col.name = name;
    col.label = name;
    col.type = type;
    c.push_back(col);
  }
  return c;
}

}  // namespace db
