// Parsing a camera description with the 140-name camera table: "pValue", "pAddress" and
// "Def" references resolved by a document walk per reference, against a name index built in
// one pass (same first-match results), beside the XML reader's own time.
//
// Ratios to read: BM_ParseWalk / BM_ParseIndex, and each against BM_ReadXmlOnly. The 1 MB
// runs also measure glibc handing the freed tree back to the system between iterations; run
// with GLIBC_TUNABLES=glibc.malloc.trim_threshold=2000000000 to compare the parsing alone.
#include <benchmark/benchmark.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <string>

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

const std::string& Doc(int64_t kb) {
  static const std::string small = Description(100 * 1024), large = Description(1024 * 1024);
  return kb <= 100 ? small : large;
}

void Parse(benchmark::State& state, DescriptionLookup lookup) {
  const std::string& text = Doc(state.range(0));
  for (auto _ : state) {
    TLXml xml(text, CameraFeatureTable(), lookup);
    if (xml.size() != CameraFeatureTable().size()) state.SkipWithError("nodes missing");
    benchmark::DoNotOptimize(xml.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ParseWalk(benchmark::State& state) { Parse(state, DescriptionLookup::Walk); }
void BM_ParseIndex(benchmark::State& state) { Parse(state, DescriptionLookup::Index); }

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
