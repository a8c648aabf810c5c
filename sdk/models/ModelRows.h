// Gathering the model table's static rows: each model group keeps its rows beside its
// classes (sdk/models/<group>.h) and the model list (ModelList.cpp) joins the groups in one
// fixed order.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "sdk/usb/ModelTable.h"

template <std::size_t... N>
constexpr auto JoinRows(const ModelRow (&... groups)[N]) {
  std::array<ModelRow, (N + ...)> out{};
  std::size_t at = 0;
  ((std::copy(std::begin(groups), std::end(groups), out.begin() + at), at += N), ...);
  return out;
}
