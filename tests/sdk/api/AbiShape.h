// The shape of a type as a C host's compiler sees it at a call: integers by signedness and
// width (char apart), records by a name given to each record of the interface, pointers and
// functions by what they point to, const kept. Two declarations of an export agree when their
// shapes do, whatever the names of their types; a record without a name does not compile.
#pragma once

#include <string>
#include <type_traits>

// Specialised for each record the exports use: static constexpr const char* name.
template <typename T>
struct AbiRecord;

template <typename T>
struct AbiFunction;

template <typename T>
std::string AbiShape() {
  using U = std::remove_cv_t<T>;
  const std::string q = std::is_const_v<T> ? "const " : "";
  if constexpr (std::is_void_v<U>) return q + "void";
  else if constexpr (std::is_same_v<U, char>) return q + "char";
  else if constexpr (std::is_same_v<U, bool>) return q + "bool";
  else if constexpr (std::is_enum_v<U>) return q + AbiShape<std::underlying_type_t<U>>();
  else if constexpr (std::is_integral_v<U>)
    return q + (std::is_signed_v<U> ? "i" : "u") + std::to_string(sizeof(U) * 8);
  else if constexpr (std::is_floating_point_v<U>) return q + "f" + std::to_string(sizeof(U) * 8);
  else if constexpr (std::is_pointer_v<U>) return q + "ptr(" + AbiShape<std::remove_pointer_t<U>>() + ")";
  else if constexpr (std::is_function_v<U>) return AbiFunction<U>::Shape();
  else return q + AbiRecord<U>::name;
}

template <typename R, typename... A>
struct AbiFunction<R(A...)> {
  static std::string Shape() {
    std::string s = "fn(" + AbiShape<R>() + " <- ";
    ((s += AbiShape<A>() + ", "), ...);
    return s + ")";
  }
};
template <typename R, typename... A>
struct AbiFunction<R(A...) noexcept> : AbiFunction<R(A...)> {};
template <typename R, typename... A>
struct AbiFunction<R(A..., ...)> {
  static std::string Shape() { return AbiFunction<R(A...)>::Shape() + "..."; }
};

#define NEMBRA_ABI_RECORD(type, shapeName)         \
  template <>                                      \
  struct AbiRecord<type> {                         \
    static constexpr const char* name = shapeName; \
  }
