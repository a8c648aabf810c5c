// The model-table rows of the Q models on the CMOS base: Q01, Q02, Q18 (CmosQ01Q02Q18.h),
// Q03 and Q04 (K15's and K16's sensors), Q06 (K17's), Q07 and Q14 (K18's and K07's), Q09, Q11
// and Q19 (CmosQ09Q11Q19.h), Q13 and Q17 (K22's and K13's). Names, product ids and the values
// the models do not fix are this system's own; 0x3511 and 0x4511 are Q14's products that keep
// the pixel-clock control as it is.
#pragma once

#include "sdk/models/CmosK07K18.h"
#include "sdk/models/CmosK13K22.h"
#include "sdk/models/CmosK14K15K16.h"
#include "sdk/models/CmosK17.h"
#include "sdk/models/CmosQ01Q02Q18.h"
#include "sdk/models/CmosQ09Q11Q19.h"

inline constexpr ResolutionEntry kQ06Resolutions[] = {{2048, 1536, 10, 1, 1}, {1024, 768, 30, 2, 1}, {680, 510, 50, 3, 1}};

inline constexpr ModelRow kModelQ01 =
    CmosRow(new_usb<UsbModelQ01>, u"Model N7", "ModelQ01",
            FLAG_CMOS | FLAG_BINSKIP | FLAG_USB30 | FLAG_TEMPERATURE | FLAG_BIT24 | FLAG_RAW8, 0x6101, kQ01Resolutions,
            3, 1.25f, 1000, 60, 15000000, 50000);
inline constexpr ModelRow kModelQ14 =
    WithSecondProduct(CmosRow(new_usb<UsbModelQ14>, u"Model N5", "ModelQ14",
                              FLAG_CMOS | FLAG_BINSKIP | FLAG_USB30 | FLAG_BIT24 | FLAG_RAW8, 0x6114, kK07Resolutions,
                              6, 2.2f, 300, 50, 2000000, 70000),
                      0x3511);
inline constexpr ModelRow kModelQ17 =
    WithSecondProduct(CmosRow(new_usb<UsbModelQ17>, u"Model N8", "ModelQ17",
                              FLAG_CMOS | FLAG_BINSKIP | FLAG_USB30 | FLAG_BIT24 | FLAG_RAW8, 0x6117, kK13Resolutions,
                              3, 1.4f, 300, 100, 2000000, 85000),
                      0x6317);

inline constexpr ModelRow kRowsCmosQ[] = {
    kModelQ01,
    Usb2Twin(kModelQ01, u"Model N7(USB2.0)", 0x6201),
    WithSecondProduct(CmosRow(new_usb<UsbModelQ02>, u"Model N9", "ModelQ02", FLAG_CMOS | FLAG_RAW8, 0x6102,
                              kQ02Resolutions, 2, 5.2f, 1282, 100, 2000000, 40000),
                      0x6302),
    CmosRow(new_usb<UsbModelQ03>, u"Model N1", "ModelQ03", FLAG_CMOS | FLAG_RAW8, 0x6103, kK15Resolutions, 1, 5.2f,
            1163, 140, 2000000, 44000),
    CmosRow(new_usb<UsbModelQ04>, u"Model N1", "ModelQ04", FLAG_CMOS | FLAG_RAW8, 0x6104, kK16Resolutions, 2, 3.75f,
            500, 100, 2000000, 10000),
    CmosRow(new_usb<UsbModelQ06>, u"Model N10", "ModelQ06", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_RAW8, 0x6106,
            kQ06Resolutions, 5, 3.2f, 500, 244, 2000000, 94000),
    WithSecondProduct(CmosRow(new_usb<UsbModelQ07>, u"Model N2", "ModelQ07",
                              FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BINSKIP | FLAG_RAW8, 0x6107, kK18Resolutions, 6,
                              2.2f, 300, 294, 2000000, 70000),
                      0x6307),
    CmosRow(new_usb<UsbModelQ09>, u"Model N3", "ModelQ09", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BINSKIP | FLAG_RAW8,
            0x6109, kQ09Resolutions, 5, 1.4f, 300, 400, 1000000, 100000),
    CmosRow(new_usb<UsbModelQ11>, u"Model N4", "ModelQ11", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BINSKIP | FLAG_RAW8,
            0x6111, kQ11Resolutions, 5, 1.55f, 300, 400, 1000000, 100000),
    CmosRow(new_usb<UsbModelQ13>, u"Model N11", "ModelQ13", FLAG_CMOS | FLAG_BINSKIP | FLAG_RAW8, 0x6113,
            kK22Resolutions, 5, 1.4f, 300, 400, 5000000, 85000),
    kModelQ14,
    Usb2Twin(kModelQ14, u"Model N5(USB2.0)", 0x6214, 0x4511),
    kModelQ17,
    Usb2Twin(kModelQ17, u"Model N8(USB2.0)", 0x6217, 0x6417),
    CmosRow(new_usb<UsbModelQ18>, u"Model N12", "ModelQ18", FLAG_CMOS | FLAG_RAW8, 0x6118, kQ18Resolutions, 5, 4.2f,
            500, 100, 2000000, 50000),
    CmosRow(new_usb<UsbModelQ19>, u"Model N6", "ModelQ19", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BINSKIP | FLAG_RAW8,
            0x6119, kK20Resolutions, 5, 1.67f, 300, 400, 1000000, 100000),
};
