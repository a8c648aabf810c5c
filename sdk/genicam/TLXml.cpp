/*
 * Turns the XML text of a device description into a map of the features a table asks for, then
 * reads and writes those features as device registers through a port the caller supplies. The
 * constructor builds a property tree, indexes its named elements and walks it: parse picks the
 * wanted elements, and checkNode resolves each one to a register or a constant and drops those
 * that need a register but have none. The tree and the index end with the constructor, so the
 * nodes hold copies. The map does not change afterwards; the typed access functions look a node up
 * by name, check it and convert its bytes.
 */
#include "sdk/genicam/TLXml.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "sdk/base/Log.h"
#include "sdk/genicam/Unzip.h"

namespace genicam {

using boost::property_tree::ptree;

// Built on first use and kept until the program ends. TLXml stores a reference to its table, not a
// copy, so a table passed to it has to live at least that long.
const FeatureTable& ImageFormatFeatureTable() {
  static const FeatureTable t = {{"PixelFormat", FeatureKind::Enumeration},
                                 {"Width", FeatureKind::Integer},
                                 {"Height", FeatureKind::Integer},
                                 {"DeviceTapGeometry", FeatureKind::Enumeration}};
  return t;
}

const FeatureTable& GrabberStreamFeatureTable() {
  static const FeatureTable t = {{"CLPixelFormat", FeatureKind::Enumeration},
                                 {"CLPixelWidth", FeatureKind::Integer},
                                 {"CLPixelHeight", FeatureKind::Integer},
                                 {"CLTapConfiguration", FeatureKind::Enumeration},
                                 {"SelectAreaGeometry", FeatureKind::Enumeration},
                                 {"CLCameraType", FeatureKind::Enumeration},
                                 {"CxpCtrlPktPayloadSize", FeatureKind::Integer}};
  return t;
}

const FeatureTable& LinkConfigFeatureTable() {
  static const FeatureTable t = {{"CLLinkConfiguration", FeatureKind::Enumeration},
                                 {"CxpLinkConfiguration", FeatureKind::Enumeration}};
  return t;
}

namespace {

// Deeper documents are refused before the XML reader (which recurses per level) sees them.
constexpr int kMaxXmlDepth = 256;

// A kind can be spelled by up to two element names; an unused slot is null, and the loops over
// names test for that.
struct KindElements {
  FeatureKind kind;
  const char* names[2];
};
// Both Accepts and IsFeatureElement read this table. Adding a name here also stops parse and the
// index from descending into elements of that name, since they treat a feature element as a leaf.
constexpr KindElements kKindElements[] = {
    {FeatureKind::String, {"StringReg", "String"}},  {FeatureKind::Integer, {"Integer", "IntReg"}},
    {FeatureKind::Float, {"Float", "FloatReg"}},     {FeatureKind::Command, {"Command", nullptr}},
    {FeatureKind::Enumeration, {"Enumeration", nullptr}}, {FeatureKind::Boolean, {"Boolean", nullptr}},
};

bool Accepts(FeatureKind kind, std::string_view name) {
  for (const KindElements& k : kKindElements)
    if (k.kind == kind)
      for (const char* n : k.names)
        if (n && name == n) return true;
  return false;
}

// The kinds whose value is an integer held in a register. They get a byte order and sign, and
// checkNode holds them to lengths of 1, 2, 4 or 8 bytes; String and Float are outside these rules.
bool IsRegisterKind(FeatureKind k) {
  return k == FeatureKind::Integer || k == FeatureKind::Command || k == FeatureKind::Enumeration ||
         k == FeatureKind::Boolean;
}

// Returns the first child with the key, in document order. The pointer leads into the tree, so it
// is good only while the tree lives unchanged.
const ptree* Child(const ptree& e, std::string_view key) {
  for (const auto& c : e)
    if (c.first == key) return &c.second;
  return nullptr;
}

// Boost's XML reader gathers an element's attributes under a child named "<xmlattr>", which is
// absent when the element has none.
const std::string* Attribute(const ptree& e, std::string_view key) {
  const ptree* attrs = Child(e, "<xmlattr>");
  if (!attrs) return nullptr;
  const ptree* a = Child(*attrs, key);
  return a ? &a->data() : nullptr;
}

// Unsigned with automatic base, at most max: stops at the first character that does not
// fit, no digits gives 0, values beyond max give max; a minus sign negates modulo max + 1.
uint64_t ParseUnsigned(const std::string& s, uint64_t max) {
  const char* p = s.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // The sign is taken off by hand because strtoull would negate in 64 bits: "-2" with a 32-bit max
  // would then exceed max and become 0xFFFFFFFF, whereas here it gives 0xFFFFFFFE.
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix decide: "0x10" is 16, "010" is octal 8 and "10" is ten.
  const unsigned long long v = std::strtoull(p, &end, 0);
  if (end == p) return 0;
  if (errno == ERANGE || v > max) return max;
  // Masking with max equals arithmetic modulo max + 1 only when max is all one bits, as both
  // callers' limits are.
  return neg ? (0 - uint64_t(v)) & max : uint64_t(v);
}

uint32_t ParseU32(const std::string& s) { return uint32_t(ParseUnsigned(s, 0xFFFFFFFFu)); }
// A missing element counts as 0, so callers can pass the result of Child without testing it.
uint32_t ParseU32(const ptree* e) { return e ? ParseU32(e->data()) : 0; }
uint64_t ParseU64(const ptree* e) { return e ? ParseUnsigned(e->data(), ~uint64_t(0)) : 0; }

// Text that does not start with a number gives 0 and does not throw.
float ParseReal(const std::string& s) { return float(std::strtod(s.c_str(), nullptr)); }

// Rough nesting depth of the text: counts open tags, skipping declarations, comments and
// quoted attribute values. Over-counting only refuses more.
bool DepthWithin(const std::string& text, int limit) {
  // Example: in "<a><b/><c></c></a>" the depth goes 1 at a, stays 1 at the self-closing b, reaches
  // 2 at c and falls back to 0.
  int depth = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '<') continue;
    if (i + 1 < n && (text[i + 1] == '?' || text[i + 1] == '!')) continue;
    if (i + 1 < n && text[i + 1] == '/') {
      // Held at zero so that stray closing tags cannot build up a negative depth that later
      // opening tags would hide behind.
      if (depth > 0) --depth;
      continue;
    }
    char quote = 0;
    size_t j = i + 1;
    for (; j < n; ++j) {
      // Inside quotes only the matching quote counts; a '>' in an attribute value must not be
      // taken for the end of the tag.
      if (quote) {
        if (text[j] == quote) quote = 0;
      } else if (text[j] == '"' || text[j] == '\'') {
        quote = text[j];
      } else if (text[j] == '>') {
        break;
      }
    }
    // The tag never closes, so no further tag can be counted; judging such text is left to the XML
    // reader.
    if (j >= n) break;
    if (text[j - 1] != '/' && ++depth > limit) return false;
    i = j;
  }
  return true;
}

// The names of the document, indexed in one pass: the first feature element per name and the
// first such element's Value child.
class IndexLookup : public NameLookup {
 public:
  // The pointer must be a ptree node, since the interface carries it as void and the cast is
  // unchecked.
  void Begin(const void* root) override { Index(*static_cast<const ptree*>(root)); }
  const void* Element(std::string_view name) const override {
    auto it = elements_.find(name);
    return it == elements_.end() ? nullptr : it->second;
  }
  const void* Value(std::string_view name) const override {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : it->second;
  }

 private:
  void Index(const ptree& e) {
    for (const auto& c : e) {
      // Only containers are descended into. Whatever lies inside a feature element, such as an
      // enumeration's entries, is not indexed under its own name.
      if (!IsFeatureElement(c.first)) {
        Index(c.second);
        continue;
      }
      const std::string* name = Attribute(c.second, "Name");
      if (!name) continue;
      // emplace leaves an existing key alone, so with duplicate names the first element in
      // document order stays.
      elements_.emplace(*name, &c.second);
      if (const ptree* v = Child(c.second, "Value")) values_.emplace(*name, v);
    }
  }

  // The keys are views of the Name attributes inside the tree, not copies. The tree must outlive
  // the index and must not be modified while it is in use.
  std::unordered_map<std::string_view, const ptree*> elements_;
  std::unordered_map<std::string_view, const ptree*> values_;
};

}  // namespace

bool IsFeatureElement(std::string_view name) {
  for (const KindElements& k : kKindElements)
    for (const char* n : k.names)
      if (n && name == n) return true;
  return false;
}

// Wraps the lookup and restores the ptree type that the interface hides, so the header needs no
// Boost include. A lookup passed in from outside must return nodes of this same tree type.
struct TLXml::Doc {
  const NameLookup* lookup = nullptr;

  const ptree* Element(std::string_view name) const { return static_cast<const ptree*>(lookup->Element(name)); }
  const ptree* Value(std::string_view name) const { return static_cast<const ptree*>(lookup->Value(name)); }
};

namespace {

// A pValue chain longer than this names no register.
constexpr int kMaxValueChain = 8;

// Address, length, byte order and sign of a feature element or of its pValue target. True
// when the element names a register: an Address, or a pAddress that resolves.
bool ReadRegister(const TLXml::Doc& doc, FeatureNode& node, const ptree& e) {
  bool named = false;
  for (const auto& c : e) {
    if (c.first != "Address") continue;
    // Addresses add up: two Address elements of 0x100 and 0x20 give 0x120, and a pAddress value is
    // added on top. Text with no number makes stoull throw, which ends the whole parse in the
    // constructor's handler.
    node.address += std::stoull(c.second.data(), nullptr, 0);
    named = true;
  }
  if (const ptree* pa = Child(e, "pAddress")) {
    // Resolves only when the named feature element has a constant Value; an address that comes
    // from a formula finds nothing here and does not name a register.
    if (const ptree* v = doc.Value(pa->data())) {
      node.address += std::stoull(v->data(), nullptr, 0);
      named = true;
    }
  }
  // Length, byte order and sign are overwritten only when the element states them, so a pValue
  // target can fill in what the feature itself left open.
  if (node.kind != FeatureKind::Float)
    if (const ptree* len = Child(e, "Length")) node.length = ParseU32(len);
  if (IsRegisterKind(node.kind)) {
    // "Endianess" is the spelling used by the description format; correcting it would make the
    // lookup miss. Any text other than the two known values keeps the order set before.
    if (const ptree* en = Child(e, "Endianess")) {
      if (en->data() == "BigEndian")
        node.littleEndian = 0;
      else if (en->data() == "LittleEndian")
        node.littleEndian = 1;
    }
    if (const ptree* sg = Child(e, "Sign")) node.isUnsigned = sg->data() != "Signed";
  }
  return named;
}

}  // namespace

TLXml::TLXml(const std::string& text, const FeatureTable& table, NameLookup* lookup) : table_(table) {
  // Stays a failure until the last step, so an early return or an exception leaves status()
  // reporting E_FAIL. Nodes stored before an exception remain in the map, so callers should go by
  // the status.
  status_ = E_FAIL;
  try {
    if (text.size() > kMaxDescriptionBytes) throw std::runtime_error("too large");
    // Has to come before read_xml, because a stack overflow in the recursive reader could not be
    // caught below.
    if (!DepthWithin(text, kMaxXmlDepth)) throw std::runtime_error("nesting too deep");
    ptree doc;
    std::istringstream in(text);
    boost::property_tree::read_xml(in, doc, boost::property_tree::xml_parser::no_comments);
    if (LogDebugOn()) LogPrint("%s: read xml ok", "TLXml");
    const ptree* root = Child(doc, "RegisterDescription");
    if (!root) return;
    // Declared after the tree so that it is destroyed first; its keys point into the tree.
    IndexLookup index;
    if (!lookup) lookup = &index;
    // The whole document is indexed before parse starts, because a feature may refer to an element
    // that comes later in the text.
    lookup->Begin(root);
    Doc d;
    d.lookup = lookup;
    parse(d, root, "RegisterDescription");
    if (LogDebugOn()) LogPrint("%s: parse ok, %u", "TLXml", unsigned(nodes_.size()));
    status_ = S_OK;
  } catch (const std::exception& e) {
    if (LogErrorOn()) LogPrint("%s: ex = %s", "TLXml", e.what());
  }
}

TLXml::~TLXml() = default;

// The element name is passed along because a property-tree node does not know its own key.
// Containers are searched recursively; a feature element is either handed to checkNode or skipped,
// never searched further.
void TLXml::parse(const Doc& doc, const void* element, std::string_view elementName) {
  const ptree& e = *static_cast<const ptree*>(element);
  if (!IsFeatureElement(elementName)) {
    for (const auto& c : e) parse(doc, &c.second, c.first);
    return;
  }
  const std::string* name = Attribute(e, "Name");
  if (!name) return;
  auto it = table_.find(*name);
  if (it == table_.end()) return;
  // The table fixes the kind: "Width" as an Enumeration element is logged and dropped, while
  // Integer and IntReg are both accepted.
  if (!Accepts(it->second, elementName)) {
    if (LogErrorOn()) LogPrint("%s: type mismatch, %s", "parse", name->c_str());
    return;
  }
  checkNode(doc, it->second, *name, element);
}

// Works in three stages: collect what the element itself states, follow pValue to find a register
// or constant, then check the result. A node is stored only at the very end, so a rejected one
// leaves no trace in the map.
void TLXml::checkNode(const Doc& doc, FeatureKind kind, const std::string& name, const void* element) {
  const ptree& e = *static_cast<const ptree*>(element);
  FeatureNode n;
  n.name = name;
  n.kind = kind;
  const bool registerKind = IsRegisterKind(kind);
  n.isUnsigned = registerKind;
  n.littleEndian = registerKind ? 1 : 0;
  n.hasRegister = ReadRegister(doc, n, e);
  // A default comes from a separate element named after the feature: for "Width" it is the Value
  // of "WidthDef". Without one, the default is 0, or the first entry for an enumeration.
  const ptree* def = doc.Value(name + "Def");
  switch (kind) {
    case FeatureKind::Integer:
      n.value = ParseU32(Child(e, "Value"));
      n.max = ParseU32(Child(e, "Max"));
      n.min = ParseU32(Child(e, "Min"));
      n.inc = ParseU32(Child(e, "Inc"));
      n.def = ParseU32(def);
      break;
    case FeatureKind::Float:
      // Unlike ParseReal, get_value throws when the text is not a valid float, and that fails the
      // whole document.
      if (const ptree* v = Child(e, "Value")) n.fvalue = v->get_value<float>();
      if (const ptree* v = Child(e, "Max")) n.fmax = ParseReal(v->data());
      if (const ptree* v = Child(e, "Min")) n.fmin = ParseReal(v->data());
      if (def) n.fdef = ParseReal(def->data());
      break;
    case FeatureKind::Command:
      n.commandValue = ParseU32(Child(e, "CommandValue"));
      break;
    case FeatureKind::Enumeration:
      for (const auto& c : e) {
        if (c.first != "EnumEntry") continue;
        const std::string* en = Attribute(c.second, "Name");
        const ptree* ev = Child(c.second, "Value");
        // An entry lacking a name or a value is skipped entirely, which keeps entryNames and
        // entryValues the same length and matched by index.
        if (!en || !ev) continue;
        n.entryNames.push_back(*en);
        n.entryValues.push_back(ParseU32(ev));
      }
      if (!n.entryValues.empty()) {
        n.def = def ? ParseU32(def) : n.entryValues[0];
        if (const ptree* v = Child(e, "Value")) n.value = ParseU32(v);
      }
      break;
    case FeatureKind::Boolean:
      if (const ptree* v = Child(e, "OnValue")) n.onValue = ParseU64(v);
      if (const ptree* v = Child(e, "OffValue")) n.offValue = ParseU64(v);
      n.boolDef = ParseU64(def);
      if (const ptree* v = Child(e, "Value")) n.value = ParseU32(v);
      break;
    case FeatureKind::String:
      break;
  }
  // Without a register of its own, the node's register is that of the first element down its
  // pValue chain that names one. A chain ending in a constant makes the node that constant; one
  // ending nowhere (an unknown node, a formula) leaves it without a value.
  bool constant = !n.hasRegister && Child(e, "Value") != nullptr;
  const ptree* pv = Child(e, "pValue");
  const ptree* target = pv ? doc.Element(pv->data()) : nullptr;
  // Example: an Integer whose pValue names an IntReg with Address 0x200 and Length 2 ends with
  // that address and length after one hop. The hop limit also ends chains that refer back to
  // themselves.
  for (int hop = 0; target && hop < kMaxValueChain; ++hop) {
    if (ReadRegister(doc, n, *target)) {
      n.hasRegister = true;
      constant = false;
      break;
    }
    // A feature with a register of its own looks at its direct target only, and must not be turned
    // into that target's constant.
    if (n.hasRegister) break;
    if (const ptree* v = Child(*target, "Value")) {
      n.value = ParseU32(v);
      constant = true;
      break;
    }
    pv = Child(*target, "pValue");
    target = pv ? doc.Element(pv->data()) : nullptr;
  }
  // Nothing is read from or written to a register the description does not name.
  const bool needsRegister = kind == FeatureKind::String || kind == FeatureKind::Command || (registerKind && !constant);
  if (needsRegister && !n.hasRegister) {
    if (LogErrorOn()) LogPrint("%s: %s, no register", "checkNode", name.c_str());
    return;
  }

  if (kind == FeatureKind::String) {
    if (n.length == 0) {
      if (LogErrorOn()) LogPrint("%s: %s, zero length", "checkNode", name.c_str());
      return;
    }
  } else if (registerKind) {
    // A register kind that states no length is taken as 4 bytes. This has to precede the size
    // check, which would refuse 0.
    if (n.length == 0) n.length = 4;
    if (n.length != 1 && n.length != 2 && n.length != 4 && n.length != 8) {
      if (LogErrorOn()) LogPrint("%s: %s, bad length", "checkNode", name.c_str());
      return;
    }
    if (kind == FeatureKind::Enumeration && n.entryValues.empty()) {
      if (LogErrorOn()) LogPrint("%s: %s, enum empty", "checkNode", name.c_str());
      return;
    }
  }
  // The first valid element of a name wins; emplace ignores later ones.
  nodes_.emplace(name, std::move(n));
}

const FeatureNode* TLXml::Find(std::string_view name) const {
  auto it = nodes_.find(name);
  return it == nodes_.end() ? nullptr : &it->second;
}

const char* TLXml::ResolveName(std::string_view text) const {
  if (const FeatureNode* n = Find(text)) return n->name.c_str();
  // The map is sorted, so the first partial match is the alphabetically first name. The returned
  // pointer belongs to the node and lasts as long as this object.
  for (const auto& [key, node] : nodes_)
    if (key.find(text) != std::string::npos) return node.name.c_str();
  return nullptr;
}

// ---- typed access ----

namespace {

uint64_t LoadRegister(const uint8_t* b, uint32_t length, bool little) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < length; ++i) {
    // Takes the most significant byte first in either order. Bytes 12 34 (hex) give 0x3412 as
    // little-endian and 0x1234 as big-endian.
    const uint32_t idx = little ? length - 1 - i : i;
    v = (v << 8) | b[idx];
  }
  return v;
}

}  // namespace

template <typename T>
HRESULT TLReadIntegral(const PortAccess& read, const TLXml* xml, std::string_view name, T* out, uint64_t offset) {
  // On failure *out is left untouched. A T narrower than the register keeps only the low bits of
  // the value.
  if (!xml) return E_UNEXPECTED;
  const FeatureNode* n = xml->Find(name);
  if (!n) return E_NOTIMPL;
  if (!n->hasRegister) {
    *out = static_cast<T>(n->value);
    return S_OK;
  }
  // Only 1, 2, 4 and 8 byte registers convert; longer ones are refused before a read.
  if (n->length > 8) return E_INVALIDARG;
  uint8_t buf[8] = {};
  size_t count = n->length;
  const HRESULT hr = read(n->address + offset, buf, &count);
  if (FAILED(hr)) {
    if (LogErrorOn()) LogPrint("%s: %s, hr = 0x%08x", "TLReadIntegral", n->name.c_str(), unsigned(hr));
    return hr;
  }
  // A short transfer counts as failure, since the missing bytes would otherwise read as zeros and
  // give a plausible wrong number.
  if (count != n->length) {
    if (LogErrorOn())
      LogPrint("%s: %s, outlen = %u, length = %u", "TLReadIntegral", n->name.c_str(), unsigned(count), n->length);
    return HRESULT_FROM_WIN32(234);  // ERROR_MORE_DATA: 0x800700EA
  }
  uint64_t v;
  switch (n->length) {
    case 1: v = buf[0]; break;
    case 2:
    case 4:
    case 8: v = LoadRegister(buf, n->length, n->littleEndian != 0); break;
    // checkNode limits only the register kinds to these sizes, so a String node of, say, 3 bytes
    // can get this far.
    default: return E_INVALIDARG;
  }
  *out = static_cast<T>(v);
  return S_OK;
}

// The template body is visible only in this source file, so each T that callers use needs an
// instantiation here and a matching extern declaration in the header.
template HRESULT TLReadIntegral<uint8_t>(const PortAccess&, const TLXml*, std::string_view, uint8_t*, uint64_t);
template HRESULT TLReadIntegral<uint16_t>(const PortAccess&, const TLXml*, std::string_view, uint16_t*, uint64_t);
template HRESULT TLReadIntegral<uint32_t>(const PortAccess&, const TLXml*, std::string_view, uint32_t*, uint64_t);
template HRESULT TLReadIntegral<int32_t>(const PortAccess&, const TLXml*, std::string_view, int32_t*, uint64_t);
template HRESULT TLReadIntegral<uint64_t>(const PortAccess&, const TLXml*, std::string_view, uint64_t*, uint64_t);

HRESULT WriteIntegral(const PortAccess& write, const FeatureNode& node, uint64_t value, uint64_t offset) {
  if (!node.hasRegister) {
    if (LogErrorOn()) LogPrint("%s: %s, constant", "WriteIntegral", node.name.c_str());
    return E_NOTIMPL;
  }
  uint8_t buf[8] = {};
  const uint32_t len = node.length;
  if (len != 1 && len != 2 && len != 4 && len != 8) return E_INVALIDARG;
  // Only the low len bytes are sent; higher bits of value are dropped without an error. With len
  // 2, 0x1234 goes out as 34 12 for little-endian and 12 34 for big-endian.
  for (uint32_t i = 0; i < len; ++i) {
    const uint8_t byte = uint8_t(value >> (8 * i));
    buf[node.littleEndian || len == 1 ? i : len - 1 - i] = byte;
  }
  const uint64_t addr = node.address + offset;
  size_t count = len;
  const HRESULT hr = write(addr, buf, &count);
  const auto val = static_cast<unsigned long long>(value);
  const auto a = static_cast<unsigned long long>(addr);
  if (FAILED(hr)) {
    if (LogErrorOn())
      LogPrint("%s: %s, hr = 0x%08x, val = %llu, addr = 0x%llx", "WriteIntegral", node.name.c_str(), unsigned(hr), val, a);
    return hr;
  }
  if (count != len) {
    if (LogErrorOn())
      LogPrint("%s: %s, outlen = %u, inlen = %u, val = %llu, addr = 0x%llx", "WriteIntegral", node.name.c_str(),
               unsigned(count), len, val, a);
    return HRESULT_FROM_WIN32(234);
  }
  if (LogDebugOn()) LogPrint("%s: %s, ok, val = %llu, addr = 0x%llx", "WriteIntegral", node.name.c_str(), val, a);
  return S_OK;
}

namespace {

// The node a write names, or the failure that ends the write (logged under the caller's tag).
const FeatureNode* WriteTarget(const TLXml* xml, std::string_view name, const char* tag, HRESULT& hr) {
  // hr is set only on failure, so callers start it at S_OK and return it when the node is null.
  if (!xml) {
    hr = E_UNEXPECTED;
    return nullptr;
  }
  const FeatureNode* n = xml->Find(name);
  if (!n) {
    // The name is a view that need not end in a null character, hence the explicit length in the
    // format.
    if (LogErrorOn()) LogPrint("%s: notimpl, %.*s", tag, int(name.size()), name.data());
    hr = E_NOTIMPL;
  }
  return n;
}

}  // namespace

HRESULT TLWriteIntegral(const PortAccess& write, const TLXml* xml, std::string_view name, uint64_t value,
                        uint64_t offset) {
  HRESULT hr = S_OK;
  const FeatureNode* n = WriteTarget(xml, name, "TLWriteIntegral", hr);
  return n ? WriteIntegral(write, *n, value, offset) : hr;
}

HRESULT TLWriteCommand(const PortAccess& write, const TLXml* xml, std::string_view name) {
  HRESULT hr = S_OK;
  const FeatureNode* n = WriteTarget(xml, name, "TLWriteCommand", hr);
  if (!n) return hr;
  // Other kinds leave commandValue at 0, so without this check a wrong name would write 0 to an
  // unrelated register.
  if (n->kind != FeatureKind::Command) {
    if (LogErrorOn()) LogPrint("%s: invalidarg, %s", "TLWriteCommand", n->name.c_str());
    return E_INVALIDARG;
  }
  return WriteIntegral(write, *n, uint32_t(n->commandValue), 0);
}

HRESULT TLReadString(const PortAccess& read, const TLXml* xml, std::string_view name, std::string& out) {
  if (!xml) return E_UNEXPECTED;
  const FeatureNode* n = xml->Find(name);
  if (!n) return E_NOTIMPL;
  // The length comes from the description, so it is bounded before it sizes the buffer.
  if (n->length > kMaxStringRegister) return E_INVALIDARG;
  out.assign(n->length, '\0');
  size_t count = n->length;
  const HRESULT hr = read(n->address, reinterpret_cast<uint8_t*>(out.data()), &count);
  if (FAILED(hr)) {
    if (LogErrorOn())
      LogPrint("%s: addr = 0x%llx, hr = 0x%08x", "TLReadString", static_cast<unsigned long long>(n->address),
               unsigned(hr));
    return hr;
  }
  // First cut to the bytes received, then at the first null. Text that fills the register with no
  // null is returned whole.
  if (count < out.size()) out.resize(count);
  const size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return S_OK;
}

HRESULT TLWriteString(const PortAccess& write, const TLXml* xml, std::string_view name, const char* text) {
  HRESULT hr = S_OK;
  const FeatureNode* n = WriteTarget(xml, name, "TLWriteString", hr);
  if (!n) return hr;
  if (n->kind != FeatureKind::String) {
    if (LogErrorOn()) LogPrint("%s: invalidarg, %s", "TLWriteString", n->name.c_str());
    return E_INVALIDARG;
  }
  // A null text is written as an empty string, which clears the register.
  const size_t len = text ? std::strlen(text) : 0;
  if (len > n->length || n->length > kMaxStringRegister) {
    if (LogErrorOn()) LogPrint("%s: too long, %s", "TLWriteString", n->name.c_str());
    return E_INVALIDARG;
  }
  // The full register is written with zeros after the text, so no tail of a longer old string
  // survives. Text of exactly the register's length is allowed and then has no terminator on the
  // device; the extra byte here is not sent.
  std::vector<uint8_t> buf(size_t(n->length) + 1, 0);
  if (len) std::memcpy(buf.data(), text, len);
  size_t count = n->length;
  hr = write(n->address, buf.data(), &count);
  if (FAILED(hr)) {
    if (LogErrorOn()) LogPrint("%s: %s, hr = 0x%08x", "TLWriteString", n->name.c_str(), unsigned(hr));
    return E_INVALIDARG;
  }
  if (count != n->length) {
    if (LogErrorOn()) LogPrint("%s: %s, outlen = %u", "TLWriteString", n->name.c_str(), unsigned(count));
    return HRESULT_FROM_WIN32(234);
  }
  return S_OK;
}

}  // namespace genicam
