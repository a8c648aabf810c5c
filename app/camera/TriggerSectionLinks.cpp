// What ties the trigger section to the rest of the program: the frame's sequence as the runs
// play it, the view's trigger events and the engine's frame callback.
#include "app/camera/CameraTriggerDlg.h"

#include "app/view/ScopeFrame.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/TriggeredFrames.h"

int FrameSequencerType(const CScopeFrame*) { return 0; }

std::vector<TriggerStep> FrameSequenceSteps(const CScopeFrame*) { return {}; }

void InstallTriggerSection() {
  InstallTriggeredFrameHook();
  TheCameraPane().onTriggerEvent = [](bool frameArrived) {
    if (CCameraTriggerDlg* s = ActiveTriggerSection(); s && s->HasWindow()) s->OnTriggerEvent(frameArrived);
  };
}
