// Parsing a camera description with the 140-name camera table: "pValue", "pAddress" and
// "Def" references resolved by a document walk per reference (kept here as the earlier way),
// against the parser's name index built in one pass (same first-match results), beside the
// XML reader's own time.
//
// Ratios to read: BM_ParseWalk / BM_ParseIndex, and each against BM_ReadXmlOnly. The 1 MB
// runs also measure glibc handing the freed tree back to the system between iterations; run
// with GLIBC_TUNABLES=glibc.malloc.trim_threshold=2000000000 to compare the parsing alone.
#include <benchmark/benchmark.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <string>
#include <string_view>

#include "sdk/genicam/TLCamXml.h"

namespace {

using namespace genicam;

const char* ElementOf(FeatureKind k) {
  switch (k) {
    case FeatureKind::String: return "StringReg";
    case FeatureKind::Integer: return "Integer";
    case FeatureKind::Float: return "Float";
    case FeatureKind::Command: return "Command";
    case FeatureKind::Enumeration: return "Enumeration";
    case FeatureKind::Boolean: return "Boolean";
  }
  return "Integer";
}

// Every camera feature refers to a register through pValue, the register to a base through
// pAddress, and each has a "Def" companion; unrelated features fill the document to size.
std::string Description(size_t targetBytes) {
  std::string head, tail, filler;
  for (const auto& [name, kind] : CameraFeatureTable()) {
    head += "<Category Name=\"C_" + name + "\"><pFeature>" + name + "</pFeature></Category>\n";
    head += std::string("<") + ElementOf(kind) + " Name=\"" + name + "\"><pValue>" + name + "_Reg</pValue>";
    if (kind == FeatureKind::Enumeration)
      head += "<EnumEntry Name=\"A\"><Value>0</Value></EnumEntry><EnumEntry Name=\"B\"><Value>1</Value></EnumEntry>";
    if (kind == FeatureKind::Float) head += "<Value>1.5</Value>";
    if (kind == FeatureKind::Command) head += "<CommandValue>1</CommandValue>";
    head += std::string("</") + ElementOf(kind) + ">\n";
    tail += "<IntReg Name=\"" + name + "_Reg\"><Address>0x100</Address><Length>" +
            (kind == FeatureKind::String ? "32" : "4") + "</Length><pAddress>" + name +
            "_Base</pAddress><Endianess>BigEndian</Endianess></IntReg>\n";
    tail += "<Integer Name=\"" + name + "_Base\"><Value>0x1000</Value></Integer>\n";
    tail += "<Integer Name=\"" + name + "Def\"><Value>1</Value></Integer>\n";
  }
  for (size_t i = 0; head.size() + filler.size() + tail.size() < targetBytes; ++i) {
    const std::string n = "Filler" + std::to_string(i);
    filler += "<Category Name=\"G" + n + "\"><IntReg Name=\"" + n + "\"><Address>0x" + std::to_string(i) +
              "</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg></Category>\n";
  }
  return "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"Bench\">\n" + head + filler + tail +
         "</RegisterDescription>\n";
}

using boost::property_tree::ptree;

const ptree* Child(const ptree& e, std::string_view key) {
  for (const auto& c : e)
    if (c.first == key) return &c.second;
  return nullptr;
}

const std::string* NameOf(const ptree& e) {
  const ptree* attrs = Child(e, "<xmlattr>");
  const ptree* a = attrs ? Child(*attrs, "Name") : nullptr;
  return a ? &a->data() : nullptr;
}

// The earlier way to resolve a reference: a walk of the document for each, stopping at the
// first feature element of the name (and, for a value, the first such with a Value child).
class WalkLookup : public NameLookup {
 public:
  void Begin(const void* root) override { root_ = static_cast<const ptree*>(root); }
  const void* Element(std::string_view name) const override { return Walk(*root_, name, false); }
  const void* Value(std::string_view name) const override { return Walk(*root_, name, true); }

 private:
  static const ptree* Walk(const ptree& e, std::string_view name, bool value) {
    for (const auto& c : e) {
      if (IsFeatureElement(c.first)) {
        const std::string* n = NameOf(c.second);
        if (!n || *n != name) continue;
        if (!value) return &c.second;
        if (const ptree* v = Child(c.second, "Value")) return v;
      } else if (const ptree* f = Walk(c.second, name, value)) {
        return f;
      }
    }
    return nullptr;
  }
  const ptree* root_ = nullptr;
};

const std::string& Doc(int64_t kb) {
  static const std::string small = Description(100 * 1024), large = Description(1024 * 1024);
  return kb <= 100 ? small : large;
}

void Parse(benchmark::State& state, bool walk) {
  const std::string& text = Doc(state.range(0));
  for (auto _ : state) {
    WalkLookup lookup;
    TLXml xml(text, CameraFeatureTable(), walk ? &lookup : nullptr);
    if (xml.size() != CameraFeatureTable().size()) state.SkipWithError("nodes missing");
    benchmark::DoNotOptimize(xml.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ParseWalk(benchmark::State& state) { Parse(state, true); }
void BM_ParseIndex(benchmark::State& state) { Parse(state, false); }

void BM_ReadXmlOnly(benchmark::State& state) {
  const std::string& text = Doc(state.range(0));
  for (auto _ : state) {
    boost::property_tree::ptree doc;
    std::istringstream in(text);
    boost::property_tree::read_xml(in, doc, boost::property_tree::xml_parser::no_comments);
    benchmark::DoNotOptimize(doc.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_ParseWalk)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseIndex)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXmlOnly)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
