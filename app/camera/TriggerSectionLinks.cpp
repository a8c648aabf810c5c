// What ties the trigger section to the rest of the program: the frame's sequence as the runs
// play it and the view's trigger events.
#include "app/camera/CameraTriggerDlg.h"

#include "app/camera/TriggerSequence.h"
#include "app/camera/TriggerState.h"
#include "app/view/ScopeFrame.h"

int FrameSequencerType(const CScopeFrame* frame) {
  return frame ? int(const_cast<CScopeFrame*>(frame)->Sequencer().type) : 0;
}

std::vector<TriggerStep> FrameSequenceSteps(const CScopeFrame* frame) {
  std::vector<TriggerStep> out;
  if (!frame) return out;
  const SequencerEntry& entry = const_cast<CScopeFrame*>(frame)->Sequencer().current;
  for (size_t i = 0; i < entry.steps.size(); ++i) {
    const auto [exposure, gain] = EffectiveStepValues(entry, i);
    out.push_back({exposure, uint16_t(std::min<uint32_t>(gain, 0xFFFF)), entry.steps[i].delay});
  }
  return out;
}

void SetFirstSequenceStep(CScopeFrame* frame, uint32_t exposureUs, uint16_t gain) {
  if (!frame) return;
  FrameSequencer& s = frame->Sequencer();
  if (s.type == kSequencerDisabled || s.current.steps.empty()) return;
  s.current.steps[0].exposure = exposureUs;
  s.current.steps[0].gain = gain;
}

void OnTriggerSectionEvent(bool frameArrived) {
  if (CCameraTriggerDlg* s = ActiveTriggerSection(); s && s->HasWindow()) s->OnTriggerEvent(frameArrived);
}
