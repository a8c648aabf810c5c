/*
 * Creates and destroys the stage state where PlDefectState is complete, as its unique_ptr
 * requires.
 */
#include "sdk/pipeline/StageState.h"

#include "sdk/pipeline/DefectPixels.h"

template <typename T>
PlStageState<T>::PlStageState() : defects(std::make_unique<PlDefectState>()) {}

template <typename T>
PlStageState<T>::~PlStageState() = default;

template struct PlStageState<uint8_t>;
template struct PlStageState<uint16_t>;
