/*
 * Defines PipelineCore's constructor and destructor out of line, after FrameRate.h is included.
 */
#include "sdk/pipeline/Pipeline.h"

#include "sdk/pipeline/FrameRate.h"
#include "sdk/pipeline/IppLut.h"

PipelineCore::PipelineCore() : PlSettings{} {}
PipelineCore::~PipelineCore() = default;
