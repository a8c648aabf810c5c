// The model list: the one place where the device kinds join the model table. The table
// (sdk/usb/ModelTable.cpp) registers these rows, in this order, on first use.
#include "sdk/usb/ModelTable.h"

#include "sdk/models/C2630Models.h"
#include "sdk/models/C2630QModels.h"
#include "sdk/models/CmosK01K02.h"
#include "sdk/models/CmosK03K04.h"
#include "sdk/models/CmosK05.h"
#include "sdk/models/CmosK06K23.h"
#include "sdk/models/CmosK07K18.h"
#include "sdk/models/CmosK09K11K20.h"
#include "sdk/models/CmosK13K22.h"
#include "sdk/models/CmosK14K15K16.h"
#include "sdk/models/CmosK17.h"
#include "sdk/models/CmosQModels.h"
#include "sdk/models/ModelRows.h"
#include "sdk/models/Sony2448.h"
#include "sdk/models/Sony3072.h"
#include "sdk/models/Sony4000.h"
#include "sdk/models/Sony5280.h"
#include "sdk/models/SonyS01S02.h"
#include "sdk/models/SonyS03S06.h"
#include "sdk/models/SonyS05.h"
#include "sdk/models/SonyS07.h"
#include "sdk/models/SonyS14S17S30.h"
#include "sdk/models/SonyS18.h"
#include "sdk/models/SonyS19.h"
#include "sdk/models/SonyS20S22.h"
#include "sdk/models/SonyS26S27.h"
#include "sdk/models/SonyS28.h"
#include "sdk/models/SonyTriggered.h"
#include "sdk/usb/Accessories.h"
#include "sdk/usb/UsbFactory.h"

namespace {

// Row order: the accessories, then the cameras, each USB 3 row directly followed by its
// "(USB2.0)" twin. Camera rows join here together with their model classes (which supply
// the factories); until a factory exists its row opens nothing.

constexpr ResolutionEntry kAccessoryRes[] = {{0, 0, 0, 1, 1}};

// Builds a row for a device that is not a camera. The caller gives only identity, flag and product
// ids, and the speeds, exposure limits, gains and colour values are zero. With preview and still
// at 0 the row still passes RowsWellFormed, because kAccessoryRes supplies the one size entry that
// the check for an empty table needs. A device with a single product id leaves pid1 at 0.
constexpr ModelRow Accessory(ModelFactory factory, const char16_t* name, const char* cls, uint64_t flag,
                             uint16_t pid0, uint16_t pid1 = 0) {
  return ModelRow{.factory = factory, .name = name, .cls = cls, .flag = flag, .pid = {pid0, pid1, 0},
                  .variant = 1, .maxspeed = 0, .defspeed = 0, .preview = 0, .still = 0,
                  .restable = kAccessoryRes, .pixsz = 0, .defres = 0, .bayer = BAYER_MONO, .curve = 0,
                  .defskip = 0, .defcg = 0, .lutcontrast = 0, .maxgain = 0, .minexpotime = 0,
                  .maxexpotime = 0, .defexpotime = 0, .colormatrix = {}, .wbgain = {}};
}

// The second size is half the first in both directions, 3072 / 2 = 1536 and 2048 / 2 = 1024. The
// number of entries must stay at least as large as kModelB's preview count of 2.
constexpr ResolutionEntry kModelBRes[] = {{3072, 2048, 30, 1, 1}, {1536, 1024, 50, 2, 1}};
constexpr ResolutionEntry kModelCRes[] = {{2048, 1536, 10, 1, 1}, {1920, 1080, 15, 1, 1}, {1600, 1200, 15, 1, 1}};

// Named rather than written straight into the table because kExampleRows uses it twice, as a row
// and as the source of its USB 2 twin. A change here therefore reaches both rows. Being mono, it
// has no Bayer pattern, and its curve, colour matrix and white balance stay zero.
constexpr ModelRow kModelB{
    .factory = new_usb<UsbModelS11>, .name = u"Model B", .cls = "ModelB",
    .flag = FLAG_CMOS | FLAG_MONO | FLAG_USB30 | FLAG_RAW14 | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x10F8, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 2, .still = 2,
    .restable = kModelBRes, .pixsz = 2.4f, .defres = 0, .bayer = BAYER_MONO, .curve = 0, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 244, .maxexpotime = 2000000,
    .defexpotime = 94000, .colormatrix = {}, .wbgain = {}};

// preview and still are 3, one for each entry of kModelCRes, so removing a size means lowering
// both counts as well. This is a colour row, so it carries a Bayer order, a colour matrix and
// white-balance gains, and it has no USB 2 twin in kExampleRows.
constexpr ModelRow kModelC{
    .factory = new_usb<UsbModelK03>, .name = u"Model C", .cls = "ModelC",
    .flag = FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_RAW8,
    .pid = {0x1107, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 3, .still = 3,
    .restable = kModelCRes, .pixsz = 2.5f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 105, .maxexpotime = 15000000,
    .defexpotime = 10000,
    .colormatrix = {1.421647, -0.441686, 0.020039, -0.261778, 1.460618, -0.19884, 0.153489, -0.689408, 1.535918},
    .wbgain = {466, 256, 448}};

// The updater is the one accessory here with two product ids.
constexpr ModelRow kAccessoryRows[] = {
    Accessory(new_usb<CLEDLIGHTSOURCE>, u"LEDLightSource", "LEDLIGHTSOURCE", FLAG_ACCESSORY, 0x14D4),
    Accessory(new_usb<CFwUpdater>, u"FwUpdater", "FwUpdater", FLAG_ACCESSORY, 0x158E, kCypressUpdaterProductId),
    Accessory(new_usb<CFocuserAccessory>, u"AAF", "FocuserAccessory", FLAG_FOCUSER, 0x14AD),
    Accessory(new_usb<CFILTERWHEEL>, u"FILTERWHEEL", "FILTERWHEEL", FLAG_FILTERWHEEL, 0xBF10),
};

// "Model B" is model S11.
constexpr ModelRow kExampleRows[] = {kModelB, Usb2Twin(kModelB, u"Model B(USB2.0)", 0x10F9), kModelC};

// The model groups join in this order; a new group adds its header and one name here.
constexpr auto kStaticRows = JoinRows(kAccessoryRows, kRowsS01S02, kExampleRows, kRowsS03S06, kRowsS05, kRowsS07,
                                        kRowsS19, kRows2448, kRows3072, kRows4000, kRows5280, kRowsTriggered,
                                        kRowsS14S17S30, kRowsS26S27, kRowsS28, kRowsS18, kRowsS20S22,
                                        kRowsK01K02, kRowsK04, kRowsK05, kRowsK06K23, kRowsK17, kRowsK14K15K16,
                                        kRowsK07K18, kRowsK09K11K20, kRowsK13K22, kRowsC2630,
                                        kRowsCmosQ, kRowsC2630Q);

// Checks each joined row for a name, a class and at least one size, and for still <= preview <=
// the number of sizes, with preview also capped by kMaxResolutions. For example, a row with two
// sizes passes with preview 2 and still 2, but fails with preview 3, which would count a size that
// does not exist.
constexpr bool RowsWellFormed() {
  for (const ModelRow& r : kStaticRows)
    if (!r.name || !r.cls || r.restable.empty() || r.preview > r.restable.size() || r.preview > kMaxResolutions ||
        r.still > r.preview)
      return false;
  return true;
}
// Runs the check while compiling, so a malformed row in any joined group stops the build instead
// of failing when a device is opened.
static_assert(RowsWellFormed());

}  // namespace

// The span refers to an array with static storage, so it stays valid for the whole run and the
// caller has nothing to free.
std::span<const ModelRow> ModelListRows() { return kStaticRows; }
