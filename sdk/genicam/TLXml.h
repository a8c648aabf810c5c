// The node map of a GenICam device description: the wanted features with their register
// address, length, byte order and kind data, and typed access to them through a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinTypes.h"

namespace genicam {

enum class FeatureKind : uint8_t { String = 1, Integer = 2, Float = 3, Command = 4, Enumeration = 5, Boolean = 6 };

// Feature name -> the kind the description must give it; built once from constant data.
using FeatureTable = std::map<std::string, FeatureKind, std::less<>>;

const FeatureTable& ImageFormatFeatureTable();
const FeatureTable& GrabberStreamFeatureTable();
const FeatureTable& LinkConfigFeatureTable();

struct FeatureNode {
  std::string name;
  FeatureKind kind = FeatureKind::String;
  bool isUnsigned = true;    // information only: typed access never sign-extends
  int32_t littleEndian = 1;  // 1 little-endian register, 0 big-endian
  // False for a constant: a value the description states, with no register to read or write.
  bool hasRegister = false;
  uint64_t address = 0;
  uint32_t length = 0;
  // Integer (value: also a constant's value)
  uint32_t max = 0, min = 0, def = 0, inc = 0, value = 0;
  // Float
  float fmax = 0, fmin = 0, fdef = 0, fvalue = 0;
  // Command
  uint32_t commandValue = 0;
  // Enumeration (def and value above); entry values and names in document order
  std::vector<uint32_t> entryValues;
  std::vector<std::string> entryNames;
  // Boolean
  uint64_t onValue = 1, offValue = 0, boolDef = 0;

  uint32_t EntryCount() const { return uint32_t(entryValues.size()); }
};

// Reads (or writes) count bytes at a device address; on return count holds the bytes
// transferred.
using PortAccess = std::function<HRESULT(uint64_t address, uint8_t* buffer, size_t* count)>;

// How a parse finds what "pValue", "pAddress" and "Def" name: for a name, the first feature
// element of the document with it and that element's Value child, in document order (null
// when there is none). Nodes are the document's property-tree nodes. A parse indexes the
// document once unless it is handed another way (the parse benchmark brings one to compare).
class NameLookup {
 public:
  virtual ~NameLookup() = default;
  // Once, with the document's RegisterDescription node, before the first lookup.
  virtual void Begin(const void* root) = 0;
  virtual const void* Element(std::string_view name) const = 0;
  virtual const void* Value(std::string_view name) const = 0;
};

// Whether an element of a description is a feature ("Integer", "IntReg", "Enumeration", ...).
bool IsFeatureElement(std::string_view element);

class TLXml {
 public:
  TLXml(const std::string& text, const FeatureTable& table, NameLookup* lookup = nullptr);
  virtual ~TLXml();
  TLXml(const TLXml&) = delete;
  TLXml& operator=(const TLXml&) = delete;

  HRESULT status() const { return status_; }
  const FeatureNode* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The name itself when a node has it, else the first node name (in name order) that
  // contains the text, else null.
  const char* ResolveName(std::string_view text) const;
  size_t size() const { return nodes_.size(); }
  const std::map<std::string, FeatureNode, std::less<>>& nodes() const { return nodes_; }

  struct Doc;  // the parsed document while the constructor runs

 protected:
  HRESULT status_ = E_FAIL;

 private:
  void parse(const Doc& doc, const void* element, std::string_view elementName);
  void checkNode(const Doc& doc, FeatureKind kind, const std::string& name, const void* element);

  const FeatureTable& table_;
  std::map<std::string, FeatureNode, std::less<>> nodes_;
};

// Typed access. The node map may be null (E_UNEXPECTED). Reads and writes never sign-extend.
// A constant reads as its value and is not written (E_NOTIMPL).
template <typename T>
HRESULT TLReadIntegral(const PortAccess& read, const TLXml* xml, std::string_view name, T* out, uint64_t offset = 0);
extern template HRESULT TLReadIntegral<uint8_t>(const PortAccess&, const TLXml*, std::string_view, uint8_t*, uint64_t);
extern template HRESULT TLReadIntegral<uint16_t>(const PortAccess&, const TLXml*, std::string_view, uint16_t*, uint64_t);
extern template HRESULT TLReadIntegral<uint32_t>(const PortAccess&, const TLXml*, std::string_view, uint32_t*, uint64_t);
extern template HRESULT TLReadIntegral<int32_t>(const PortAccess&, const TLXml*, std::string_view, int32_t*, uint64_t);
extern template HRESULT TLReadIntegral<uint64_t>(const PortAccess&, const TLXml*, std::string_view, uint64_t*, uint64_t);

HRESULT WriteIntegral(const PortAccess& write, const FeatureNode& node, uint64_t value, uint64_t offset = 0);
HRESULT TLWriteIntegral(const PortAccess& write, const TLXml* xml, std::string_view name, uint64_t value,
                        uint64_t offset = 0);
HRESULT TLWriteCommand(const PortAccess& write, const TLXml* xml, std::string_view name);
HRESULT TLReadString(const PortAccess& read, const TLXml* xml, std::string_view name, std::string& out);
HRESULT TLWriteString(const PortAccess& write, const TLXml* xml, std::string_view name, const char* text);

// Largest string register read or written; longer lengths in a description are refused.
inline constexpr uint32_t kMaxStringRegister = 64u << 10;

}  // namespace genicam
