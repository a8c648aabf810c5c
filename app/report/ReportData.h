// What a report is filled with: the images, each image's measurement rows in report columns,
// the column headers and the texts of the field placeholders.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

namespace report {

struct ReportTable {
  // One row a measurement, one text a report column (UTF-8).
  std::vector<std::vector<std::string>> rows;
  bool calibrated = false;
};

struct ReportData {
  std::vector<QImage> images;
  std::vector<ReportTable> tables;  // one an image, same order
  std::vector<std::string> headers;  // one a report column
  // "{{YYYY}}" and the other field placeholders with their replacements.
  std::map<std::string, std::string> fields;
  // The program's decimal separator: workbook texts that read as numbers with it become numbers.
  char decimalPoint = '.';

  size_t TotalRows() const {
    size_t n = 0;
    for (const ReportTable& t : tables) n += t.rows.size();
    return n;
  }
};

}  // namespace report
