// Pieces both report fillers use: the outcome of a fill, picture placeholders and their fitting.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/office/Package.h"

namespace report {

enum class FillError {
  none,
  unreadable,    // the template cannot be read
  notPackage,    // not a ZIP, or a damaged or oversized entry
  missingPart,   // no main document, or no first sheet
  badXml,        // a part that is not well-formed
  writeFailed,   // the working copy could not be written
};

// A picture placeholder's title (or else its alternative text): 0 for "{{IP}}", n for "{{IP" n
// "}}"; -1 when the text is none.
int PicturePlaceholderNumber(const std::string& title, const std::string& description);

// Which image (0-based) each placeholder takes, -1 for none: numbered when every placeholder
// has a number of at least 1, else in list order.
std::vector<int> AssignImages(const std::vector<int>& numbers, size_t imageCount);

// The image fitted into a box with its aspect kept, in points (single precision).
struct FittedSize {
  float width = 0, height = 0;
};
FittedSize FitImage(int imageWidth, int imageHeight, float boxWidth, float boxHeight);
// Points to English metric units.
int64_t PointsToEmu(float points);

// The image as PNG bytes; empty on failure.
std::string EncodePng(const QImage& image);

// Adds a Default content type for an extension when the package has none.
bool EnsureDefaultContentType(office::Package& package, const std::string& extension, const std::string& type);
// Adds a relationship to a part's relationships (created when missing); its new id.
std::string AddRelationship(office::Package& package, const std::string& part, const std::string& type,
                            const std::string& target);
// A part name not yet in the package: prefix + n + suffix.
std::string FreshPartName(const office::Package& package, const std::string& prefix, const std::string& suffix);

// Numbers as the fillers write them (the shortest exact form).
std::string NumberText(double v);
// A whole text that reads as a decimal number with the given separator; false otherwise.
bool ReadsAsNumber(const std::string& text, char decimalPoint, double& value);
// When the text reads as a number, the number as NumberText writes it, in `out` (buf holds it
// when it differs from the text). Most table values are written that way already and are
// taken as they stand, without reading and writing the number again.
bool NumberCellText(std::string_view text, char decimalPoint, char (&buf)[64], std::string_view& out);

}  // namespace report
