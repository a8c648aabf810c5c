// An office file (.docx, .xlsx) as the ZIP of parts it is: read whole into memory, parts
// changed or added, written back as a new ZIP. Nothing of a read file is written to disk until
// Save, so entry names never become paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

namespace office {

// Bounds for files the user brings: a part and the whole package, uncompressed.
constexpr uint64_t kMaxPartBytes = 256ull << 20;
constexpr uint64_t kMaxPackageBytes = 1ull << 30;

enum class PackageError {
  none,
  unreadable,  // the file cannot be opened or read
  notZip,      // empty, or not a ZIP archive
  badEntry,    // an entry name that leads out of the package, or twice the same name
  tooLarge,    // an entry declares more bytes than its data can hold or than the bounds allow
  damaged,     // an entry does not inflate to the size it declares
};

class Package {
 public:
  // Reads every part; false with the reason when the file is not a sound package.
  bool Load(const std::string& path, PackageError* error = nullptr);
  // The same over bytes in memory.
  bool LoadBytes(const std::string& bytes, PackageError* error = nullptr);

  bool Has(const std::string& name) const { return Find(name) != nullptr; }
  // Null when there is no such part.
  const std::string* Find(const std::string& name) const;
  std::string* FindMutable(const std::string& name);
  // Replaces a part or adds it at the end.
  void Set(const std::string& name, std::string data);
  std::vector<std::string> Names() const;

  // Writes the package to `path` (created or truncated); false when any write fails.
  bool Write(const std::string& path) const;
  // Writes through a temporary file in the target's folder renamed over the target.
  bool Save(const std::string& path) const;

 private:
  std::vector<std::pair<std::string, std::string>> parts_;
};

// The document's text without indentation, with its declaration.
std::string XmlText(const pugi::xml_document& doc);
// Parses a part; false when it is not well-formed XML.
bool ParseXml(const std::string& text, pugi::xml_document& doc);

// Part names relative to a part's folder ("../media/a.png" from "xl/drawings/d.xml").
std::string ResolvePartName(const std::string& fromPart, const std::string& target);

}  // namespace office
