// EXIF fields through libexiv2, on encoded files held in memory.
#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/florix/Codecs.h"

namespace florix {

namespace {

// Cuts `s` to n - 1 characters and always terminates it, so a fixed-size field of `info` cannot
// overflow. Going through "%s" keeps percent signs in the metadata literal.
void CopyText(char* dst, size_t n, const std::string& s) {
  std::snprintf(dst, n, "%s", s.c_str());
}

// A missing key gives an empty string, the same as an empty tag; CopyText then clears the
// destination field.
std::string Field(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? std::string() : it->toString();
}

// The log level is a process-wide setting of the library, so the first caller sets it once, even
// when several threads arrive together.
void Quiet() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

}  // namespace

// `orientation` is set before anything can fail, so the caller may use it even after false. An
// exception midway leaves the fields already copied in `info`.
bool ReadExif(const uint8_t* data, size_t size, FlorixImageInfo& info, unsigned& orientation) {
  Quiet();
  orientation = 1;
  try {
    auto image = Exiv2::ImageFactory::open(data, long(size));
    if (!image.get()) return false;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return false;
    auto turn = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    // Values outside 1..8 are ignored, leaving the default of 1.
    if (turn != exif.end() && turn->count() > 0 && turn->toLong() >= 1 && turn->toLong() <= 8)
      orientation = unsigned(turn->toLong());
    CopyText(info.make, sizeof info.make, Field(exif, "Exif.Image.Make"));
    CopyText(info.model, sizeof info.model, Field(exif, "Exif.Image.Model"));
    CopyText(info.software, sizeof info.software, Field(exif, "Exif.Image.Software"));
    CopyText(info.description, sizeof info.description, Field(exif, "Exif.Image.ImageDescription"));
    std::string when = Field(exif, "Exif.Photo.DateTimeOriginal");
    // The time the picture was taken wins; the general DateTime tag only fills in when that is
    // missing or empty.
    CopyText(info.dateTime, sizeof info.dateTime, when.empty() ? Field(exif, "Exif.Image.DateTime") : when);
    auto exp = exif.findKey(Exiv2::ExifKey("Exif.Photo.ExposureTime"));
    if (exp != exif.end() && exp->count() > 0) {
      Exiv2::Rational r = exp->toRational();
      // A zero denominator leaves the field as it was; 1/250 gives 0.004.
      if (r.second > 0 && r.first >= 0) info.exposureSeconds = double(r.first) / r.second;
    }
    auto iso = exif.findKey(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"));
    if (iso != exif.end() && iso->count() > 0) info.isoSpeed = uint32_t(iso->toLong());
    return true;
  } catch (...) {
    return false;
  }
}

// Starts from the EXIF already in the file, so tags not set here stay. `encoded` is replaced only
// by the final swap and is unchanged on failure.
bool WriteExif(std::string& encoded, const FlorixImageInfo& info) {
  Quiet();
  try {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(encoded.data()), long(encoded.size()));
    if (!image.get()) return false;
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    auto text = [&](const char* key, const char* value, size_t n) {
      // The length is bounded by the field size, so a completely filled field needs no terminator.
      // An empty field keeps the file's existing tag.
      size_t len = strnlen(value, n);
      if (len) exif[key] = std::string(value, len);
    };
    text("Exif.Image.Make", info.make, sizeof info.make);
    text("Exif.Image.Model", info.model, sizeof info.model);
    text("Exif.Image.Software", info.software, sizeof info.software);
    text("Exif.Image.ImageDescription", info.description, sizeof info.description);
    if (strnlen(info.dateTime, sizeof info.dateTime)) {
      std::string when(info.dateTime, strnlen(info.dateTime, sizeof info.dateTime));
      exif["Exif.Photo.DateTimeOriginal"] = when;
      exif["Exif.Image.DateTime"] = when;
    }
    if (info.exposureSeconds > 0) {
      Exiv2::Rational r = Exiv2::floatToRationalCast(float(info.exposureSeconds));
      exif["Exif.Photo.ExposureTime"] = r;
    }
    // The pixels are stored the way they are shown.
    exif["Exif.Image.Orientation"] = uint16_t(1);
    // The tag is written as 16 bits, so 70000 is stored as 65535 instead of wrapping to 4464; 0
    // writes nothing.
    if (info.isoSpeed) exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(info.isoSpeed > 65535 ? 65535 : info.isoSpeed);
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    // Taken after writeMetadata, because the new metadata can change the file's length.
    const long n = long(io.size());
    std::string result(size_t(n), '\0');
    io.seek(0, Exiv2::BasicIo::beg);
    if (io.read(reinterpret_cast<Exiv2::byte*>(result.data()), n) != n) return false;
    io.close();
    encoded.swap(result);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace florix
