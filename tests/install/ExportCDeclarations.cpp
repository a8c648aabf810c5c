// Every export and callback type as the library declares it, spelled as C declarations on the
// public header's record names, for a C host that takes each export at the library's type
// (InstallTest.cpp). This file sees the library's own headers, never the public one.
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/api/BackendStart.h"
#include "sdk/api/DeviceControl.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/api/HostInfo.h"
#include "sdk/api/St4Port.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/include/ICam.h"
#include "sdk/pipeline/AwbOnce.h"
#include "sdk/pipeline/Clarity.h"
#include "sdk/usb/LensTable.h"
#include "sdk/usb/UsbId.h"

namespace export_c_decl {

// The public record each library record is to the host.
template <typename T>
struct CRecord;
#define EXPORT_C_RECORD(type, cName)               \
  template <>                                      \
  struct CRecord<type> {                           \
    static constexpr const char* name = cName;     \
  }
EXPORT_C_RECORD(ICam, "struct NembraCam");
EXPORT_C_RECORD(RECT, "NembraRect");
EXPORT_C_RECORD(BITMAPINFOHEADER, "NembraBitmapInfoHeader");
EXPORT_C_RECORD(FrameInfo, "NembraFrameInfo");
EXPORT_C_RECORD(FrameInfoV2, "NembraFrameInfoV2");
EXPORT_C_RECORD(DeviceModel, "NembraModel");
EXPORT_C_RECORD(DeviceListEntry, "NembraDeviceEntry");
EXPORT_C_RECORD(LegacyDeviceListEntry, "NembraLegacyDeviceEntry");
EXPORT_C_RECORD(SelfTrigger, "NembraSelfTrigger");
EXPORT_C_RECORD(LensInfo, "NembraLensInfo");
EXPORT_C_RECORD(AfState, "NembraAfState");
EXPORT_C_RECORD(FocusMotor, "NembraFocusMotor");
#undef EXPORT_C_RECORD

// The C spelling of a type that is neither pointer nor function: C tells int from long and
// long from long long even where they have one size, so each keeps its own name.
template <typename U>
std::string CBaseName() {
  if constexpr (std::is_void_v<U>) return "void";
  else if constexpr (std::is_enum_v<U>) return CBaseName<std::underlying_type_t<U>>();
  else if constexpr (std::is_same_v<U, bool>) return "_Bool";
  else if constexpr (std::is_same_v<U, char>) return "char";
  else if constexpr (std::is_same_v<U, signed char>) return "signed char";
  else if constexpr (std::is_same_v<U, unsigned char>) return "unsigned char";
  else if constexpr (std::is_same_v<U, char16_t>) return "uint_least16_t";
  else if constexpr (std::is_same_v<U, short>) return "short";
  else if constexpr (std::is_same_v<U, unsigned short>) return "unsigned short";
  else if constexpr (std::is_same_v<U, int>) return "int";
  else if constexpr (std::is_same_v<U, unsigned>) return "unsigned int";
  else if constexpr (std::is_same_v<U, long>) return "long";
  else if constexpr (std::is_same_v<U, unsigned long>) return "unsigned long";
  else if constexpr (std::is_same_v<U, long long>) return "long long";
  else if constexpr (std::is_same_v<U, unsigned long long>) return "unsigned long long";
  else if constexpr (std::is_same_v<U, float>) return "float";
  else if constexpr (std::is_same_v<U, double>) return "double";
  else return CRecord<U>::name;
}

template <typename F>
struct CFunction;

// A C declaration of type T around the declarator inner ("" for a parameter's type alone).
template <typename T>
std::string CDecl(const std::string& inner) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_pointer_t<U>;
    const std::string ptr = std::string("*") + (std::is_const_v<T> ? "const " : "") + inner;
    if constexpr (std::is_function_v<P>) return CDecl<P>("(" + ptr + ")");
    else return CDecl<P>(ptr);
  } else if constexpr (std::is_function_v<U>) {
    return CFunction<U>::Decl(inner);
  } else {
    return (std::is_const_v<T> ? "const " : "") + CBaseName<U>() + (inner.empty() ? "" : " " + inner);
  }
}

template <typename R, typename... A>
struct CFunction<R(A...)> {
  static std::string Params(bool variadic) {
    std::vector<std::string> p = {CDecl<A>("")...};
    if (p.empty()) return variadic ? "..." : "void";
    std::string s;
    for (const std::string& x : p) s += (s.empty() ? "" : ", ") + x;
    return variadic ? s + ", ..." : s;
  }
  static std::string Decl(const std::string& inner, bool variadic = false) {
    return CDecl<R>(inner + "(" + Params(variadic) + ")");
  }
};
template <typename R, typename... A>
struct CFunction<R(A...) noexcept> : CFunction<R(A...)> {};
template <typename R, typename... A>
struct CFunction<R(A..., ...)> {
  static std::string Decl(const std::string& inner) { return CFunction<R(A...)>::Decl(inner, true); }
};

}  // namespace export_c_decl

// Export name -> a C declaration of the pointer p of the export's library type.
std::map<std::string, std::string> LibraryExportCDeclarations() {
  using export_c_decl::CDecl;
  std::map<std::string, std::string> m;
#define NEMBRA_EXPORT_NAME(f) m[#f] = CDecl<std::remove_pointer_t<decltype(&f)>*>("p");
#include "NembraExports.inc"
#undef NEMBRA_EXPORT_NAME
  return m;
}

// The header's callback type name -> a C declaration of the pointer q of the type the library
// calls it with.
std::vector<std::pair<std::string, std::string>> LibraryCallbackCDeclarations() {
  using export_c_decl::CDecl;
  return {
      {"NEMBRA_HOTPLUG", CDecl<PHOTPLUG>("q")},
      {"NEMBRA_EVENT_CALLBACK", CDecl<PEVENT_CALLBACK>("q")},
      {"NEMBRA_EVENT_CALLBACK_EX", CDecl<PEVENT_CALLBACK_EX>("q")},
      {"NEMBRA_EXPO_CALLBACK", CDecl<PEXPO_CALLBACK>("q")},
      {"NEMBRA_CHROME_CALLBACK", CDecl<PCHROME_CALLBACK>("q")},
      {"NEMBRA_TEMPTINT_CALLBACK", CDecl<PTEMPTINT_CALLBACK>("q")},
      {"NEMBRA_WHITEBALANCE_CALLBACK", CDecl<PWHITEBALANCE_CALLBACK>("q")},
      {"NEMBRA_BLACKBALANCE_CALLBACK", CDecl<PBLACKBALANCE_CALLBACK>("q")},
      {"NEMBRA_HISTOGRAM_CALLBACK", CDecl<PHISTOGRAM_CALLBACK>("q")},
      {"NEMBRA_HISTOGRAM_CALLBACKV2", CDecl<PHISTOGRAM_CALLBACKV2>("q")},
      {"NEMBRA_DEMOSAIC_CALLBACK", CDecl<PDEMOSAIC_CALLBACK>("q")},
      {"NEMBRA_PROCESS_CALLBACK", CDecl<PPROCESS_CALLBACK>("q")},
      {"NEMBRA_PROGRESS_CALLBACK", CDecl<PPROGRESS_CALLBACK>("q")},
      {"NEMBRA_DATA_CALLBACK_V1", CDecl<PDATA_CALLBACK_V1>("q")},
      {"NEMBRA_DATA_CALLBACK_V2", CDecl<PDATA_CALLBACK_V2>("q")},
      {"NEMBRA_DATA_CALLBACK_V3", CDecl<PDATA_CALLBACK_V3>("q")},
  };
}
