// The model record of a GigE camera: the registered entry for its model text, or one built
// from its device record the first time a camera of that model, name and sensor appears.
#include <algorithm>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/gige/GDeviceInfo.h"
#include "sdk/usb/ModelTable.h"

namespace gige {

// Returns null for an empty model text. A registered entry wins over anything the camera reports,
// so the device record r is only translated when the table has no match.
const DeviceModel* FindModelByName(const GDeviceInfo& r) {
  ModelTable& table = ModelTable::Instance();
  if (r.model.empty()) return nullptr;
  if (const DeviceModel* m = table.FindRegisteredByClass(r.model.c_str())) return m;

  auto has = [&](uint64_t bit) { return (r.flags & bit) != 0; };
  auto p = [&](uint32_t id) { return r.Param(id); };
  // Fields whose parameter the camera lacks keep the initial value from here, unless a branch
  // below sets a fallback. The name, class and resolution pointers stored in m refer to r or to
  // locals of this call, so m must not outlive it.
  DeviceModel m{};
  // The oem text takes precedence as the display name; the class stays the model text, which is
  // also the lookup key above.
  const std::u16string name = win::Utf8ToUtf16(r.oem.empty() ? r.model : r.oem);
  m.name = name.c_str();
  m.cls = r.model.c_str();
  m.flag = r.flags;
  if (has(FLAG_PRECISE_FRAMERATE)) {
    m.maxspeed = 9;
    m.defspeed = 9;
  } else if (const GParam* s = p(15)) {
    // Clamped before the unsigned cast: a maximum of -1 would otherwise become 4294967295.
    m.maxspeed = uint32_t(std::max(s->max, 0));
    m.defspeed = uint8_t(s->def);
  }
  std::vector<ResolutionEntry> res;
  for (size_t i = 0; i < r.resolutions.size() && i < kMaxResolutions; ++i) {
    const GResolution& g = r.resolutions[i];
    res.push_back({g.width, g.height, g.maxframerate, g.ratioNum, g.ratioDen});
  }
  // Both counts come from the capped list, so they match the entries behind restable even if the
  // camera reports more than kMaxResolutions.
  m.preview = m.still = uint32_t(res.size());
  m.restable = res.empty() ? nullptr : res.data();
  if (const GParam* f = p(4124)) {
    m.maxfanspeed = uint32_t(std::max(f->max, 0));
    m.deffanspeed = uint16_t(f->def);
  }
  m.ioctrol = r.ioctrol;
  m.xpixsz = r.xpixsz;
  m.ypixsz = r.ypixsz;
  m.autoexpostep = r.aestep;
  m.curve = has(FLAG_MONO) ? 0 : uint8_t(r.flags2 & 1);
  for (int i = 0; i < 3; ++i) m.wbgain[i] = r.limits3[i];
  std::copy(std::begin(r.matrix), std::end(r.matrix), m.colormatrix);
  if (const GParam* g = p(12)) {
    m.mingain = uint16_t(g->min), m.maxgain = uint16_t(g->max), m.defgain = uint16_t(g->def);
  } else {
    m.mingain = m.maxgain = m.defgain = 100;
  }
  if (const GParam* h = p(32); h && has(FLAG_HEAT)) m.maxheat = uint16_t(h->max), m.defheat = uint16_t(h->def);
  // Three cases: parameter and flag present takes the camera's range, no parameter takes the fixed
  // range below, and a parameter without the flag leaves the fields untouched.
  if (const GParam* t = p(4126); t && has(FLAG_TEC)) {
    m.deftectarget = t->def, m.mintectarget = t->min, m.maxtectarget = t->max;
  } else if (!t) {
    m.deftectarget = 100, m.mintectarget = -500, m.maxtectarget = 400;
  }
  // Parameter 4125 decides when present; 4124, also the source of the fan speeds, is only the
  // fallback.
  if (const GParam* c = p(4125))
    m.deftec = c->def != 0;
  else if (const GParam* f = p(4124))
    m.deftec = f->def != 0;
  if (const GParam* v = p(4127)) {
    m.deftecvoltagemax = uint16_t(v->max);
    // Maximum in the high 16 bits, minimum in the low 16: max 12 and min 3 give 0x000C0003.
    m.tecvoltagerange = (uint32_t(uint16_t(v->max)) << 16) | uint16_t(v->min);
  }
  if (const GParam* l = p(33); l && has(FLAG_LIGHTSOURCE)) m.maxlightsource = uint16_t(l->max);
  m.defres = r.defres;
  m.defpixelformat = r.deffmt;
  m.bayer = r.bayer;
  if (const GParam* e = p(11)) m.minexpotime = uint32_t(e->min), m.maxexpotime = uint32_t(e->max), m.defexpotime = uint32_t(e->def);
  if (const GParam* cg = p(19)) m.defcg = uint8_t(cg->def);
  if (const GParam* b = p(91)) {
    m.minvoltagebias = uint16_t(b->min), m.maxvoltagebias = uint16_t(b->max), m.voltagebiasdef = uint16_t(b->def);
  }
  // These defaults are replaced only as a set; if one of the three parameters is missing, K stays
  // 1.
  m.defHdrK = 1;
  if (const GParam *k = p(54), *b = p(55), *t = p(56); k && b && t)
    m.defHdrK = uint16_t(k->def), m.defHdrB = uint16_t(b->def), m.defHdrThreshold = uint16_t(t->def);
  // The default is an index into bytes6, so a negative or too large one is ignored.
  if (const GParam* l = p(90); l && l->def >= 0 && size_t(l->def) < r.bytes6.size()) m.deflane = uint8_t(l->def);
  if (const GParam* bl = p(18); bl && has(FLAG_BLACKLEVEL)) m.defblacklevel = uint16_t(bl->def);
  // Only a list of exactly five limits is used, and its first value can lower the limit but not
  // raise it: 64 stays 64, 200 becomes 185.
  m.roin = r.roinlimits.size() == 5 ? std::min<uint16_t>(r.roinlimits[0], 185) : 185;
  // High/low HDR formats (codes 14 to 18) make the model a wide one.
  const bool wide = std::any_of(r.formats.begin(), r.formats.end(), [](uint8_t f) { return f >= 14 && f <= 18; });
  return table.AddRuntimeRecord(m, wide);
}

}  // namespace gige
