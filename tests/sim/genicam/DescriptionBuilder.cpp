/*
 * Builds XML camera descriptions as text for tests and packs a string into a zip archive in
 * memory. The typed methods turn their arguments into one element each and append it to body_,
 * through Element or, for enumerations, through Raw. Elements therefore come out in call order,
 * and returning the builder lets calls be chained. Xml wraps what has gathered so far in a root
 * element, and ZipBytes can then compress that text under a chosen entry name.
 */
#include "tests/sim/genicam/DescriptionBuilder.h"

#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace genicam::sim {

namespace {

// The longest result, 0x and 16 digits, takes 19 bytes with its terminator; 256 gives 0x100.
std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof(b), "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// Keeps the list's order and repeats duplicate keys. Values go in unescaped, so they may hold
// nested elements, but a literal ampersand or angle bracket must arrive already escaped.
std::string ChildXml(const Children& children) {
  std::string s;
  for (const auto& [k, v] : children) s += "<" + k + ">" + v + "</" + k + ">";
  return s;
}

}  // namespace

DescriptionBuilder& DescriptionBuilder::Element(const std::string& element, const std::string& name,
                                                const Children& children) {
  body_ += "<" + element + " Name=\"" + name + "\">" + ChildXml(children) + "</" + element + ">\n";
  return *this;
}

DescriptionBuilder& DescriptionBuilder::Integer(const std::string& name, uint64_t address, uint32_t length,
                                                const Children& more) {
  Children c = {{"Address", Hex(address)}, {"Length", std::to_string(length)}};
  // Extra children follow the fixed ones and replace nothing: an Address in more becomes a second
  // Address element.
  c.insert(c.end(), more.begin(), more.end());
  return Element("Integer", name, c);
}

DescriptionBuilder& DescriptionBuilder::String(const std::string& name, uint64_t address, uint32_t length) {
  return Element("StringReg", name, {{"Address", Hex(address)}, {"Length", std::to_string(length)}});
}

DescriptionBuilder& DescriptionBuilder::Enumeration(const std::string& name, uint64_t address, const Entries& entries,
                                                    const Children& more) {
  // Written by hand because each entry needs a Name attribute and a nested Value, which ChildXml
  // cannot produce.
  std::string s = "<Enumeration Name=\"" + name + "\"><Address>" + Hex(address) + "</Address>";
  for (const auto& [n, v] : entries) s += "<EnumEntry Name=\"" + n + "\"><Value>" + std::to_string(v) + "</Value></EnumEntry>";
  s += ChildXml(more) + "</Enumeration>\n";
  return Raw(s);
}

DescriptionBuilder& DescriptionBuilder::Boolean(const std::string& name, uint64_t address, const Children& more) {
  Children c = {{"Address", Hex(address)}};
  c.insert(c.end(), more.begin(), more.end());
  return Element("Boolean", name, c);
}

DescriptionBuilder& DescriptionBuilder::Command(const std::string& name, uint64_t address, uint32_t value) {
  return Element("Command", name, {{"Address", Hex(address)}, {"CommandValue", std::to_string(value)}});
}

DescriptionBuilder& DescriptionBuilder::Float(const std::string& name, const std::string& value) {
  return Element("Float", name, {{"Value", value}});
}

DescriptionBuilder& DescriptionBuilder::Default(const std::string& name, const std::string& value) {
  // Has a constant Value and no Address; the name Width yields an element called WidthDef.
  return Element("Integer", name + "Def", {{"Value", value}});
}

DescriptionBuilder& DescriptionBuilder::Raw(const std::string& xml) {
  body_ += xml;
  return *this;
}

// Leaves body_ untouched, so one builder can be rendered repeatedly or under different roots.
std::string DescriptionBuilder::Xml(const std::string& root) const {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root +
         " ModelName=\"Test\" SchemaMajorVersion=\"1\">\n<Category Name=\"Root\"><pFeature>X</pFeature></Category>\n" +
         body_ + "</" + root + ">\n";
}

std::string ZipBytes(const std::string& fileName, const std::string& contents) {
  char path[] = "/tmp/nembradesc.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  // Only the unique name is needed, since zipOpen opens the path itself.
  close(fd);
  zipFile zf = zipOpen(path, APPEND_STATUS_CREATE);
  if (!zf) throw std::runtime_error("zipOpen");
  zip_fileinfo info{};
  zipOpenNewFileInZip(zf, fileName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
  zipWriteInFileInZip(zf, contents.data(), unsigned(contents.size()));
  zipCloseFileInZip(zf);
  // Closing writes the archive's central directory, so the file must not be read back before this.
  zipClose(zf, nullptr);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return bytes;
}

}  // namespace genicam::sim
