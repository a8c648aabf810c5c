// An SDK camera stand-in with a model record, preview and still resolution lists, binning
// values, a region and a raw format, for the capture and region sections.
#pragma once

#include "sdk/base/DeviceModel.h"
#include "tests/sim/ProbeCam.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace panetest {

// Answers the SDK camera calls from plain fields, so a test can shape a camera by assigning to
// them before a section reads it. The setters overridden here append their arguments to a list and
// then store them, which lets a test check what was sent and also lets the next getter return it.
// Several features count as absent while their list is empty or their field is zero or negative,
// and their getters then fail. The one-shot balance calls just keep the callback and context;
// nothing here fires them.
struct ResolutionCam : sim::ProbeCam {
  std::u16string modelName = u"Sim Cam";
  std::vector<std::pair<int, int>> preview{{1280, 960}, {640, 480}, {320, 240}};
  std::vector<std::pair<int, int>> stills;
  std::vector<std::string> binnings;  // "1x1", "2x2", ...
  // Index into binnings: 1 picks "2x2" from the list above. get_Binning does not check it, so a
  // test must keep it below the list's size.
  int binning = 0;
  // eSize and eStill are indexes into preview and stills. A fourcc of 0 means no raw format, and
  // get_RawFormat then fails.
  unsigned eSize = 0, eStill = 0, fourcc = 0, bits = 0;
  unsigned roi[4] = {0, 0, 0, 0};  // x, y, width, height; 0 width: the full frame
  std::vector<std::vector<unsigned>> roiWrites;
  DeviceModel record{};
  int mode = -1;  // bin 0, skip 1; -1: get_Mode fails
  std::vector<int> modeWrites;
  int maxSpeed = 0;
  unsigned short speed = 0;
  std::vector<unsigned> speedWrites;

  int highBitDepth = 0, maxBitDepth = 8;
  unsigned short blackBalance[3] = {0, 0, 0};
  std::vector<std::vector<unsigned short>> blackBalanceWrites;
  PBLACKBALANCE_CALLBACK abbCallback = nullptr;
  void* abbContext = nullptr;

  // The comma operator stores the value first and then yields S_OK as the result; the other
  // one-line getters rely on the same order.
  HRESULT get_HighBitDepth(int* v) override { return *v = highBitDepth, S_OK; }
  int get_MaxBitDepth() override { return maxBitDepth; }
  HRESULT get_BlackBalance(unsigned short l[3]) override {
    std::copy(blackBalance, blackBalance + 3, l);
    return S_OK;
  }
  HRESULT put_BlackBalance(const unsigned short l[3]) override {
    blackBalanceWrites.push_back({l[0], l[1], l[2]});
    std::copy(l, l + 3, blackBalance);
    return S_OK;
  }
  HRESULT AbbOnce(PBLACKBALANCE_CALLBACK cb, void* ctx) override {
    abbCallback = cb, abbContext = ctx;
    return S_OK;
  }
  // Colour values by letter: h hue, s saturation, b brightness, c contrast, g gamma.
  std::map<char, int> colour{{'h', 0}, {'s', 128}, {'b', 0}, {'c', 0}, {'g', 100}};
  std::vector<std::pair<char, int>> colourPuts;
  HRESULT PutColour(char k, int v) {
    colourPuts.emplace_back(k, v);
    colour[k] = v;
    return S_OK;
  }
  HRESULT put_Hue(int v) override { return PutColour('h', v); }
  HRESULT get_Hue(int* v) override { return *v = colour['h'], S_OK; }
  HRESULT put_Saturation(int v) override { return PutColour('s', v); }
  HRESULT get_Saturation(int* v) override { return *v = colour['s'], S_OK; }
  HRESULT put_Brightness(int v) override { return PutColour('b', v); }
  HRESULT get_Brightness(int* v) override { return *v = colour['b'], S_OK; }
  HRESULT put_Contrast(int v) override { return PutColour('c', v); }
  HRESULT get_Contrast(int* v) override { return *v = colour['c'], S_OK; }
  HRESULT put_Gamma(int v) override { return PutColour('g', v); }
  HRESULT get_Gamma(int* v) override { return *v = colour['g'], S_OK; }
  int temperature = 6503, tint = 1000, wbGain[3] = {0, 0, 0};
  std::vector<std::pair<int, int>> tempTintWrites;
  std::vector<std::vector<int>> gainWrites;
  PTEMPTINT_CALLBACK awbOnce = nullptr;
  PWHITEBALANCE_CALLBACK awbInit = nullptr;
  // Shared by AwbOnce and AwbInit: the later call leaves its context here, whichever of the two it
  // was.
  void* awbContext = nullptr;
  HRESULT put_TempTint(int t, int n) override {
    tempTintWrites.emplace_back(t, n);
    temperature = t, tint = n;
    return S_OK;
  }
  HRESULT get_TempTint(int* t, int* n) override { return *t = temperature, *n = tint, S_OK; }
  HRESULT put_WhiteBalanceGain(const int g[3]) override {
    gainWrites.push_back({g[0], g[1], g[2]});
    std::copy(g, g + 3, wbGain);
    return S_OK;
  }
  HRESULT get_WhiteBalanceGain(int g[3]) override {
    std::copy(wbGain, wbGain + 3, g);
    return S_OK;
  }
  HRESULT AwbOnce(PTEMPTINT_CALLBACK cb, void* ctx) override {
    awbOnce = cb, awbContext = ctx;
    return S_OK;
  }
  HRESULT AwbInit(PWHITEBALANCE_CALLBACK cb, void* ctx) override {
    awbInit = cb, awbContext = ctx;
    return S_OK;
  }
  // A camera that starts at -1 gains a readable mode with the first put_Mode of 0 or 1, because
  // that stores the value tested here.
  HRESULT get_Mode(int* m) override { return mode < 0 ? E_NOTIMPL : (*m = mode, S_OK); }
  HRESULT put_Mode(int m) override {
    modeWrites.push_back(m);
    mode = m;
    return S_OK;
  }
  int get_MaxSpeed() override { return maxSpeed; }
  HRESULT get_Speed(unsigned short* v) override { return *v = speed, S_OK; }
  HRESULT put_Speed(unsigned short v) override {
    speedWrites.push_back(v);
    speed = v;
    return S_OK;
  }

  // Refills the one record on each call, so changes to the name or the lists show only after
  // another query. The name points into modelName's own buffer and goes stale when that string is
  // changed.
  const DeviceModel* query_Model() override {
    record.name = modelName.c_str();
    record.preview = uint32_t(preview.size());
    record.still = uint32_t(stills.size());
    for (size_t i = 0; i < preview.size() && i < kMaxResolutions; ++i)
      record.res[i] = {uint32_t(preview[i].first), uint32_t(preview[i].second)};
    return &record;
  }
  int get_ResolutionNumber() override { return int(preview.size()); }
  HRESULT get_Resolution(unsigned i, int* w, int* h) override { return Entry(preview, i, w, h); }
  HRESULT get_eSize(unsigned* i) override { return *i = eSize, S_OK; }
  HRESULT get_Size(int* w, int* h) override { return Entry(preview, eSize, w, h); }
  HRESULT get_RawFormat(unsigned* f, unsigned* b) override {
    if (!fourcc) return E_NOTIMPL;
    *f = fourcc, *b = bits;
    return S_OK;
  }
  int get_StillResolutionNumber() override { return int(stills.size()); }
  HRESULT get_StillResolution(unsigned i, int* w, int* h) override { return Entry(stills, i, w, h); }
  // Without stills the index is E_NOTIMPL, while get_StillSize reports E_INVALIDARG through Entry.
  HRESULT get_eStillSize(unsigned* i) override { return stills.empty() ? E_NOTIMPL : (*i = eStill, S_OK); }
  HRESULT get_StillSize(int* w, int* h) override { return Entry(stills, eStill, w, h); }
  int get_BinningNumber() override { return int(binnings.size()); }
  // Hands out the string's own buffer, so the pointer lasts only as long as binnings is left
  // unchanged.
  HRESULT get_BinningValue(unsigned i, const char** v) override {
    if (i >= binnings.size()) return E_INVALIDARG;
    *v = binnings[i].c_str();
    return S_OK;
  }
  HRESULT get_Binning(const char** v, const char** m) override {
    if (binnings.empty()) return E_NOTIMPL;
    *v = binnings[size_t(binning)].c_str();
    if (m) *m = "average";
    return S_OK;
  }
  HRESULT get_Roi(unsigned* x, unsigned* y, unsigned* w, unsigned* h) override {
    // A null x succeeds with nothing written; with x given, the other three pointers are written
    // too and must be valid.
    if (!x) return S_OK;
    unsigned width = roi[2], height = roi[3];
    // Width 0 is answered with the current preview size, so eSize 1 gives 640 x 480. Only the
    // local copies change; roi keeps its zeros.
    if (!width) width = unsigned(preview[eSize].first), height = unsigned(preview[eSize].second);
    *x = roi[0], *y = roi[1], *w = width, *h = height;
    return S_OK;
  }
  HRESULT put_Roi(unsigned x, unsigned y, unsigned w, unsigned h) override {
    roiWrites.push_back({x, y, w, h});
    roi[0] = x, roi[1] = y, roi[2] = w, roi[3] = h;
    return S_OK;
  }

  // Common lookup for the preview and still lists. An index past the end, or any index into an
  // empty list, fails and leaves both outputs untouched.
  static HRESULT Entry(const std::vector<std::pair<int, int>>& v, unsigned i, int* w, int* h) {
    if (i >= v.size()) return E_INVALIDARG;
    *w = v[i].first, *h = v[i].second;
    return S_OK;
  }
};

}  // namespace panetest
