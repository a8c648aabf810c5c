// Spreadsheet workbooks (.xlsx): sheets of numbers and texts written as the ZIP of XML parts
// that spreadsheet programs open. Numbers are stored as numbers, texts as inline strings.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace office {

class Sheet {
 public:
  explicit Sheet(std::string name) : name_(std::move(name)) {}
  // Rows and columns count from 1.
  void SetNumber(uint32_t row, uint32_t column, double value);
  void SetText(uint32_t row, uint32_t column, const std::string& utf8);
  const std::string& Name() const { return name_; }
  // "A1" style name of a cell.
  static std::string CellName(uint32_t row, uint32_t column);
  // A column's width in characters of the default font.
  void SetColumnWidth(uint32_t column, double characters);
  // A PNG picture whose top-left corner lies at the top-left of the cell (0-based row and
  // column), sized in points.
  void SetPicture(std::vector<uint8_t> png, uint32_t row0, uint32_t column0, double widthPoints, double heightPoints);

 private:
  friend class Workbook;
  using Cell = std::variant<double, std::string>;
  struct Picture {
    std::vector<uint8_t> png;
    uint32_t row0 = 0, column0 = 0;
    double width = 0, height = 0;
  };
  std::string name_;
  std::map<uint32_t, std::map<uint32_t, Cell>> rows_;
  std::map<uint32_t, double> widths_;
  std::vector<Picture> pictures_;
};

class Workbook {
 public:
  Sheet& AddSheet(const std::string& name);
  // Writes the workbook through a temporary file in the target's folder; false on failure
  // (the old file is then left as it was).
  bool Save(const std::string& path) const;

 private:
  std::deque<Sheet> sheets_;  // stable references
};

}  // namespace office
