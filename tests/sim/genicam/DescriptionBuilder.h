// Writes GenICam device descriptions for tests: feature elements with their register
// children, "pValue"/"pAddress" chains and "Def" companions, optionally zipped.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace genicam::sim {

using Children = std::vector<std::pair<std::string, std::string>>;
using Entries = std::vector<std::pair<std::string, uint32_t>>;

class DescriptionBuilder {
 public:
  // Any feature element: <element Name="name"> children... </element>.
  DescriptionBuilder& Element(const std::string& element, const std::string& name, const Children& children = {});
  // A register feature at an address with a length (and further children).
  DescriptionBuilder& Integer(const std::string& name, uint64_t address, uint32_t length = 4,
                              const Children& more = {});
  DescriptionBuilder& String(const std::string& name, uint64_t address, uint32_t length);
  DescriptionBuilder& Enumeration(const std::string& name, uint64_t address, const Entries& entries,
                                  const Children& more = {});
  DescriptionBuilder& Boolean(const std::string& name, uint64_t address, const Children& more = {});
  DescriptionBuilder& Command(const std::string& name, uint64_t address, uint32_t value);
  DescriptionBuilder& Float(const std::string& name, const std::string& value);
  // The "Def" companion of a feature: an Integer named name + "Def" with the value.
  DescriptionBuilder& Default(const std::string& name, const std::string& value);
  // Text placed as it stands.
  DescriptionBuilder& Raw(const std::string& xml);

  // The document; the features sit inside a Category under RegisterDescription.
  std::string Xml(const std::string& root = "RegisterDescription") const;

 private:
  std::string body_;
};

// A ZIP archive (deflated) holding one file with the given contents.
std::string ZipBytes(const std::string& fileName, const std::string& contents);

}  // namespace genicam::sim
