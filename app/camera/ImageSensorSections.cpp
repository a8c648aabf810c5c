// The image and sensor sections register themselves when their files are linked in; the pane
// names this function so that the static library keeps them.
void LinkColourModeSections();
void LinkBitDepthSections();
void LinkFlipRotateSections();
void LinkPseudoColourSection();
void LinkSensorOptionSections();
void LinkMiscSections();
void LinkCorrectionSections();
void LinkHistogramSection();
void LinkCaptureSections();
void LinkRoiSection();
void LinkFrameRateSections();
void LinkImageOptionSections();
void LinkBlackBalanceSections();
void LinkColourSections();
void LinkWhiteBalanceSections();
void LinkWhiteBalanceDeviceSections();
void LinkPresetSection();

void LinkImageSensorSections() {
  LinkColourModeSections();
  LinkBitDepthSections();
  LinkFlipRotateSections();
  LinkPseudoColourSection();
  LinkSensorOptionSections();
  LinkMiscSections();
  LinkCorrectionSections();
  LinkHistogramSection();
  LinkCaptureSections();
  LinkRoiSection();
  LinkFrameRateSections();
  LinkImageOptionSections();
  LinkBlackBalanceSections();
  LinkColourSections();
  LinkWhiteBalanceSections();
  LinkWhiteBalanceDeviceSections();
  LinkPresetSection();
}
