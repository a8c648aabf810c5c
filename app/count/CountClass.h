// One class of the automatic count (category, colour, method parameters, filter options), the
// automatic-count preset record, the sample scale of deep-colour images and the blocks by which
// a class is handed to the segmentation.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "app/count/CountOptions.h"
#include "platform/graventa/TarskSegm.h"

namespace count {

// Method codes.
enum CountMethod : int32_t {
  kMethodRgb = 0,
  kMethodHsv = 1,
  kMethodColorCube = 2,
  kMethodWatershed = 3,
  kMethodOtsuDark = 4,
  kMethodOtsuBright = 5,
};

struct CountColorRange {
  int32_t rmin = 0, rmax = 0, gmin = 0, gmax = 0, bmin = 0, bmax = 0;
};

struct CountColorBox {
  CountColorRange range;
  int32_t invert = 0;  // 0 adds the colours, 1 removes them
};
static_assert(sizeof(CountColorBox) == sizeof(SegmColorBox));

struct CountMethodParams {
  int32_t enable = 1;
  int32_t method = 0;
  CountColorRange range;
  std::vector<CountColorBox> boxes;
};

struct CountClass {
  std::u16string category;
  uint32_t colour = 0x0000FF;  // 0x00BBGGRR
  CountMethodParams params;
  CountOptions options;
};

struct CountAutoSave {
  std::u16string name;
  int32_t bits = 24;
  std::vector<CountClass> classes;
};

// Sample step and maximum of an image's bit count: deep colour (30, 33, 36, 42, 48) 2^(bits/3-8)
// and 2^(bits/3) - 1, everything else 1 and 255.
int GetSampleStep(int bits);
int GetSampleMax(int bits);

// The segmentation blocks of a class; the params block points into the class's boxes.
SegmClassParams CountClassToRenderParams(const CountClass& cls);
SegmClassOptions CountClassToRenderOptions(uint32_t colour, const CountOptions& options, int sampleStep);

// JSON objects; readers throw on a missing key or a wrong type.
void ToJson(nlohmann::json& j, const CountColorRange& r);
void FromJson(const nlohmann::json& j, CountColorRange& r);
void ToJson(nlohmann::json& j, const CountColorBox& b);
void FromJson(const nlohmann::json& j, CountColorBox& b);
void ToJson(nlohmann::json& j, const CountMethodParams& p);
void FromJson(const nlohmann::json& j, CountMethodParams& p);
void ToJson(nlohmann::json& j, const CountClass& c);
void FromJson(const nlohmann::json& j, CountClass& c);
void ToJson(nlohmann::json& j, const CountAutoSave& s);
void FromJson(const nlohmann::json& j, CountAutoSave& s);

}  // namespace count
